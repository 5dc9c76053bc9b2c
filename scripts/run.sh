#!/usr/bin/env bash
# Installs, builds a release and runs the app.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

exe=build/release/host/vocaro
echo "Vocaro built at $exe"
# Until the window shell lands the app is the headless host: JSON lines on stdin, replies on stdout.
if [ -t 0 ]; then
  echo 'Type requests such as {"id":1,"cmd":"app_info"}; end with Ctrl-D.'
  exec "$exe" --headless
fi
printf '%s\n' '{"id":1,"cmd":"app_info"}' '{"id":2,"cmd":"list_calls"}' | "$exe" --headless
