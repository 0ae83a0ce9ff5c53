#!/usr/bin/env bash
# Sourced by the catalog client tests: creates a small schema (a primary key, a foreign key, an
# index, a view), starts kyvo-local on a free loopback port and points unixODBC at the driver
# through private ini files (driver "ZODBC", DSN "meta"). ODBCSYSINI, ODBCINI and HOME point into
# $work_dir, so the machine's own ini files are never read or written.
#
#   source meta_env.sh DRIVER_SO KYVO_LOCAL_BIN
#
# Sets and exports: work_dir, KYVO_USER, KYVO_PASSWORD, KYVO_DB. The service (by its own pid)
# and the directory are removed on exit.

meta_driver="$(readlink -f "$1")"
meta_kyvo="$(readlink -f "$2")"
work_dir="$(mktemp -d "${TMPDIR:-/tmp}/zodbc-meta-XXXXXX")"
kyvo_pid=""
meta_cleanup() {
  if [ -n "$kyvo_pid" ]; then
    kill "$kyvo_pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$kyvo_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$kyvo_pid" 2>/dev/null
  fi
  rm -rf "$work_dir"
}
trap meta_cleanup EXIT

KYVO_USER=meta
KYVO_PASSWORD="m-$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')"
KYVO_DB="$work_dir/shop.db"
sqlite3 "$KYVO_DB" <<'SQL' || { echo "creating the database failed"; exit 1; }
CREATE TABLE customers(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL);
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id),
                    total DECIMAL(10,2));
CREATE INDEX orders_by_customer ON orders(customer_id);
CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;
INSERT INTO customers VALUES (1, 'Ada'), (2, 'Brendan');
SQL
(umask 077 && printf '%s:%s\n' "$KYVO_USER" "$KYVO_PASSWORD" >"$work_dir/users")

"$meta_kyvo" --host 127.0.0.1 --port 0 --users-file "$work_dir/users" \
  --schema "shop=$KYVO_DB" --log "$work_dir/service.log" >"$work_dir/service.out" 2>&1 &
kyvo_pid=$!
kyvo_port=""
for _ in $(seq 1 200); do
  kyvo_port=$(sed -n 's|^kyvo-local listening on http://127\.0\.0\.1:\([0-9]*\)$|\1|p' \
    "$work_dir/service.out" | head -n1)
  [ -n "$kyvo_port" ] && break
  kill -0 "$kyvo_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$kyvo_port" ]; then
  echo "kyvo-local did not start:"
  cat "$work_dir/service.out"
  exit 1
fi

cat >"$work_dir/odbcinst.ini" <<INI
[ZODBC]
Description=zodbc under test
Driver=$meta_driver
INI
cat >"$work_dir/odbc.ini" <<INI
[meta]
Driver=ZODBC
ServerName=127.0.0.1
ServerPort=$kyvo_port
UseSSL=false
UID=$KYVO_USER
LogPath=$work_dir/zodbc.log
LogLevel=INFO
INI
export ODBCSYSINI="$work_dir" ODBCINSTINI=odbcinst.ini ODBCINI="$work_dir/odbc.ini" HOME="$work_dir"
export KYVO_USER KYVO_PASSWORD KYVO_DB
