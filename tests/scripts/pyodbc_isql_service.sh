#!/usr/bin/env bash
# Sourced by the real-client tests: starts kyvo-local on a free loopback port with a seeded
# SQLite schema, and points unixODBC (odbcinst.ini, odbc.ini) at the driver through DSN "kyvo".
#
#   source pyodbc_isql_service.sh DRIVER_SO KYVO_LOCAL_BIN SEED_SQL_FILE
#
# Sets: work_dir, kyvo_pid, kyvo_port, kyvo_user, kyvo_password, db_file. The service is
# stopped (by its own pid) and the directory removed when the sourcing script exits.

client_driver="$1"
client_kyvo="$2"
client_seed="$3"

work_dir=$(mktemp -d /tmp/zodbc-client-XXXXXX)
kyvo_pid=""
client_cleanup() {
  if [ -n "$kyvo_pid" ]; then
    kill "$kyvo_pid" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$kyvo_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$kyvo_pid" 2>/dev/null
  fi
  rm -rf "$work_dir"
}
trap client_cleanup EXIT

kyvo_user=tester
kyvo_password='Client-Pass-7'
db_file="$work_dir/main.db"
sqlite3 "$db_file" <"$client_seed" || { echo "seeding the database failed"; exit 1; }
printf '%s:%s\n' "$kyvo_user" "$kyvo_password" >"$work_dir/users"
chmod 600 "$work_dir/users"

"$client_kyvo" --host 127.0.0.1 --port 0 --users-file "$work_dir/users" \
  --schema "main=$db_file" --log "$work_dir/service.log" >"$work_dir/service.out" 2>&1 &
kyvo_pid=$!
kyvo_port=""
for _ in $(seq 1 150); do
  kyvo_port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' \
    "$work_dir/service.out" | head -n1)
  [ -n "$kyvo_port" ] && break
  kill -0 "$kyvo_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$kyvo_port" ]; then
  echo "kyvo-local did not start:"
  cat "$work_dir/service.out"
  exit 1
fi

cat >"$work_dir/odbcinst.ini" <<INI
[ZODBC]
Driver=$client_driver
Setup=$client_driver
INI
cat >"$work_dir/odbc.ini" <<INI
[kyvo]
Driver=ZODBC
ServerName=127.0.0.1
ServerPort=$kyvo_port
UseSSL=false
SSLVerifyServer=false
ClientId=zodbc-clients
Consumer=tests
LogPath=$work_dir/zodbc.log
LogLevel=INFO
INI
export ODBCSYSINI="$work_dir" ODBCINSTINI=odbcinst.ini ODBCINI="$work_dir/odbc.ini" HOME="$work_dir"
