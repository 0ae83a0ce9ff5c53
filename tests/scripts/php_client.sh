#!/usr/bin/env bash
# Runs php_client.php with Debian's PHP (php8.2-cli, php8.2-odbc) against a kyvo-local started
# for it.
#   php_client.sh DRIVER_SO KYVO_LOCAL_BIN odbc|pdo
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
module=odbc
[ "$3" = pdo ] && module=PDO_ODBC
if ! /usr/bin/php -m 2>/dev/null | grep -qx "$module"; then
  echo "PHP's $module module is missing (scripts/packages/tests.txt lists php8.2-cli and php8.2-odbc)"
  exit 1
fi
source "$here/pyodbc_isql_service.sh" "$1" "$2" "$here/pyodbc_isql_seed.sql"
export KYVO_USER="$kyvo_user" KYVO_PASSWORD="$kyvo_password" ZODBC_LOG="$work_dir/zodbc.log"
timeout 240 /usr/bin/php -n -d extension=odbc -d extension=pdo -d extension=pdo_odbc \
  "$here/php_client.php" "$3"
rc=$?
[ $rc -lt 124 ] || echo "FAIL: php crashed or hung (status $rc)"
if [ $rc -ne 0 ]; then
  echo "--- driver log (errors and warnings) ---"
  grep '\[ERROR\]\|\[WARN \]' "$ZODBC_LOG" 2>/dev/null | tail -n 20
fi
if grep -qF -- "$kyvo_password" "$ZODBC_LOG" 2>/dev/null; then
  echo "FAIL: the password appears in the driver log"
  rc=1
fi
exit $rc
