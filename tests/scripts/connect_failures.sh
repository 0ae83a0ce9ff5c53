#!/usr/bin/env bash
# Connect failures as users meet them through isql and pyodbc: for each case of the table, the
# first record (the only one pyodbc shows) carries the SQLSTATE, the cause and what to check.
# kyvo-local runs twice, over plain HTTP and over HTTPS with a self-signed certificate made here.
#   connect_failures.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/pyodbc_isql_service.sh" "$1" "$2" "$here/pyodbc_isql_seed.sql"
http_port="$kyvo_port"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost" -keyout "$work_dir/key.pem" -out "$work_dir/cert.pem" \
  >/dev/null 2>&1 || { echo "FAIL: openssl could not make a certificate"; exit 1; }
"$2" --host 127.0.0.1 --port 0 --users-file "$work_dir/users" --schema "main=$db_file" \
  --tls-cert "$work_dir/cert.pem" --tls-key "$work_dir/key.pem" >"$work_dir/tls.out" 2>&1 &
tls_pid=$!
https_port=""
for _ in $(seq 1 200); do
  https_port=$(sed -n 's|^kyvo-local listening on https://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$work_dir/tls.out")
  [ -n "$https_port" ] && break
  sleep 0.05
done
trap 'kill "$tls_pid" 2>/dev/null; kyvo_env_cleanup' EXIT
[ -n "$https_port" ] || { echo "FAIL: kyvo-local over HTTPS did not start"; cat "$work_dir/tls.out"; exit 1; }

base="DRIVER={ZODBC};UID=$kyvo_user;PWD=$kyvo_password;LogPath=$work_dir/zodbc.log"
http="ServerName=127.0.0.1;ServerPort=$http_port"
https_local="ServerName=localhost;ServerPort=$https_port;UseSSL=true"
# name | keys after the base string | SQLSTATE | text the first record must hold (each ';'-free
# fragment separated by '~')
cases=(
  "refused|ServerName=127.0.0.1;ServerPort=1;UseSSL=false|08S01|Nothing accepted the connection at 127.0.0.1:1~libcurl error 7~ServerPort"
  "proxy down|$http;UseSSL=false;ProxyHost=127.0.0.1;ProxyPort=1;ProxyType=http|08S01|at the proxy 127.0.0.1:1~ProxyHost"
  "HTTPS against HTTP|$http;UseSSL=true|08S01|wrong version number~libcurl error 35~UseSSL=false"
  "HTTP against HTTPS|ServerName=127.0.0.1;ServerPort=$https_port;UseSSL=false|08S01|Empty reply from server~libcurl error 52~UseSSL=true"
  "self-signed certificate|$https_local|08S01|self-signed certificate~libcurl error 60~SSLCAFile"
  "name not in the certificate|ServerName=127.0.0.1;ServerPort=$https_port;UseSSL=true;SSLCAFile=$work_dir/cert.pem|08S01|no alternative certificate subject name matches~ServerName"
  "CA file missing|$https_local;SSLCAFile=$work_dir/missing.pem|08S01|$work_dir/missing.pem~libcurl error 77~SSLCAFile"
  "wrong password|$http;UseSSL=false;PWD=not-the-password|28000|refused the credentials of user \"$kyvo_user\"~PWD"
  "trusted private CA|$https_local;SSLCAFile=$work_dir/cert.pem||"
)

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
for row in "${cases[@]}"; do
  IFS='|' read -r name keys state fragments <<<"$row"
  cs="$base;$keys"
  # isql -k connects with SQLDriverConnect; -v prints every record, the first one first.
  out="$(echo "SELECT count(*) FROM people" | timeout 60 isql -b -v -k "$cs" 2>&1)"
  rc=$?
  [ $rc -lt 124 ] || fail "$name: isql crashed or hung (status $rc)"
  first="$(printf '%s\n' "$out" | grep -m1 '^\[[0-9A-Z]\{5\}\]')"
  py="$(timeout 60 /usr/bin/python3 -c '
import sys, pyodbc
try:
    pyodbc.connect(sys.argv[1], timeout=10).execute("SELECT count(*) FROM people").fetchone()
    print("connected")
except pyodbc.Error as e:
    print("%s %s" % (e.args[0], e.args[1] if len(e.args) > 1 else ""))
' "$cs" 2>&1)"
  if [ -z "$state" ]; then
    [ -z "$first" ] || fail "$name: isql: $first"
    [ "$py" = connected ] || fail "$name: pyodbc: $py"
    continue
  fi
  case "$first" in "[$state]"*) ;; *) fail "$name: isql's first record is not $state: $first" ;; esac
  case "$py" in "$state "*) ;; *) fail "$name: pyodbc raised another state than $state: $py" ;; esac
  IFS='~' read -r -a wanted <<<"$fragments"
  for w in "${wanted[@]}"; do
    case "$first" in *"$w"*) ;; *) fail "$name: isql's first record lacks '$w': $first" ;; esac
    case "$py" in *"$w"*) ;; *) fail "$name: pyodbc's message lacks '$w': $py" ;; esac
  done
  case "$py" in *"$kyvo_password"*) fail "$name: the password is in pyodbc's message" ;; esac
done
if grep -qF -- "$kyvo_password" "$work_dir/zodbc.log" 2>/dev/null; then
  fail "the password appears in the driver log"
fi
[ $failed -eq 0 ] && echo "connect failures: the first record names the cause in ${#cases[@]} cases"
exit $failed
