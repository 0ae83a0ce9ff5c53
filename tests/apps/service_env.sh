#!/usr/bin/env bash
# Sourced by the client tests of this folder: creates the sample sales database (packaging/
# sample), starts kyvo-local with a user whose password is drawn from /dev/urandom, and
# points unixODBC at the driver (driver "ZODBC", DSN "sales") through private ini files
# (tests/scripts/kyvo_env.sh).
#
#   source service_env.sh DRIVER_SO KYVO_LOCAL_BIN
#
# Sets and exports: work_dir, kyvo_port, KYVO_USER, KYVO_PASSWORD, KYVO_DRIVER, KYVO_DB,
# ZODBC_LOG. The service is stopped and the directory removed on exit, unless
# ZODBC_KEEP_TEST_DIR=1.

apps_driver="$(readlink -f "$1")"
apps_kyvo="$(readlink -f "$2")"
apps_src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$apps_src/tests/scripts/kyvo_env.sh"

kyvo_env_begin apps
KYVO_USER=tester
KYVO_PASSWORD="$(kyvo_env_password t)"
KYVO_DRIVER="$apps_driver"
KYVO_DB="$work_dir/sales.db"
ZODBC_LOG="$work_dir/zodbc.log"
sqlite3 "$KYVO_DB" <"$apps_src/packaging/sample/schema.sql" &&
  sqlite3 "$KYVO_DB" <"$apps_src/packaging/sample/data.sql" ||
  { echo "creating the sample database failed"; exit 1; }

kyvo_env_start "$apps_kyvo" sales "$KYVO_DB" "$KYVO_USER" "$KYVO_PASSWORD"
kyvo_env_odbc "$apps_driver" sales "UID=$KYVO_USER" "LogPath=$ZODBC_LOG" LogLevel=TRACE
export KYVO_USER KYVO_PASSWORD KYVO_DRIVER KYVO_DB ZODBC_LOG

# The password must never reach the driver's log, whatever the level.
apps_check_log_masks_password() {
  if [ -f "$ZODBC_LOG" ] && grep -qF -- "$KYVO_PASSWORD" "$ZODBC_LOG"; then
    echo "FAIL: the password appears in the driver log"
    return 1
  fi
  return 0
}
