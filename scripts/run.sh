#!/usr/bin/env bash
# Installs, builds a release and runs the app with its local default services: the coaching backend
# (127.0.0.1:8080) and the speech service (127.0.0.1:8081). Without a display it serves the headless host.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
build="$root/build/release"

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

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Vocaro is starting (coach on 127.0.0.1:8080, speech on 127.0.0.1:8081)."
  "$build/host/vocaro"
else
  echo "No display: serving the headless host (JSON lines on stdin; see README)."
  if [ -t 0 ]; then
    "$build/host/vocaro" --headless
  else
    printf '%s\n' '{"id":1,"cmd":"app_info"}' '{"id":2,"cmd":"list_calls"}' '{"id":3,"cmd":"list_audio_devices"}' |
      "$build/host/vocaro" --headless
  fi
fi
