#!/usr/bin/env bash
# Installs the project's system and npm dependencies on Debian 12. Idempotent: packages already present
# are skipped by apt, and npm ci only runs when the lock file changed since the last install.
#   install-deps.sh          everything: building, running, the demo, every test suite (the test command)
#   install-deps.sh --run    what building and running the app needs (the run command)
#   install-deps.sh --demo   that, and what the scripted demo call needs on a machine with no display
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:---all}"
case "$mode" in --all | --run | --demo) ;; *)
  echo "usage: install-deps.sh [--run|--demo]" >&2
  exit 2
  ;;
esac

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  # host libraries
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libbrotli-dev libssl-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libpulse-dev libsecret-1-dev
  # the history index (SQLite with FTS5)
  libsqlite3-dev
  # local speech service; its adaptation to telephone audio is made at build time from Festival's speech
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us pocketsphinx sphinxbase-utils sphinxtrain
  festival festvox-us-slt-hts festvox-kdlpc16k sox
  # the coach's learnt reader is trained at build time
  liblinear-dev
)
demo=(
  # a private display and sound server, the window driven through WebDriver, the two sides spoken by
  # Festival's natural voices, the call's animation
  xvfb xauth x11-utils pulseaudio pulseaudio-utils sox webkit2gtk-driver webp
  festival festvox-us-slt-hts festvox-kallpc16k
)
tests=(
  # the compiler cache the test command builds through
  ccache
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev minisign xdotool openbox imagemagick desktop-file-utils
  espeak-ng chromium iproute2
  # fuzzing (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-14-dev
  # style: formatting and static checks of the C++ (.clang-format, .clang-tidy)
  clang-format clang-tidy
  # the system keyring on a private session bus (the sign-in session's store)
  dbus gnome-keyring libsecret-tools
  postgresql postgresql-15-pgtap
  # fonts and the Windows cross build
  python3-fonttools python3-brotli g++-mingw-w64-x86-64
  # pocketsphinx and sphinxbase for Windows, built from Debian's source packages (cmake/windows_pocketsphinx.cmake)
  dpkg-dev debian-archive-keyring autoconf automake libtool bison
  # the Windows build's tests (64-bit only: no 32-bit multiarch needed) and its installer
  wine64 nsis
)
case "$mode" in
  --demo) packages+=("${demo[@]}") ;;
  --all) packages+=("${demo[@]}" "${tests[@]}") ;;
esac
# The machine image brings Node.js 20 with npm 11; Debian's own is only a fallback for a bare system.
command -v npm >/dev/null || packages+=(nodejs npm)
# The Windows build restores its WebView2 SDK and libsodium with the machine's .NET SDK (not a Debian package).
[ "$mode" != --all ] || command -v dotnet >/dev/null ||
  echo "install-deps: no dotnet on PATH; the Windows build (mingw preset) needs the .NET SDK for its NuGet restore" >&2

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm: node_modules is rebuilt only when the lock file differs from the one it was installed from. The
# build needs the UI's packages; lint and the service clients are for the tests.
npm_dirs=("$here/ui")
[ "$mode" != --all ] || npm_dirs+=("$here/ui/lint" "$here/services/tests/clients")
for dir in "${npm_dirs[@]}"; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.install-stamp"
  if ! cmp -s "$dir/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
