#!/usr/bin/env bash
# The app's own coach and speech service in the real window (host/tests/local/supervised.test.mjs), in a
# network namespace of its own: its loopback is private, so the test may hold ports 8080 and 8081.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VOCARO_BUILD_DIR="${VOCARO_BUILD_DIR:-$root/build/ci}"
began=$SECONDS
if [ "$(id -u)" -ne 0 ]; then
  echo "local-services: skipped: needs root for a network namespace of its own"
  exit 0
fi
# A test that hangs (once seen: the window's web process gone, so no webdriver call ever answered) fails after
# 10 minutes rather than holding the whole run; the window suites take the same limit.
unshare --net bash -c 'ip link set lo up && exec bash "$0/scripts/with-display.sh" node --test --test-timeout=600000 "$0/host/tests/local/supervised.test.mjs"' "$root"
echo "local-services: $((SECONDS - began)) s"
