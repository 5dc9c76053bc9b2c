#!/usr/bin/env bash
# The Windows installer under Wine: its WebView2 Runtime check, then the installer built from the mingw
# build, installed silently (/S) into a fresh Wine prefix of its own, its files, registry values and
# Start-menu entry checked, then uninstalled and checked gone. Needs the Windows executable (`vocaro` in the
# mingw build). The passive install an update runs is tested by windows.sh (it needs the https server).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build/mingw"
started=$(date +%s)

cmake --preset mingw >/dev/null
targets="$(cmake --build "$build" --target help)"
if ! grep -q '^vocaro_installer:' <<<"$targets"; then
  echo "windows-installer: skipped: the Windows build has no vocaro executable to install yet"
  exit 0
fi
cmake --build "$build" -j "$(nproc)" --target vocaro_installer wasapi_probe
version="$(sed -n 's/^project(vocaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
setup="$build/Vocaro-Setup-$version.exe"
[ -f "$setup" ] || { echo "windows-installer: $setup was not built" >&2; exit 1; }

prefix="$(mktemp -d /tmp/vocaro-installer-XXXXXX)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
wine() { /usr/lib/wine/wine64 "$@" 2>/dev/null | tr -d '\r'; }
# The data of one registry value (empty name: the key's default value), or nothing when absent.
reg_value() {
  local key="$1" name="$2" flag=(/v "$2")
  [ -n "$name" ] || flag=(/ve)
  wine reg query "$key" "${flag[@]}" | sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' | head -n 1
}
reg_absent() { ! /usr/lib/wine/wine64 reg query "$1" >/dev/null 2>&1; }
reg_has() { /usr/lib/wine/wine64 reg query "$1" /v "$2" >/dev/null 2>&1; }
unix_path() { /usr/lib/wine/wine64 winepath -u "$1" 2>/dev/null | tr -d '\r'; }

classes='HKCU\Software\Classes\vocaro'

# The installer's check for the WebView2 Runtime, built into a probe of its own that writes what it found:
# nothing in a fresh prefix; the runtime from each key Microsoft documents; an empty or 0.0.0.0 version (a
# removed runtime) is none.
probe="$prefix/webview2-probe"
mkdir -p "$probe"
makensis -V2 -DOUTFILE="$probe/probe.exe" -DINCLUDE="$root/packaging/windows" host/tests/installer/webview2_probe.nsi
client='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
runtime_keys=("HKLM\\SOFTWARE\\WOW6432Node\\$client" "HKLM\\SOFTWARE\\$client" "HKCU\\Software\\$client")
webview2_found() {
  rm -f "$probe/webview2.txt"
  /usr/lib/wine/wine64 "$probe/probe.exe" /S
  cat "$probe/webview2.txt"
}
check "no WebView2 Runtime found in a fresh prefix" test -z "$(webview2_found)"
for key in "${runtime_keys[@]}"; do
  for pv in 120.0.2210.91 0.0.0.0 ""; do
    for k in "${runtime_keys[@]}"; do /usr/lib/wine/wine64 reg delete "$k" /f >/dev/null 2>&1 || true; done
    /usr/lib/wine/wine64 reg add "$key" /v pv /d "$pv" /f >/dev/null 2>&1
    want="$pv"
    [ "$pv" != 0.0.0.0 ] || want=""
    check "WebView2 Runtime version \"$want\" from pv \"$pv\" under $key" test "$(webview2_found)" = "$want"
  done
done
for k in "${runtime_keys[@]}"; do /usr/lib/wine/wine64 reg delete "$k" /f >/dev/null 2>&1 || true; done
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ai.nimbrel.vocaro'

# The installer runs as the user (no elevation), silently, and has finished when it exits. No WebView2
# Runtime here: it says so without a dialog and installs all the same.
/usr/lib/wine/wine64 "$setup" /S

local_appdata="$(wine cmd /c echo %LOCALAPPDATA%)"
dir_win="$local_appdata\\Programs\\Vocaro"
exe_win="$dir_win\\vocaro.exe"
dir="$(unix_path "$dir_win")"
start_menu="$(unix_path "$(wine cmd /c echo %APPDATA%)\\Microsoft\\Windows\\Start Menu\\Programs")"
echo "installed into $dir_win"

for f in vocaro.exe libsodium.dll e_sqlite3.dll WebView2Loader.dll uninstall.exe vocaro-coach.exe vocaro-stt.exe \
  cold-call.arpa model/en-us/cmudict-en-us.dict model/en-us/en-us.lm.bin model/en-us/en-us/mdef; do
  check "$f placed in the per-user programs folder" test -f "$dir/$f"
done
check "vocaro.exe is the build's executable" cmp -s "$dir/vocaro.exe" "$build/installer/stage/vocaro.exe"
# It loads (libsodium's and SQLite's DLLs and the WebView2 loader are found beside it) and is this version.
check "the installed vocaro.exe starts" test "$(wine "$exe_win" --version)" = "Vocaro $version"
check "the vocaro: scheme is marked as a URL protocol" reg_has "$classes" 'URL Protocol'
check "the vocaro: scheme is named" test "$(reg_value "$classes" '')" = "URL:Vocaro"
check "vocaro: links open the installed executable with the link quoted" \
  test "$(reg_value "$classes\\shell\\open\\command" '')" = "\"$exe_win\" \"%1\""
check "a Start-menu entry" test -f "$start_menu/Vocaro.lnk"
check "registered for uninstall under the user's key" \
  test "$(reg_value "$uninstall_key" UninstallString)" = "\"$dir_win\\uninstall.exe\""
check "the uninstall entry names the product, version and publisher" \
  test "$(reg_value "$uninstall_key" DisplayName)|$(reg_value "$uninstall_key" DisplayVersion)|$(reg_value "$uninstall_key" Publisher)" = "Vocaro|$version|Nimbrel"
check "nothing written to the machine-wide keys" reg_absent 'HKLM\Software\Classes\vocaro'

# The installed app, headless, starts its own services and coaches a call captured through WASAPI from a
# private PulseAudio; each service killed mid-call comes back and coaches the next turn.
printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "%s" "$@"\n' "$exe_win" >"$prefix/vocaro-installed"
chmod +x "$prefix/vocaro-installed"
if VOCARO_EXE="$prefix/vocaro-installed" VOCARO_INSTALL_DIR="$dir_win" \
  VOCARO_WASAPI_PROBE="$build/host/audio/wasapi_probe.exe" \
  node --test --test-timeout=600000 "$root/host/tests/local/installed_windows.test.mjs" </dev/null; then
  echo "ok: the installed app coaches a call with the services it installed"
else
  echo "FAILED: the installed app coaches a call with the services it installed" >&2
  failures=$((failures + 1))
fi
check "the services' log is in the per-user application data folder" \
  test -f "$(unix_path "$(wine cmd /c echo %APPDATA%)\\ai.nimbrel.vocaro\\logs\\services.log")"

# What an install over a running copy leaves is the program's too: the uninstaller takes it with it.
cp "$dir/vocaro.exe" "$dir/vocaro.exe.old"
# The uninstaller runs a copy of itself from the temporary folder (so it can remove its own file) and
# exits at once; the copy has finished when the uninstall entry, the last thing it removes, is gone.
/usr/lib/wine/wine64 "$dir_win\\uninstall.exe" /S
for _ in $(seq 600); do reg_absent "$uninstall_key" && break; sleep 0.1; done

check "the program folder is gone, models included" test ! -e "$dir"
check "the services' log is gone" test ! -e "$(unix_path "$(wine cmd /c echo %APPDATA%)\\ai.nimbrel.vocaro\\logs")"
check "the vocaro: scheme is unregistered" reg_absent "$classes"
check "the uninstall entry is gone" reg_absent "$uninstall_key"
check "the Start-menu entry is gone" test ! -e "$start_menu/Vocaro.lnk"

echo "windows-installer: $(($(date +%s) - started)) s"
exit $((failures > 0))
