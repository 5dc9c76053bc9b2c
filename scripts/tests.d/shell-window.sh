#!/usr/bin/env bash
# The real GTK window driven through WebKitWebDriver under a display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VOCARO_EXE="${VOCARO_EXE:-$root/build/ci/host/vocaro}"
# One file at a time: they share one display, and a test that finds "the Vocaro window" by its name must not
# meet another file's window as it closes.
exec bash "$root/scripts/with-display.sh" node --test --test-concurrency=1 --test-timeout=600000 "$root/host/tests/shell/"
