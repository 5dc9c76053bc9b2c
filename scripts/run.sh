#!/usr/bin/env bash
# Installs, builds a release and runs the app with its local default services: the coaching backend
# (127.0.0.1:8080) and the speech service (127.0.0.1:8081). Without a display it runs the scripted demo
# call under Xvfb and prints the folder with its screenshots, saved call record and latency summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
build="$root/build/release"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # No display (a server, CI): the scripted demo call under Xvfb, with its own PulseAudio and services.
  out="${VOCARO_DEMO_OUT:-$root/demo-output}"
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
"$build/services/stt/vocaro-stt" &
pids+=($!)
"$build/services/coach/vocaro-coach" &
pids+=($!)
sleep 0.5
echo "Vocaro is starting (coach on 127.0.0.1:8080, speech on 127.0.0.1:8081)."
"$build/host/vocaro"
