#!/usr/bin/env bash
# unixODBC's isql lists the tables ("help", SQLTables) and a table's columns ("help TABLE",
# SQLColumns) through the driver against kyvo-local.
#   meta_isql.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/meta_env.sh" "$1" "$2"

out="$(printf 'help\nhelp orders\n' | timeout 60 isql -b -v meta "$KYVO_USER" "$KYVO_PASSWORD" 2>&1)"
rc=$?
fail=0
check() {  # check DESCRIPTION EXTENDED-REGEX
  if ! grep -Eq -- "$2" <<<"$out"; then
    echo "FAIL: $1"
    fail=1
  fi
}
[ "$rc" -eq 0 ] || { echo "FAIL: isql exited with $rc"; fail=1; }
check "table listing header" '\| TABLE_CAT +\| TABLE_SCHEM +\| TABLE_NAME +\| TABLE_TYPE +\| REMARKS'
check "table customers" '\| shop +\| customers +\| TABLE +\|'
check "table orders" '\| shop +\| orders +\| TABLE +\|'
check "view big_orders" '\| shop +\| big_orders +\| VIEW +\|'
check "three tables" '^3 rows fetched'
check "column listing header" '\| COLUMN_NAME +\| DATA_TYPE *\| TYPE_NAME'
check "column id" '\| orders +\| id +\| 4 +\| INTEGER +\|'
check "column customer_id" '\| orders +\| customer_id +\| 4 +\| INTEGER +\|'
check "column total" '\| orders +\| total +\| 3 +\| DECIMAL +\| 10 +\| 12 +\| 2 +\|'
if grep -qF -- "$KYVO_PASSWORD" "$work_dir/zodbc.log" 2>/dev/null; then
  echo "FAIL: the password appears in the driver log"
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- isql output ---"
  echo "$out"
  exit 1
fi
echo "isql catalog listing ok"
