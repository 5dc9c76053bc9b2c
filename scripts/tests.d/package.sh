#!/usr/bin/env bash
# The Debian package as a user meets it: built by scripts/package.sh, installed with apt-get, `vocaro`
# from PATH coaching a call (host/tests/local/installed.test.mjs), then purged with no file left behind.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VOCARO_BUILD_DIR:-$root/build/ci}"
began=$SECONDS
if [ "$(id -u)" -ne 0 ]; then
  echo "package: skipped: installing a package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' vocaro 2>/dev/null | grep -q "install ok installed"; then
  echo "package: a vocaro package is installed already; this test would replace it" >&2
  exit 1
fi
VOCARO_BUILD_DIR="$build" bash "$root/scripts/package.sh" >/dev/null
deb=$(ls "$build"/vocaro_*_amd64.deb)
echo "package: built $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) in $((SECONDS - began)) s"
dpkg-deb -f "$deb" Depends

status=0
export DEBIAN_FRONTEND=noninteractive
# An apt that cannot read the file as root falls back to a sandbox user: keep the file readable.
chmod 0644 "$deb"
apt-get install -y -q --no-install-recommends "$deb" >/dev/null
files=$(dpkg -L vocaro)
trap 'apt-get purge -y -q vocaro >/dev/null 2>&1 || true' EXIT
bash "$root/scripts/with-display.sh" node --test --test-timeout=600000 "$root/host/tests/local/installed.test.mjs" || status=1

apt-get purge -y -q vocaro >/dev/null
trap - EXIT
left=()
while read -r f; do
  [ -n "$f" ] && [ -e "$f" ] && [ ! -d "$f" ] && left+=("$f")
done <<<"$files"
for d in /usr/lib/vocaro /usr/share/vocaro; do [ -e "$d" ] && left+=("$d"); done
if ((${#left[@]})); then
  echo "package: left after purge: ${left[*]}" >&2
  status=1
else
  echo "package: purged; no installed file is left"
fi
echo "package: $((SECONDS - began)) s"
exit $status
