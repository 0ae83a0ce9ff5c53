#!/usr/bin/env bash
# Sourced by the client tests (isql, pyodbc, Perl DBI): a private kyvo-local on a free loopback
# port and private unixODBC ini files. ODBCSYSINI, ODBCINSTINI, ODBCINI and HOME all point
# into $work_dir, so the machine's own ini files are never read or written.
#
#   kyvo_env_begin NAME
#       creates $work_dir; on exit the service is stopped (by its own pid) and the directory
#       removed, unless ZODBC_KEEP_TEST_DIR=1
#   kyvo_env_password PREFIX
#       prints a password drawn from /dev/urandom
#   kyvo_env_start KYVO_LOCAL_BIN SCHEMA DB_FILE USER PASSWORD
#       starts kyvo-local serving DB_FILE as SCHEMA to USER; sets kyvo_pid and kyvo_port
#   kyvo_env_odbc DRIVER_SO DSN [KEY=VALUE ...]
#       driver "ZODBC" in odbcinst.ini, DSN with ServerName, ServerPort, UseSSL=false and the
#       given keys in odbc.ini; exports the ini variables and kyvo_port

kyvo_pid=""
kyvo_port=""

kyvo_env_cleanup() {
  if [ -n "$kyvo_pid" ]; then
    kill "$kyvo_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$kyvo_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$kyvo_pid" 2>/dev/null || true  # usually gone already; a set -e caller must go on
  fi
  if [ "${ZODBC_KEEP_TEST_DIR:-0}" = 1 ]; then
    echo "kept $work_dir"
  else
    rm -rf "$work_dir"
  fi
}

kyvo_env_begin() {
  work_dir="$(mktemp -d "${TMPDIR:-/tmp}/zodbc-$1-XXXXXX")"
  trap kyvo_env_cleanup EXIT
}

kyvo_env_password() {
  echo "$1-$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')"
}

kyvo_env_start() {
  local bin="$1" schema="$2" db="$3" user="$4" password="$5"
  (umask 077 && printf '%s:%s\n' "$user" "$password" >"$work_dir/users")
  "$bin" --host 127.0.0.1 --port 0 --users-file "$work_dir/users" \
    --schema "$schema=$db" --log "$work_dir/service.log" >"$work_dir/service.out" 2>&1 &
  kyvo_pid=$!
  kyvo_port=""
  for _ in $(seq 1 200); do
    kyvo_port=$(sed -n 's|^kyvo-local listening on http://127\.0\.0\.1:\([0-9]*\)$|\1|p' \
      "$work_dir/service.out" | head -n1)
    [ -n "$kyvo_port" ] && break
    kill -0 "$kyvo_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$kyvo_port" ]; then
    echo "kyvo-local did not start:"
    cat "$work_dir/service.out"
    exit 1
  fi
}

kyvo_env_odbc() {
  local driver="$1" dsn="$2"
  shift 2
  cat >"$work_dir/odbcinst.ini" <<INI
[ZODBC]
Description=zodbc under test
Driver=$driver
Setup=$driver
Threading=0
INI
  {
    printf '[%s]\nDriver=ZODBC\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\n' \
      "$dsn" "$kyvo_port"
    for key in "$@"; do printf '%s\n' "$key"; done
  } >"$work_dir/odbc.ini"
  export ODBCSYSINI="$work_dir" ODBCINSTINI=odbcinst.ini ODBCINI="$work_dir/odbc.ini"
  export HOME="$work_dir" kyvo_port
}
