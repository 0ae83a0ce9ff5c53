#!/usr/bin/env bash
# Runs pyodbc_app.py with Debian's python3 against a kyvo-local with the sample schema.
#   pyodbc_app.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
/usr/bin/python3 -c 'import pyodbc' 2>/dev/null ||
  { echo "python3-pyodbc is not installed (scripts/packages/tests.txt lists it)"; exit 1; }
source "$here/service_env.sh" "$1" "$2"
# A second profile whose port is closed: the connection string's ServerPort must win over it.
cat >>"$ODBCINI" <<INI

[wrongport]
Driver=ZODBC
ServerName=127.0.0.1
ServerPort=1
UseSSL=false
LogPath=$ZODBC_LOG
INI
timeout 240 /usr/bin/python3 "$here/pyodbc_app.py" "${@:3}"
rc=$?
apps_check_log_masks_password || rc=1
if [ $rc -ne 0 ]; then
  echo "--- driver log (last lines) ---"
  grep -v '^\s*$' "$ZODBC_LOG" | grep -i 'error\|warn' | tail -n 20
fi
exit $rc
