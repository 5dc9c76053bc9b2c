#!/usr/bin/env bash
# A call with real capture through a private PulseAudio daemon and a stand-in speech service.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VOCARO_BUILD_DIR="${VOCARO_BUILD_DIR:-$root/build/ci}"
exec node --test "$root/host/tests/audio/"
