#!/usr/bin/env bash
# The user's journeys through the real GTK window with real audio and the local services.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VOCARO_BUILD_DIR="${VOCARO_BUILD_DIR:-$root/build/ci}"
# One file at a time: each counts the processes its run leaves behind, and two real windows with their sound
# servers and voices would only slow each other's timings.
exec bash "$root/scripts/with-display.sh" node --test --test-concurrency=1 --test-timeout=600000 "$root/scripts/demo/wer.test.mjs" "$root/scripts/demo/journey.test.mjs" \
  "$root/scripts/demo/outages.test.mjs" "$root/scripts/demo/closing.test.mjs"
