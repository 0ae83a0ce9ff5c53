#!/usr/bin/env bash
# kyvo-local and its port, as the demo relies on: a second service on a port already in use
# exits with status 1 instead of sharing it (shared, the kernel would split the connections
# between the two), and a service restarted on the port it just left binds again.
#   kyvo_port_test.sh KYVO_LOCAL_BIN
set -u
kyvo="$1"
t="$(mktemp -d "${TMPDIR:-/tmp}/zodbc-port-test-XXXXXX")"
pid1=""
cleanup() {
  [ -n "$pid1" ] && kill "$pid1" 2>/dev/null
  rm -rf "$t"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
(umask 077 && printf 'porter:%s\n' "p-$(head -c 9 /dev/urandom | base64)" >"$t/users")

start() {  # start PORT OUTFILE: runs kyvo-local in the background, sets pid1 and port
  "$kyvo" --port "$1" --users-file "$t/users" >"$2" 2>&1 &
  pid1=$!
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's|^kyvo-local listening on http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$2")"
    [ -n "$port" ] && return 0
    kill -0 "$pid1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

start 0 "$t/first.out" || { cat "$t/first.out"; echo "FAIL: kyvo-local did not start"; exit 1; }
first_port="$port"
# A request leaves a connection behind in TIME_WAIT once the service stops.
curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$first_port/connect/v1/nothing" ||
  fail "no answer from the first service"

timeout 10 "$kyvo" --port "$first_port" --users-file "$t/users" >"$t/second.out" 2>&1
rc=$?
[ $rc -eq 1 ] || fail "a second kyvo-local on port $first_port exited with $rc, expected 1: $(cat "$t/second.out")"
grep -q 'cannot bind' "$t/second.out" || fail "no bind error from the second service: $(cat "$t/second.out")"
kill -0 "$pid1" 2>/dev/null || fail "the first service died"

kill "$pid1"
wait "$pid1" 2>/dev/null
pid1=""
start "$first_port" "$t/again.out" || fail "restart on port $first_port failed: $(cat "$t/again.out")"

[ $failed -eq 0 ] && echo "kyvo-local port handling: ok"
exit $failed
