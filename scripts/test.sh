#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

cmake --preset ci
cmake --build --preset ci -j "$(nproc)"

status=0
ctest --preset ci -j "$(nproc)" || status=1
(cd ui && npx vitest run) || status=1
for suite in scripts/tests.d/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite" || status=1
done
exit $status
