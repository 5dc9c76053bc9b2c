#!/usr/bin/env bash
# Installing puts the executable and its services in place and registers the vocaro: link scheme with the
# desktop.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VOCARO_BUILD_DIR:-$root/build/ci}"
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
entry="$dest/usr/share/applications/ai.nimbrel.vocaro.desktop"
failures=0
check() {
  if grep -qxF "$1" "$entry"; then echo "ok: $1"; else echo "missing: $1"; failures=$((failures + 1)); fi
}
check "Exec=/usr/bin/vocaro %u"
check "MimeType=x-scheme-handler/vocaro;"
desktop-file-validate "$entry" && echo "ok: desktop entry validates" || failures=$((failures + 1))
[ -x "$dest/usr/bin/vocaro" ] && echo "ok: executable installed" || failures=$((failures + 1))
check "Icon=ai.nimbrel.vocaro"
installed() {
  if [ -e "$dest$1" ]; then echo "ok: $1"; else echo "missing: $1"; failures=$((failures + 1)); fi
}
# The app starts its services from {prefix}/lib/vocaro; the speech service finds its model in share/vocaro.
for f in /usr/lib/vocaro/vocaro-coach /usr/lib/vocaro/vocaro-stt /usr/share/vocaro/cold-call.arpa /usr/share/vocaro/telephone.mllr \
  /usr/share/vocaro/telephone.feat.params \
  /usr/share/icons/hicolor/scalable/apps/ai.nimbrel.vocaro.svg; do
  installed "$f"
done
echo "$((11 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
