#!/usr/bin/env bash
# The hosted table's migration and access rules, tested with pgTAP on a private PostgreSQL 15: a
# temporary data directory, a Unix socket only (no TCP), stopped and removed on exit. As root the server
# runs as the postgres user, since PostgreSQL refuses to run as root.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pgbin="${VOCARO_PG_BIN:-/usr/lib/postgresql/15/bin}"

if [ ! -x "$pgbin/postgres" ] || [ ! -f /usr/share/postgresql/15/extension/pgtap.control ]; then
  echo "supabase: PostgreSQL 15 with pgTAP is missing (scripts/install-deps.sh installs postgresql and postgresql-15-pgtap)" >&2
  exit 1
fi

as_db() { "$@"; }
if [ "$(id -u)" = 0 ]; then
  as_db() { runuser -u postgres -- "$@"; }
fi

work="$(mktemp -d /tmp/vocaro-pg.XXXXXX)"
chmod 755 "$work"
[ "$(id -u)" = 0 ] && chown postgres: "$work"
data="$work/data"
port=54329

cleanup() {
  as_db "$pgbin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

as_db "$pgbin/initdb" -D "$data" -U postgres --auth=trust --no-sync -E UTF8 >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log" >&2; exit 1; }
as_db "$pgbin/pg_ctl" -D "$data" -w -t 60 -l "$work/server.log" \
  -o "-c listen_addresses='' -k $work -p $port -c fsync=off" start >/dev/null ||
  { cat "$work/server.log" >&2; exit 1; }

psql_run() {
  as_db psql -X -q -v ON_ERROR_STOP=1 -h "$work" -p "$port" -U postgres -d postgres "$@"
}

# The SQL goes through standard input: the database user may not be able to read a clone under a private
# folder (root's home, a 0700 work folder).
psql_run <"$root/supabase/tests/auth_stand_in.sql" >/dev/null
for migration in "$root"/supabase/migrations/*.sql; do
  psql_run <"$migration" >/dev/null
done

status=0
for test in "$root"/supabase/tests/*.test.sql; do
  echo "supabase: $(basename "$test")"
  if ! out="$(psql_run -t -A <"$test" 2>&1)"; then
    status=1
  fi
  printf '%s\n' "$out" | sed '/^$/d'
  if printf '%s\n' "$out" | grep -q '^not ok'; then status=1; fi
done

if [ "$status" != 0 ]; then
  echo "supabase: FAILED" >&2
else
  echo "supabase: all tests passed"
fi
exit "$status"
