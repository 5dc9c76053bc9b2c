#!/usr/bin/env bash
# The Windows audio layer cannot run here; cross-compile and link it into a small program so it always builds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# std::thread needs the posix thread model of the cross compiler. The JSON library is header-only: expose just its folder to the cross compiler.
mkdir -p "$out/include"
ln -s /usr/include/nlohmann "$out/include/nlohmann"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Werror -static \
  -I "$root/host" -isystem "$out/include" \
  "$root/host/audio/wasapi/wasapi_probe.cpp" "$root/host/audio/wasapi/wasapi_audio.cpp" \
  "$root/host/audio/device_catalogue.cpp" \
  -o "$out/wasapi_probe.exe" -lole32 -loleaut32 -luuid -lksuser
[ "$(head -c 2 "$out/wasapi_probe.exe")" = "MZ" ] && echo "1 passed, 0 failed: wasapi_probe.exe built"
