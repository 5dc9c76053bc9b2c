#!/usr/bin/env bash
# The host's and the services' unit suites under AddressSanitizer + UndefinedBehaviorSanitizer (asan
# preset) and under ThreadSanitizer (tsan preset), then the real window closed many times while events
# stream, under AddressSanitizer. Only the unit test programs are built (no benchmarks, no fuzzers). Any
# sanitizer report ends its program with a failure, which fails the run. Prints how long each part took.
#   The asan preset builds with clang at -O0, about twice as fast as GCC there (GCC at -O1 once spent over an
#   hour on host/speech/connection.cpp alone); the tsan one with GCC at -O1, where clang gains little.
#   Both run by default; VOCARO_SANITIZERS="asan" or "tsan" runs one only, an empty value none;
#   VOCARO_CLOSE_ROUNDS sets the window rounds (10); VOCARO_UI_DIST a built page to embed instead of this
#   tree's build/ci one (e.g. another clone's, when this one has no ci build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
started=$SECONDS
jobs="$(nproc)"

# Every program CTest runs in the two presets (a check after the build names any missing here); the asan one
# also needs the windowed host for the close test.
suites=(vocaro_core_tests vocaro_asset_tests vocaro_update_tests vocaro_audio_tests vocaro_speech_tests
        vocaro_coach_tests vocaro_coach_eval vocaro_services_common_tests vocaro_services_fault_tests
        vocaro_stt_tests vocaro_local_tests)

# The tests whose program was not built: a suite left out of the list above would otherwise only show as a
# failing "<program>_NOT_BUILT" test, or one whose command is missing.
unbuilt_tests() {
  ctest --test-dir "$1" --show-only=json-v1 | node -e '
    let text = "";
    process.stdin.on("data", (d) => (text += d)).on("end", () => {
      for (const t of JSON.parse(text).tests)
        if (t.name.endsWith("_NOT_BUILT") || !t.command) console.log(t.name);
    });'
}

# ThreadSanitizer maps its shadow memory at fixed addresses, which a kernel with more address
# randomisation bits than it expects can collide with; without randomisation it always fits.
no_aslr=()
if [ "$(sysctl -n vm.mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  no_aslr=(setarch "$(uname -m)" -R)
fi

# The page is the same in every build: reuse the one the ci build made rather than run npm twice more.
ui_dist="${VOCARO_UI_DIST:-$root/build/ci/host/ui-dist}"
ui=()
if [ -f "$ui_dist/index.html" ]; then
  ui=(-DVOCARO_UI_DIST="$ui_dist")
fi

status=0
report=()
presets="${VOCARO_SANITIZERS-asan tsan}"
if [ -z "$presets" ]; then
  echo "sanitizers: skipped (VOCARO_SANITIZERS is empty)"
  exit 0
fi
for preset in $presets; do
  case "$preset" in
    asan | tsan) ;;
    *)
      echo "sanitizers: unknown preset \"$preset\" in VOCARO_SANITIZERS (asan, tsan)" >&2
      exit 2
      ;;
  esac
done
for preset in $presets; do
  part=$SECONDS
  cmake --preset "$preset" "${ui[@]}" >/dev/null
  # Only the asan run needs the app itself, for the close test.
  targets=("${suites[@]}")
  [ "$preset" = asan ] && targets+=(vocaro)
  cmake --build "build/$preset" -j "$jobs" --target "${targets[@]}"
  built=$((SECONDS - part))
  unbuilt="$(unbuilt_tests "build/$preset" | tr '\n' ' ')"
  if [ -n "$unbuilt" ]; then
    echo "sanitizers: $preset: these tests' programs are not in this script's suites: $unbuilt" >&2
    status=1
    report+=("$preset: suites missing from scripts/tests.d/sanitizers.sh: $unbuilt")
  fi
  part=$SECONDS
  # The test presets set the sanitizers' options: any report ends its program with a failure.
  if "${no_aslr[@]}" ctest --preset "$preset" -j "$jobs"; then
    report+=("$preset: build ${built} s, unit suites $((SECONDS - part)) s")
  else
    status=1
    report+=("$preset: build ${built} s, unit suites FAILED")
  fi
  if [ "$preset" = asan ]; then
    part=$SECONDS
    if VOCARO_EXE="$root/build/asan/host/vocaro" \
       bash scripts/with-display.sh node --test host/tests/shell/close_window.asan.mjs; then
      report+=("asan: window closed mid-stream $((SECONDS - part)) s")
    else
      status=1
      report+=("asan: window closed mid-stream FAILED")
    fi
  fi
done
printf '%s\n' "${report[@]}"
echo "sanitizers: total $((SECONDS - started)) s"
exit $status
