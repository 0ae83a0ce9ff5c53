#!/usr/bin/env bash
# Sourced by the client tests of this folder: creates the sample sales database (packaging/
# sample), starts kyvo-local on a free loopback port with a user whose password is drawn from
# /dev/urandom, and points unixODBC at the driver through private ini files:
#   driver "ZODBC" in $work_dir/odbcinst.ini, DSN "sales" in $work_dir/odbc.ini.
# ODBCSYSINI, ODBCINSTINI, ODBCINI and HOME all point into $work_dir, so the machine's own ini
# files are never read or written.
#
#   source service_env.sh DRIVER_SO KYVO_LOCAL_BIN
#
# Sets and exports: work_dir, kyvo_port, KYVO_USER, KYVO_PASSWORD, KYVO_DRIVER, KYVO_DB,
# ZODBC_LOG. The service is stopped (by its own pid) and the directory removed on exit, unless
# ZODBC_KEEP_TEST_DIR=1.

apps_driver="$(readlink -f "$1")"
apps_kyvo="$(readlink -f "$2")"
apps_src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

work_dir="$(mktemp -d "${TMPDIR:-/tmp}/zodbc-apps-XXXXXX")"
kyvo_pid=""
apps_cleanup() {
  if [ -n "$kyvo_pid" ]; then
    kill "$kyvo_pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$kyvo_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$kyvo_pid" 2>/dev/null
  fi
  if [ "${ZODBC_KEEP_TEST_DIR:-0}" = 1 ]; then
    echo "kept $work_dir"
  else
    rm -rf "$work_dir"
  fi
}
trap apps_cleanup EXIT

KYVO_USER=tester
KYVO_PASSWORD="t-$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')"
KYVO_DRIVER="$apps_driver"
KYVO_DB="$work_dir/sales.db"
ZODBC_LOG="$work_dir/zodbc.log"
sqlite3 "$KYVO_DB" <"$apps_src/packaging/sample/schema.sql" &&
  sqlite3 "$KYVO_DB" <"$apps_src/packaging/sample/data.sql" ||
  { echo "creating the sample database failed"; exit 1; }
(umask 077 && printf '%s:%s\n' "$KYVO_USER" "$KYVO_PASSWORD" >"$work_dir/users")

"$apps_kyvo" --host 127.0.0.1 --port 0 --users-file "$work_dir/users" \
  --schema "sales=$KYVO_DB" --log "$work_dir/service.log" >"$work_dir/service.out" 2>&1 &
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
Driver=$apps_driver
Setup=$apps_driver
INI
cat >"$work_dir/odbc.ini" <<INI
[sales]
Driver=ZODBC
ServerName=127.0.0.1
ServerPort=$kyvo_port
UseSSL=false
UID=$KYVO_USER
LogPath=$ZODBC_LOG
LogLevel=TRACE
INI
export ODBCSYSINI="$work_dir" ODBCINSTINI=odbcinst.ini ODBCINI="$work_dir/odbc.ini" HOME="$work_dir"
export KYVO_USER KYVO_PASSWORD KYVO_DRIVER KYVO_DB ZODBC_LOG kyvo_port

# The password must never reach the driver's log, whatever the level.
apps_check_log_masks_password() {
  if [ -f "$ZODBC_LOG" ] && grep -qF -- "$KYVO_PASSWORD" "$ZODBC_LOG"; then
    echo "FAIL: the password appears in the driver log"
    return 1
  fi
  return 0
}
