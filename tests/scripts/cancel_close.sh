#!/usr/bin/env bash
# Runs the cancel_close client (tests/clients/cancel_close.c) through the Driver Manager against
# a kyvo-local started for it: 1,000 statements, each closed with SQLCancel first.
#   cancel_close.sh CLIENT_BIN DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
client="$1"
source "$here/pyodbc_isql_service.sh" "$2" "$3" "$here/pyodbc_isql_seed.sql"
timeout 240 "$client" "DSN=kyvo;UID=$kyvo_user;PWD=$kyvo_password" 1000
rc=$?
# A release the cancel aborted is only a log line for the application.
if grep -i "release\|cancel" "$work_dir/zodbc.log" | grep -i 'warn\|error' | head -n 5 | grep .; then
  echo "FAIL: the driver logged failed releases or cancelled exchanges"
  rc=1
fi
[ $rc -lt 124 ] || echo "FAIL: cancel_close crashed or hung (status $rc)"
exit $rc
