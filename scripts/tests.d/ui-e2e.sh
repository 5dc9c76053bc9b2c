#!/usr/bin/env bash
# Browser tests of the built UI: rebuilds ui/dist when a source is newer, checks that it holds exactly the
# files the host embeds, each reachable from the page, then runs the Playwright suites in Debian's Chromium
# against it on loopback.
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../ui" && pwd)"
cd "$ui"

if [ ! -x "${VOCARO_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "ui-e2e: ${VOCARO_CHROMIUM:-/usr/bin/chromium} is missing (scripts/install-deps.sh installs chromium)" >&2
  exit 1
fi
# Reinstalled when the lock file differs from the one node_modules was installed from (the stamp that
# scripts/install-deps.sh leaves), so a newly added package is there before the suites import it.
if ! cmp -s package-lock.json node_modules/.install-stamp 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.install-stamp
fi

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

# A second build with sign-in configured, aimed at a fake of the hosted auth service that the sign-in
# suite answers by routes inside the browser (the name matches the page's connection policy; nothing is
# sent out). The anonymous key is a stand-in of the real key's shape: three base64url parts, 208 characters.
# Its backend is a free loopback port, where the sign-up journey starts the real coach in signed-in mode
# (the other suites answer that address by routes); the build is kept while its port stays free.
auth_dist="node_modules/.vocaro-e2e/dist-auth"
auth_url="https://vocaro-e2e.supabase.co"
port_file="node_modules/.vocaro-e2e/dist-auth.port"
built_port="$(cat "$port_file" 2>/dev/null || true)"
backend_port="$(node -e '
  const net = require("node:net");
  const probe = (port) => new Promise((done) => {
    const s = net.createServer().once("error", () => done(null));
    s.listen(port, "127.0.0.1", () => { const p = s.address().port; s.close(() => done(p)); });
  });
  (async () => console.log((Number(process.argv[1]) && (await probe(Number(process.argv[1])))) || (await probe(0))))();
' "$built_port")"
backend_url="http://127.0.0.1:$backend_port"
if [ ! -f "$auth_dist/index.html" ] || [ dist/index.html -nt "$auth_dist/index.html" ] || [ "$built_port" != "$backend_port" ]; then
  echo "ui-e2e: building the sign-in build (backend $backend_url)"
  anon_key="$(node -e '
    const part = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
    const head = `${part({ alg: "HS256", typ: "JWT" })}.${part({ iss: "supabase", ref: "vocaro-e2e", role: "anon" })}.`;
    console.log(head + "e2e".padEnd(208 - head.length, "x"));')"
  VITE_AUTH_URL="$auth_url" VITE_AUTH_ANON_KEY="$anon_key" VITE_BACKEND_URL="$backend_url" \
    npx vite build --logLevel warn --outDir "$auth_dist" --emptyOutDir
  echo "$backend_port" >"$port_file"
fi
coach="${VOCARO_BUILD_DIR:-$ui/../build/ci}/services/coach/vocaro-coach"
if [ ! -x "$coach" ]; then
  echo "ui-e2e: $coach is missing (cmake --build --preset ci builds it)" >&2
  exit 1
fi
# Its own output folder, so the first run's results and screenshots stay.
VOCARO_E2E_DIST="$auth_dist" VOCARO_E2E_AUTH_URL="$auth_url" VOCARO_E2E_BACKEND="$backend_url" VOCARO_E2E_COACH="$coach" \
  npx playwright test --output node_modules/.vocaro-e2e/results \
  signin.spec.ts accounts.spec.ts signin-a11y.spec.ts keyring.spec.ts signup-coach.spec.ts
