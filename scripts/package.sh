#!/usr/bin/env bash
# Builds the Debian package: vocaro_{version}_amd64.deb with the app, its two local services, their
# cold-call language model, the desktop entry (vocaro: links) and its icon. Install it with
#   sudo apt-get install ./build/release/vocaro_*.deb
# VOCARO_BUILD_DIR packages an already configured build tree instead of a fresh release build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
umask 022  # the package's files are for every user of the machine

build="${VOCARO_BUILD_DIR:-}"
if [ -z "$build" ]; then
  bash scripts/install-deps.sh --run
  extra=()
  dpkg-query -W -f='${Status}' libgtest-dev libbenchmark-dev 2>/dev/null | grep -q "install ok installed.*install ok installed" ||
    extra=(-DVOCARO_BUILD_TESTS=OFF -DVOCARO_BUILD_BENCHMARKS=OFF)
  cmake --preset release "${extra[@]}" >/dev/null
  build="$root/build/release"
fi
cmake --build "$build" -j "$(nproc)" --target vocaro vocaro-coach vocaro-stt
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/vocaro_*_amd64.deb
