#!/usr/bin/env bash
# The official Deepgram SDK against vocaro-stt (with a token from vocaro-coach), and vocaro-coach's model
# mode against a stand-in of the chat-completions API that the official openai client also talks to.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VOCARO_BUILD_DIR="${VOCARO_BUILD_DIR:-$root/build/ci}"
cd "$root/services/tests/clients"
if ! cmp -s package-lock.json node_modules/.install-stamp 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.install-stamp
fi
exec node --test --test-concurrency=1 .
