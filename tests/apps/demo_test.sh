#!/usr/bin/env bash
# The README's demo command in its short form, as a new user runs it, with prebuilt binaries and
# a private HOME and ODBC configuration: first run, second run (reuses everything), a password
# given on standard input, --stop, --remove. The password must never show up in the output, a
# log, an ini file or a command line.
#   demo_test.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
demo="$here/../../scripts/demo.sh"
driver="$(readlink -f "$1")"
kyvo="$(readlink -f "$2")"

t="$(mktemp -d "${TMPDIR:-/tmp}/zodbc-demo-test-XXXXXX")"
state="$t/state"
cleanup() {
  bash "$demo" --dir "$state" --stop >/dev/null 2>&1
  rm -rf "$t"
}
trap cleanup EXIT
export HOME="$t" ODBCSYSINI="$t" ODBCINSTINI=odbcinst.ini ODBCINI="$t/odbc.ini"
unset XDG_DATA_HOME

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
run_demo() { timeout 120 bash "$demo" --dir "$state" --port 0 --no-install --driver "$driver" --kyvo-local "$kyvo" "$@" 2>&1; }
# An ended process that its new parent has not reaped yet answers kill -0: not alive.
pid_alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 1
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}
no_secret_anywhere() {  # the password only in its own file
  local pw="$1" where="$2"
  printf '%s' "$out" | grep -qF -- "$pw" && fail "$where: the password is in the output"
  local hits
  hits="$(grep -rlF -- "$pw" "$t" 2>/dev/null | grep -vxF "$state/password")"
  [ -z "$hits" ] || fail "$where: the password is in $hits"
  local pid
  pid="$(cat "$state/kyvo-local.pid" 2>/dev/null)"
  if pid_alive "$pid" && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$pw"; then
    fail "$where: the password is on kyvo-local's command line"
  fi
}

# 1. First run: creates everything and prints query results from the sample schema.
out="$(run_demo)"
rc=$?
[ $rc -eq 0 ] || fail "first run exited with $rc"
for want in "| order_lines" "| 4500" "| North" "| SKU-00012" "| 101500" \
  "Connect from isql" "Connect from Python (pyodbc):" "--stop"; do
  printf '%s\n' "$out" | grep -qF -- "$want" || fail "first run: '$want' missing in the output"
done
printf '%s\n' "$out" | grep -q 'ERROR' && fail "first run: errors in the output"
[ -f "$state/password" ] || fail "no password file"
[ "$(stat -c %a "$state/password")" = 600 ] || fail "password file mode $(stat -c %a "$state/password")"
[ "$(stat -c %a "$state")" = 700 ] || fail "state directory mode $(stat -c %a "$state")"
pw="$(cat "$state/password")"
[ "${#pw}" -ge 20 ] || fail "generated password too short (${#pw})"
grep -q "^demo:pbkdf2-sha256\\$" "$state/users" || fail "users file does not hold a hash"
no_secret_anywhere "$pw" "first run"
grep -qi '^PWD' "$t/odbc.ini" && fail "the DSN holds a password"
odbcinst -q -s -h -n zodbc-demo >/dev/null 2>&1 || fail "user DSN zodbc-demo not registered"
# ODBCSYSINI is this test's own directory, so any user may write the driver list there.
odbcinst -q -d | grep -qxF "[ZODBC Demo]" || fail "driver not registered"
odbcinst -q -d -n "ZODBC Demo" | grep -qx 'Threading=0' || fail "driver registered without Threading=0"
pid1="$(cat "$state/kyvo-local.pid")"
port1="$(cat "$state/port")"
pid_alive "$pid1" || fail "kyvo-local is not running after the first run"
# What the printed instructions say works: isql with the DSN and the password file.
q="$(echo "SELECT count(*) FROM customers" | timeout 60 isql -b -d'|' zodbc-demo demo "$pw" 2>&1)"
printf '%s\n' "$q" | grep -qx '400' || fail "isql through the demo DSN: $q"
[ $failed -eq 0 ] || printf '%s\n' "--- first run ---" "$out"

# 2. Second run: everything reused, same service, one driver registration.
out="$(run_demo --no-queries)"
[ $? -eq 0 ] || fail "second run failed"
for want in "password: reusing" "sample database: reusing" "kyvo-local: already running (pid $pid1, port $port1)"; do
  printf '%s\n' "$out" | grep -qF -- "$want" || fail "second run: '$want' missing"
done
[ "$(cat "$state/password")" = "$pw" ] || fail "second run changed the password"
[ "$(odbcinst -q -d -n "ZODBC Demo" | grep -c '^UsageCount=1$')" = 1 ] || fail "driver usage count grew"
# An entry of an earlier demo, without Threading=0, is registered again with it.
odbcinst -u -d -n "ZODBC Demo" >/dev/null 2>&1
printf '[ZODBC Demo]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$t/old-driver.ini"
odbcinst -i -d -f "$t/old-driver.ini" >/dev/null 2>&1 || fail "could not register the earlier entry"
run_demo --no-queries >/dev/null || fail "run over an earlier registration failed"
odbcinst -q -d -n "ZODBC Demo" | grep -qx 'Threading=0' || fail "an earlier registration kept no Threading=0"
[ "$(odbcinst -q -d -n "ZODBC Demo" | grep -c '^UsageCount=1$')" = 1 ] || fail "driver usage count after re-registration"
[ "$(grep -c '^\[zodbc-demo\]' "$t/odbc.ini")" = 1 ] || fail "DSN section written twice"

# A second demo on the port of the running one is refused, and leaves the first one alone.
out="$(timeout 120 bash "$demo" --dir "$t/other" --port "$port1" --no-install --no-queries \
  --driver "$driver" --kyvo-local "$kyvo" 2>&1)"
[ $? -ne 0 ] && printf '%s\n' "$out" | grep -q "already in use" || fail "second demo on port $port1: $out"
bash "$demo" --dir "$t/other" --stop >/dev/null 2>&1
pid_alive "$pid1" || fail "the first demo's service died"

# 3. A password on the command line is refused; one on standard input replaces the old one.
out="$(run_demo --password=visible-secret)"
[ $? -ne 0 ] || fail "--password=VALUE accepted"
out="$(printf 'Chosen-pass-2024\n' | run_demo --password --no-queries)"
[ $? -eq 0 ] || fail "run with --password on stdin failed: $out"
[ "$(cat "$state/password")" = "Chosen-pass-2024" ] || fail "password from stdin not stored"
no_secret_anywhere "Chosen-pass-2024" "password from stdin"
printf '%s\n' "$out" | grep -qF "restarting kyvo-local: the users changed" || fail "service not restarted for the new password"
q="$(echo "SELECT 1" | timeout 60 isql -b zodbc-demo demo "$pw" 2>&1)"
printf '%s\n' "$q" | grep -q 'Could not SQLConnect' || fail "the old password still connects"
q="$(echo "SELECT count(*) FROM regions" | timeout 60 isql -b -d'|' zodbc-demo demo Chosen-pass-2024 2>&1)"
printf '%s\n' "$q" | grep -qx '8' || fail "the new password does not connect: $q"
out="$(printf 'short\n' | run_demo --password --no-queries)"
[ $? -ne 0 ] || fail "a 5-character password was accepted"
# isql, as the printed instructions run it, would take this password for its -d option.
out="$(printf -- '-dlooks-like-an-option\n' | run_demo --password --no-queries)"
[ $? -ne 0 ] || fail "a password starting with '-' was accepted"

# 4. --stop stops the service (twice is fine); --remove takes everything away.
pid2="$(cat "$state/kyvo-local.pid")"
out="$(bash "$demo" --dir "$state" --stop 2>&1)"
printf '%s\n' "$out" | grep -q "kyvo-local stopped" || fail "--stop: $out"
pid_alive "$pid2" && fail "kyvo-local still running after --stop"
out="$(bash "$demo" --dir "$state" --stop 2>&1)"
[ $? -eq 0 ] && printf '%s\n' "$out" | grep -q "not running" || fail "second --stop: $out"
[ -f "$state/sales.db" ] || fail "--stop removed the data"
out="$(bash "$demo" --dir "$state" --remove 2>&1)"
[ -e "$state" ] && fail "--remove left $state"
odbcinst -q -s -h -n zodbc-demo >/dev/null 2>&1 && fail "--remove left the DSN"
odbcinst -q -d 2>/dev/null | grep -qxF "[ZODBC Demo]" && fail "--remove left the driver"

[ $failed -eq 0 ] && echo "demo short form: ok"
exit $failed
