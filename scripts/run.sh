#!/usr/bin/env bash
# Installs what building and running need, builds a release of the app and its two local services, and
# runs the app as an installed copy runs: it starts its own coach and speech service. Without a display
# it runs the scripted demo call under Xvfb and prints the folder with its screenshots, saved call record
# and measured summary. `scripts/test.sh` installs and builds the rest (tests, benchmarks).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Logs carry pieces of transcripts: owner-only, like everything the app keeps.
umask 077
logs="$root/build/logs"
mkdir -p "$logs"
# Logs of runs from before the mask are appended to or overwritten in place, keeping their old modes.
chmod -R go-rwx "$logs"
started=$SECONDS
step() { printf '[%4ss] %s\n' "$((SECONDS - started))" "$*"; }
# Runs a step with its output in a log file; on failure shows the log's end and stops.
logged() {
  local log="$logs/$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "run: failed; the whole log is $log" >&2
    exit 1
  fi
}

headless=0
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=1
step "Installing system and npm packages (log: build/logs/install.log)"
if ((headless)); then
  logged install.log bash scripts/install-deps.sh --demo
else
  logged install.log bash scripts/install-deps.sh --run
fi
step "Configuring the release build"
# The tests' and benchmarks' libraries come with the test command; without them those parts stay out.
extra=()
dpkg-query -W -f='${Status}' libgtest-dev libbenchmark-dev 2>/dev/null | grep -q "install ok installed.*install ok installed" ||
  extra=(-DVOCARO_BUILD_TESTS=OFF -DVOCARO_BUILD_BENCHMARKS=OFF)
logged configure.log cmake --preset release "${extra[@]}"
step "Building the app and the two local services (log: build/logs/build.log; a first build takes minutes)"
logged build.log cmake --build --preset release -j "$(nproc)" --target vocaro vocaro-coach vocaro-stt
build="$root/build/release"
step "Built"

if ((headless)); then
  # No display (a server, CI): the scripted demo call under Xvfb, with its own PulseAudio.
  out="${VOCARO_DEMO_OUT:-$root/demo-output}"
  step "No display: running the scripted demo call (full log: $out/demo.log)"
  exec bash scripts/with-display.sh node scripts/demo/demo.mjs "$build" "$out"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}/ai.nimbrel.vocaro"
step "Vocaro is starting, with its own coach and speech service (their log: $data/logs/services.log)"
exec "$build/host/vocaro"
