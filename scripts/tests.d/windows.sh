#!/usr/bin/env bash
# The Windows build: cross-compiled with the mingw preset and its test suites run under Wine. Wine is
# warmed once per run (a prefix kept in the build tree, one wineserver for the whole run): without it,
# Wine's background services hold ctest's output pipe open until the test times out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build/mingw"

started=$(date +%s)
cmake --preset mingw >/dev/null
# Only what is run here: the Windows build has no benchmarks and no window shell yet.
cmake --build "$build" -j "$(nproc)" --target vocaro_core_tests wasapi_probe

# No .NET or HTML engine in the prefix: Wine would offer to download them.
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$WINEPREFIX"
cleanup() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap cleanup EXIT
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1

status=0
ctest --preset mingw -j "$(nproc)" || status=1
echo "windows: $(( $(date +%s) - started )) s"
exit $status
