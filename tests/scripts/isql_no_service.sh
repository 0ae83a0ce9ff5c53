#!/usr/bin/env bash
# isql loads the driver through the Driver Manager and, with no service to reach, fails with a
# clear message instead of crashing.
set -u
driver="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/odbcinst.ini" <<INI
[ZODBC]
Driver=$driver
Setup=$driver
Threading=0
INI
cat >"$dir/odbc.ini" <<INI
[nowhere]
Driver=ZODBC
Host=127.0.0.1
Port=1
LogPath=$dir/zodbc.log
INI
export ODBCSYSINI="$dir" ODBCINSTINI=odbcinst.ini ODBCINI="$dir/odbc.ini" HOME="$dir"
out=$(echo "" | timeout 60 isql -v nowhere someone secret 2>&1)
rc=$?
echo "$out"
if [ $rc -ge 124 ]; then echo "isql crashed or hung (rc=$rc)"; exit 1; fi
echo "$out" | grep -q "\[ISQL\]ERROR: Could not SQLConnect" || { echo "no clear connect error"; exit 1; }
echo "$out" | grep -q "\[" || exit 1
exit 0
