#!/usr/bin/env bash
# Runs the scroll_static client (tests/clients/scroll_static.c) through the Driver Manager: a
# static cursor over 100,000 rows under ScrollCacheMB=1 (the result's pages cost about twice
# that), so that scrolling back asks for pages the driver has dropped; every row is checked, and
# the service's log must show pages asked for again.
#   scroll_static.sh CLIENT_BIN DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
client="$1"
seed="$(mktemp)"
trap 'rm -f "$seed"' EXIT
cat >"$seed" <<'SQL'
CREATE TABLE scroll_rows(id INTEGER PRIMARY KEY);
INSERT INTO scroll_rows
  WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT x FROM c;
SQL
source "$here/pyodbc_isql_service.sh" "$2" "$3" "$seed"
rows=100000
page=2000
timeout 240 "$client" \
  "DSN=kyvo;UID=$kyvo_user;PWD=$kyvo_password;ScrollCacheMB=1;QueryBatchSize=$page" "$rows" 400
rc=$?
[ $rc -lt 124 ] || { echo "FAIL: scroll_static crashed or hung (status $rc)"; exit 1; }
[ $rc -eq 0 ] || exit $rc
# More page requests than the result has pages: pages left behind were asked for again.
requests=$(grep -c ' GET .*start=' "$work_dir/service.log")
if [ "$requests" -le $((rows / page)) ]; then
  echo "FAIL: $requests page requests for $((rows / page)) pages: nothing was asked for again"
  exit 1
fi
echo "ok: $requests page requests for $((rows / page)) pages"
