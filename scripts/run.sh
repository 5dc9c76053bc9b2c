#!/usr/bin/env bash
# Installs, builds a release of the app and its two local services, and runs them: the coaching backend
# (127.0.0.1:8080) and the speech service (127.0.0.1:8081). Without a display it runs the scripted demo
# call under Xvfb and prints the folder with its screenshots, saved call record and measured summary.
# Only the three programs it runs are built; `scripts/test.sh` builds the tests and benchmarks.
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

step "Installing system and npm packages (log: build/logs/install.log)"
logged install.log bash scripts/install-deps.sh
step "Configuring the release build"
logged configure.log cmake --preset release
step "Building the app and the two local services (log: build/logs/build.log; a first build takes minutes)"
logged build.log cmake --build --preset release -j "$(nproc)" --target vocaro vocaro-coach vocaro-stt
build="$root/build/release"
step "Built"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # No display (a server, CI): the scripted demo call under Xvfb, with its own PulseAudio and services.
  out="${VOCARO_DEMO_OUT:-$root/demo-output}"
  step "No display: running the scripted demo call (full log: $out/demo.log)"
  exec bash scripts/with-display.sh node scripts/demo/demo.mjs "$build" "$out"
fi

# The two services share their speech secret through the runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM
"$build/services/stt/vocaro-stt" 2>"$logs/stt.log" &
pids+=($!)
"$build/services/coach/vocaro-coach" 2>"$logs/coach.log" &
pids+=($!)
sleep 0.5
step "Vocaro is starting (coach on 127.0.0.1:8080, speech on 127.0.0.1:8081; their logs in build/logs/)"
"$build/host/vocaro"
