#!/usr/bin/env bash
# The speech stream against real faults at the product's own limits: a service that never answers, a
# network link set down mid-call, a service stopped or killed. Each case waits tens of seconds to two
# minutes, mostly idle, so all of them run side by side (about two and a half minutes in all). With
# VOCARO_SPEECH_PROBE set (windows.sh sets it) the stream runs in that program: the Windows build under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VOCARO_BUILD_DIR:-$root/build/ci}"
binary="$build/host/speech/tests/vocaro_speech_fault_tests"
[ -x "$binary" ] || { echo "speech-faults: $binary is not built" >&2; exit 1; }

logs="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Namespaces and links a killed case could not remove itself: named after its process id.
  for pid in "${pids[@]}"; do
    ip netns del "vosf$pid" 2>/dev/null || true
    ip link del "vosfh$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap cleanup EXIT

mapfile -t cases < <("$binary" --gtest_list_tests --gtest_filter="${VOCARO_SPEECH_FAULT_FILTER:-*}" | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
started=$(date +%s)
for name in "${cases[@]}"; do
  "$binary" --gtest_filter="$name" >"$logs/$name.log" 2>&1 &
  pids+=("$!")
done

status=0
for i in "${!cases[@]}"; do
  if wait "${pids[$i]}"; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  echo "${cases[$i]}: $result"
  grep -E "^(link|service).* s$|SKIPPED|\[  SKIPPED|Failure|Expected|Which is|actual|log:|events:|^  " \
    "$logs/${cases[$i]}.log" | sed 's/^/    /' | head -80 || true
done
echo "speech-faults${VOCARO_SPEECH_PROBE:+ (through $(basename "${VOCARO_SPEECH_PROBE##* }"))}: ${#cases[@]} cases in $(( $(date +%s) - started )) s"
exit $status
