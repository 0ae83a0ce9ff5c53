#!/usr/bin/env bash
# isql (unixODBC's command-line client) runs SELECT, INSERT and UPDATE against kyvo-local through
# the driver and prints the rows.
#   isql_queries.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/pyodbc_isql_service.sh" "$1" "$2" "$here/pyodbc_isql_seed.sql"

fail() {
  echo "FAIL: $*"
  echo "--- isql output ---"
  echo "$out"
  exit 1
}

# -b: batch mode (no prompt), -v: verbose errors; -x0x09: tab-separated columns (-d).
run_isql() {
  printf '%s\n' "$@" | timeout 60 isql -b -v -d'|' kyvo "$kyvo_user" "$kyvo_password" 2>&1
}

out=$(run_isql "SELECT id, name, score FROM people ORDER BY id")
rc=$?
[ $rc -lt 124 ] || fail "isql crashed or hung (rc=$rc)"
echo "$out" | grep -q '^1|Ada|9.5$' || fail "row 1 missing"
echo "$out" | grep -q '^2|Grace|8.25$' || fail "row 2 missing"
echo "$out" | grep -q '^3|Linus|7\(\.0\)\?$' || fail "row 3 missing"
echo "$out" | grep -q 'ERROR' && fail "error reported"

# The table display mode (no -d) prints the row count of statements without a result.
out=$(printf '%s\n' "INSERT INTO people VALUES (4, 'Barbara', 6.5)" \
  "UPDATE people SET score = score + 1 WHERE id >= 3" |
  timeout 60 isql -b -v kyvo "$kyvo_user" "$kyvo_password" 2>&1)
rc=$?
[ $rc -lt 124 ] || fail "isql crashed or hung (rc=$rc)"
echo "$out" | grep -q 'ERROR' && fail "error reported"
echo "$out" | grep -q 'SQLRowCount returns 1' || fail "INSERT row count"
echo "$out" | grep -q 'SQLRowCount returns 2' || fail "UPDATE row count"

out=$(run_isql "SELECT name, score FROM people WHERE id >= 3 ORDER BY id")
echo "$out" | grep -q '^Linus|8\(\.0\)\?$' || fail "updated row"
echo "$out" | grep -q '^Barbara|7.5$' || fail "inserted and updated row"
[ "$(sqlite3 "$db_file" 'SELECT count(*) FROM people')" = 4 ] || fail "the INSERT did not reach the database once"
grep -qF "$kyvo_password" "$work_dir/zodbc.log" && fail "the password appears in the driver log"
echo "isql: SELECT, INSERT and UPDATE ok"
exit 0
