#!/usr/bin/env bash
# Browser tests of the built UI: rebuilds ui/dist when a source is newer, checks that it holds exactly the
# nine embedded entries, then runs the Playwright suites in Debian's Chromium against it on loopback.
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../ui" && pwd)"
cd "$ui"

if [ ! -x "${VOCARO_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "ui-e2e: ${VOCARO_CHROMIUM:-/usr/bin/chromium} is missing (scripts/install-deps.sh installs chromium)" >&2
  exit 1
fi
[ -d node_modules ] || npm ci --no-audit --no-fund

stale() {
  [ ! -f dist/index.html ] && return 0
  [ -n "$(find shell theme call account public scripts index.html main.tsx package.json vite.config.ts \
    -type f -newer dist/index.html -not -name '*.test.ts' -not -name '*.test.tsx' -print -quit 2>/dev/null)" ]
}
if stale; then
  echo "ui-e2e: building ui/dist"
  npm run --silent build -- --logLevel warn
fi
node scripts/check-dist.mjs dist
npx tsc -p tests/e2e
npx playwright test
