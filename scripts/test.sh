#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

# Five builds of the tree and their test output take about 8 GB beside the clone; a full disk shows up
# much later as a linker's or a browser's odd failure, so say it plainly first.
free_kb=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt $((10 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kb / 1024 / 1024)) GB free on the disk holding $root; the tests need about 8 GB" >&2
fi

# Several suites build the tree again (sanitizers, fuzzers, the Windows cross build): a compiler cache keyed
# on paths relative to the clone lets them, and the next run from any clone, reuse what is unchanged.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-15G}"
fi

# Formatting and lint come first: they take seconds and say what the build would not.
style=0
bash scripts/tests.d/00-style.sh || style=1

cmake --preset ci
cmake --build --preset ci -j "$(nproc)"

status=$style
ctest --preset ci -j "$(nproc)" || status=1
(cd ui && npx vitest run) || status=1
# Each suite's time goes into the log, so a run that creeps towards CI's limit shows where.
for suite in scripts/tests.d/*.sh; do
  [ -e "$suite" ] || continue
  [ "$suite" = scripts/tests.d/00-style.sh ] && continue
  echo "== $suite"
  began=$SECONDS
  bash "$suite" || status=1
  echo "== $suite: $((SECONDS - began)) s"
done
echo "== all: $SECONDS s"
exit $status
