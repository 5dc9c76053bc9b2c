#!/usr/bin/env bash
# Reformats the whole tree in place: the C++ of host/, services/ and fuzz/ with clang-format (.clang-format),
# and ui/ with Prettier (ui/.prettierrc.json). Run it before committing; scripts/tests.d/00-style.sh checks it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

git ls-files -z --cached --others --exclude-standard -- 'host/*.cpp' 'host/*.hpp' 'services/*.cpp' 'services/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' |
  xargs -0 -r clang-format -i --style=file

if [ ! -x ui/lint/node_modules/.bin/prettier ]; then
  (cd ui/lint && npm ci --no-audit --no-fund)
fi
(cd ui && lint/node_modules/.bin/prettier --write --log-level warn .)
