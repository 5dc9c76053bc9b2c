#!/usr/bin/env bash
# Each libFuzzer target (fuzz/, built with clang under AddressSanitizer + UndefinedBehaviorSanitizer) for a
# fixed time over its seed corpus. A crash, leak, sanitizer report or failed check fails the run. Prints
# how many inputs each target ran and how long the part took.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
seconds="${VOCARO_FUZZ_SECONDS:-25}"
started=$SECONDS

cmake --preset fuzz >/dev/null
fuzzers=(bridge_args history_listing search_query transcript stream_address minisign jwt coach_request)
cmake --build build/fuzz -j "$(nproc)" --target "${fuzzers[@]/#/fuzz_}"
built=$((SECONDS - started))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
report=()
for name in "${fuzzers[@]}"; do
  # New inputs go to a scratch folder listed first; the committed seeds stay as they are.
  mkdir -p "$work/$name"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  if "build/fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/$name-" "${dict[@]}" "$work/$name" "fuzz/corpus/$name" >"$work/$name.log" 2>&1; then
    report+=("fuzz_$name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log") inputs in ${seconds} s")
  else
    status=1
    report+=("fuzz_$name: FAILED")
    grep -v '^\s*NEW_FUNC' "$work/$name.log" | tail -n 60
    for artifact in "$work/$name"-*; do
      [ -e "$artifact" ] || continue
      echo "-- failing input $(basename "$artifact"), base64:"
      base64 -w 100 "$artifact" | head -n 40
    done
  fi
done
printf '%s\n' "${report[@]}"
echo "fuzz: build ${built} s, total $((SECONDS - started)) s"
exit $status
