#!/usr/bin/env bash
# Runs pyodbc_client.py with Debian's python3 against a kyvo-local started for it.
#   pyodbc_client.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! /usr/bin/python3 -c 'import pyodbc' 2>/dev/null; then
  echo "python3-pyodbc is not installed (scripts/packages/tests.txt lists it)"
  exit 1
fi
source "$here/pyodbc_isql_service.sh" "$1" "$2" "$here/pyodbc_isql_seed.sql"
export KYVO_USER="$kyvo_user" KYVO_PASSWORD="$kyvo_password"
timeout 240 /usr/bin/python3 "$here/pyodbc_client.py"
rc=$?
if [ $rc -ne 0 ]; then
  echo "--- driver log (last lines) ---"
  tail -n 40 "$work_dir/zodbc.log" 2>/dev/null
fi
# The password reached the driver in the connection string; it must never reach its log.
if grep -qF "$kyvo_password" "$work_dir/zodbc.log"; then
  echo "FAIL: the password appears in the driver log"
  exit 1
fi
exit $rc
