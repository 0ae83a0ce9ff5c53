#!/usr/bin/env bash
# unixODBC's isql (ANSI) and iusql (Unicode) against a kyvo-local with the sample schema:
#   isql_app.sh DRIVER_SO KYVO_LOCAL_BIN queries   joins, parameters-free DML, errors, Unicode
#   isql_app.sh DRIVER_SO KYVO_LOCAL_BIN help      `help` (SQLTables) and `help TABLE` (SQLColumns)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="${3:-queries}"
source "$here/service_env.sh" "$1" "$2"

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# tool (isql or iusql), then the lines to run. -b batch, -v verbose errors, -d'|' delimited rows,
# -c column names first.
run() {
  local tool="$1"
  shift
  printf '%s\n' "$@" | LC_ALL=C.UTF-8 timeout 60 "$tool" -b -v -c -d'|' sales "$KYVO_USER" "$KYVO_PASSWORD" 2>&1
  local rc=$?
  [ $rc -lt 124 ] || echo "CRASH-OR-HANG rc=$rc"
}
has() { printf '%s\n' "$out" | grep -qxF -- "$1"; }
no_errors() { ! printf '%s\n' "$out" | grep -q 'ERROR\|CRASH-OR-HANG\|^\[[0-9A-Z]\{5\}\]'; }

if [ "$mode" = queries ]; then
  for tool in isql iusql; do
    out="$(run "$tool" \
      "SELECT r.code, count(*) AS customers FROM regions r JOIN customers c ON c.region_id = r.region_id GROUP BY r.code ORDER BY r.code" \
      "SELECT product_id, sku, unit_price, weight_kg, stock_level FROM products WHERE product_id IN (1, 10) ORDER BY product_id" \
      "SELECT order_id, ordered_at, ship_by, paid_at FROM orders WHERE order_id = 100006")"
    no_errors || fail "$tool: errors in queries"
    has "code|customers" || fail "$tool: column names"
    has "CEN|50" || fail "$tool: region CEN count"
    has "WES|50" || fail "$tool: region WES count"
    has "1|SKU-00001|11.75|0.5|11" || fail "$tool: product 1"
    has "10|SKU-00010|95.0|||110" || has "10|SKU-00010|95|||110" || has "10|SKU-00010|95||110" ||
      fail "$tool: product 10 (NULL weight)"
    has "100006|2024-01-02 10:42:00|14:30:00|" || fail "$tool: order 100006 with NULL paid_at"
    [ $failed -eq 0 ] || { echo "--- $tool output ---"; printf '%s\n' "$out"; }
  done

  # The sample schema has a column of every type the service can store.
  out="$(run isql "SELECT count(*) AS storable FROM (SHOW TYPES) WHERE odbc_sql_data_type <> 0" \
    "SELECT type_name AS missing FROM (SHOW TYPES) WHERE odbc_sql_data_type <> 0 AND type_name NOT IN (SELECT type FROM (SHOW TABLE ALL))")"
  no_errors || fail "isql: errors in the type coverage queries"
  printf '%s\n' "$out" | grep -qx 'storable' && ! has "0" || fail "SHOW TYPES reports no storable type"
  [ "$(printf '%s\n' "$out" | sed -n '/^missing$/,$p' | sed 1d | grep -c .)" = 0 ] ||
    fail "service types without a column in the sample schema: $(printf '%s\n' "$out" | sed -n '/^missing$/,$p' | sed 1d | tr '\n' ' ')"

  # Changes: isql reports the rows affected; the database holds them exactly once.
  out="$(printf '%s\n' "INSERT INTO regions VALUES (9, 'TST', 'Test region')" \
    "UPDATE customers SET vip = 1 WHERE region_id = 9" \
    "UPDATE products SET stock_level = stock_level + 1 WHERE category = 'Toys'" \
    "DELETE FROM regions WHERE region_id = 9" |
    LC_ALL=C.UTF-8 timeout 60 isql -b -v sales "$KYVO_USER" "$KYVO_PASSWORD" 2>&1)"
  no_errors || fail "isql: errors in changes"
  [ "$(printf '%s\n' "$out" | grep -c 'SQLRowCount returns 1$')" -eq 2 ] || fail "INSERT and DELETE row counts"
  printf '%s\n' "$out" | grep -q 'SQLRowCount returns 0$' || fail "UPDATE of no rows"
  printf '%s\n' "$out" | grep -q 'SQLRowCount returns 20$' || fail "UPDATE of 20 products"
  [ "$(sqlite3 "$KYVO_DB" "SELECT sum(stock_level) FROM products WHERE category = 'Toys'")" = \
    "$(sqlite3 "$KYVO_DB" "SELECT 20 + sum((product_id * 11) % 128) FROM products WHERE category = 'Toys'")" ] ||
    fail "the UPDATE did not reach the database once"

  # An SQL error: isql shows the driver's SQLSTATE and message, and goes on with the next line.
  # (isql is an ODBC 2 application: the Driver Manager shows 42S02 as S0002.)
  out="$(run isql "SELECT * FROM no_such_table" "SELECT 'still here' AS s")"
  printf '%s\n' "$out" | grep -q '^\[\(42S02\|S0002\)\]\[Zorvel\]\[KYVO-ODBC\].*no such table: no_such_table' ||
    fail "isql: SQL error not shown with SQLSTATE and text"
  has "still here" || fail "isql: no result after an error"

  # Unicode: isql gets UTF-8 (UseUTF8 on) both ways; the Driver Manager turns isql's SQL text
  # into UTF-16 by the locale's character set, which in unixODBC 2.3.11 works for characters of
  # the Basic Multilingual Plane. iusql reads UTF-16 and prints each character's low byte, so
  # Latin-1 letters arrive as their Latin-1 bytes.
  out="$(run isql "SELECT name FROM customers WHERE customer_id = 1" "SELECT 'Grüße ∑ 日本' AS t")"
  has "Björn Nørgaard" || fail "isql: UTF-8 name"
  has "Grüße ∑ 日本" || fail "isql: UTF-8 literal"
  out="$(run iusql "SELECT name FROM customers WHERE customer_id IN (1, 2) ORDER BY customer_id" |
    iconv -f LATIN1 -t UTF-8)"
  has "Björn Nørgaard" || fail "iusql: name through UTF-16 (customer 1)"
  has "Chloé Müller" || fail "iusql: name through UTF-16 (customer 2)"
  [ $failed -eq 0 ] || { echo "--- last output ---"; printf '%s\n' "$out"; }
else
  # help: one row per table (SQLTables); help TABLE: one row per column (SQLColumns).
  for tool in isql iusql; do
    out="$(run "$tool" "help")"
    no_errors || fail "$tool help: errors"
    for t in regions customers products orders order_lines; do
      printf '%s\n' "$out" | grep -q "^[^|]*|[^|]*|$t|TABLE|" || fail "$tool help: table $t missing"
    done
    printf '%s\n' "$out" | head -n1 | grep -q 'TABLE_CAT|TABLE_SCHEM|TABLE_NAME|TABLE_TYPE|REMARKS' ||
      fail "$tool help: SQLTables column names"
    [ $failed -eq 0 ] || { echo "--- $tool help ---"; printf '%s\n' "$out"; }
    out="$(run "$tool" "help orders")"
    no_errors || fail "$tool help orders: errors"
    printf '%s\n' "$out" | head -n1 | grep -q '^TABLE_CAT|TABLE_SCHEM|TABLE_NAME|COLUMN_NAME|DATA_TYPE|TYPE_NAME|COLUMN_SIZE' ||
      fail "$tool help orders: SQLColumns column names"
    # Column name, ODBC type, then the position: every column of orders, in table order.
    got="$(printf '%s\n' "$out" | awk -F'|' 'NR > 1 && $3 == "orders" { print $4 ":" $5 ":" $17 }' | tr '\n' ' ')"
    want="order_id:-5:1 customer_id:4:2 ordered_at:93:3 ship_by:92:4 delivery_window:92:5 promised_at:93:6 paid_at:93:7 status:-9:8 "
    [ "$got" = "$want" ] || fail "$tool help orders: columns '$got', expected '$want'"
    [ $failed -eq 0 ] || { echo "--- $tool help orders ---"; printf '%s\n' "$out"; }
  done
fi

apps_check_log_masks_password || failed=1
[ $failed -eq 0 ] && echo "isql/iusql $mode: ok"
exit $failed
