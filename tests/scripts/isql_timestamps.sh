#!/usr/bin/env bash
# isql shows dates, times and timestamps in ODBC's character forms (yyyy-mm-dd, hh:mm:ss,
# yyyy-mm-dd hh:mm:ss[.fff]) whether the service holds them with a blank or a T, and keeps
# the time of a timestamp written as SQL writes it.
#   isql_timestamps.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/pyodbc_isql_service.sh" "$1" "$2" "$here/pyodbc_isql_seed.sql"

out="$(printf '%s\n' "SELECT id, at, day, clock FROM events ORDER BY id" |
  timeout 60 isql -b -v -d'|' kyvo "$kyvo_user" "$kyvo_password" 2>&1)"
rc=$?
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
[ $rc -lt 124 ] || fail "isql crashed or hung (rc=$rc)"
has() { printf '%s\n' "$out" | grep -qx -- "$1"; }
has '1|2024-03-05 07:08:09|2024-03-05|07:08:09' || fail "timestamp written with a blank"
has '2|2024-03-05 07:08:09|2024-03-05|07:08:09' || fail "timestamp written with a T"
has '3|2024-12-31 23:59:58\.250*|2024-12-31|23:59:58' || fail "timestamp with a fraction"
printf '%s\n' "$out" | grep -q 'ERROR\|^\[[0-9A-Z]\{5\}\]' && fail "errors in the output"
[ $failed -eq 0 ] || { echo "--- isql output ---"; printf '%s\n' "$out"; }
[ $failed -eq 0 ] && echo "isql: dates and times in ODBC's form"
exit $failed
