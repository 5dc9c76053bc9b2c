#!/usr/bin/env bash
# The real GTK window driven through WebKitWebDriver under a display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VOCARO_EXE="${VOCARO_EXE:-$root/build/ci/host/vocaro}"
exec bash "$root/scripts/with-display.sh" node --test --test-timeout=600000 "$root/host/tests/shell/"
