#!/usr/bin/env bash
# Style before anything is built: the C++ is formatted as .clang-format says, ui/ as Prettier says, and
# ESLint finds nothing in ui/. scripts/format.sh fixes the formatting.
# VOCARO_STYLE_CHECK=0 skips it (e.g. while trying something out locally).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

if [ "${VOCARO_STYLE_CHECK:-1}" = "0" ]; then
  echo "00-style: skipped (VOCARO_STYLE_CHECK=0)"
  exit 0
fi

status=0
echo "00-style: clang-format"
git ls-files -z -- 'host/*.cpp' 'host/*.hpp' 'services/*.cpp' 'services/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' |
  xargs -0 -r clang-format --dry-run -Werror --style=file || status=1

if [ ! -x ui/lint/node_modules/.bin/eslint ]; then
  (cd ui/lint && npm ci --no-audit --no-fund)
fi
cd ui
echo "00-style: prettier"
lint/node_modules/.bin/prettier --check --log-level warn . || status=1
echo "00-style: eslint"
lint/node_modules/.bin/eslint --max-warnings 0 . || status=1
exit $status
