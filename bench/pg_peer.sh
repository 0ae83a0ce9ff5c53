#!/usr/bin/env bash
# A private PostgreSQL server holding the benchmark table, for the psqlODBC peer: a fresh
# cluster in DIR (owned by the postgres account when run as root: the server refuses root),
# listening on 127.0.0.1:PORT and on a socket in DIR, trust authentication for that address
# only, the rows of the SQLite benchmark file copied in with the same column types.
#
#   bash bench/pg_peer.sh start DIR PORT SQLITE_FILE   prints "pg_peer ready" when it serves
#   bash bench/pg_peer.sh stop DIR
set -euo pipefail
action="$1"
dir="$2"
pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)"
[ -x "$pg_bin/initdb" ] || { echo "pg_peer: no PostgreSQL server installed" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

if [ "$action" = stop ]; then
  [ -f "$dir/data/postmaster.pid" ] && as_owner "$pg_bin/pg_ctl" -D "$dir/data" -m fast stop >/dev/null
  exit 0
fi

port="$3"
sqlite_file="$4"
mkdir -p "$dir"
[ "$(id -u)" -eq 0 ] && chown postgres "$dir"
if [ ! -f "$dir/data/PG_VERSION" ]; then
  as_owner "$pg_bin/initdb" -D "$dir/data" -A trust -U bench --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
fi
as_owner "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c shared_buffers=256MB" \
  start >/dev/null
psql_run() { as_owner "$pg_bin/psql" -h "$dir" -p "$port" -U bench -d postgres -qAt "$@"; }
stamp="$(stat -c %Y "$sqlite_file")-$(stat -c %s "$sqlite_file")"
if [ "$(psql_run -c "SELECT obj_description('bench_rows'::regclass)" 2>/dev/null || true)" != "$stamp" ]; then
  psql_run -c "DROP TABLE IF EXISTS bench_rows" -c "CREATE TABLE bench_rows (id BIGINT NOT NULL,
    i32 INTEGER, dbl DOUBLE PRECISION, amt NUMERIC(12,2), s16 VARCHAR(16), s64 VARCHAR(64),
    d DATE, ts TIMESTAMP, flag BOOLEAN, ni INTEGER)"
  sqlite3 -csv "$sqlite_file" "SELECT * FROM bench_rows ORDER BY rowid" |
    psql_run -c "COPY bench_rows FROM STDIN WITH (FORMAT csv)"
  psql_run -c "VACUUM ANALYZE bench_rows" -c "COMMENT ON TABLE bench_rows IS '$stamp'"
fi
echo "pg_peer ready"
