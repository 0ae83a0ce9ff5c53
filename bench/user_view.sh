#!/usr/bin/env bash
# What a user gets: this driver with no keys set and with logging off, beside the same driver
# built from a baseline commit ("before"), psqlODBC on a private PostgreSQL holding the same
# rows (reading the whole result at once, its default, and in pages of 10,000 rows), the SQLite
# ODBC driver on the benchmark file, all through the same two applications: pyodbc fetchall()
# (SQLFetch row by row, SQLGetData per column) and zbench-odbc's bound fetch (row array 1000).
# Then SELECT 1 beside psqlODBC. Writes the section between the user-view markers of
# bench/RESULTS.md. The driver against the replay server, beside libcurl plus the page reader
# on the same answers, is bench/driver_cost.sh's.
#
#   ZBENCH_BASELINE=COMMIT bash bench/user_view.sh   (default baseline: d19b85d)
#   ZBENCH_REPS=3 (default), ZBENCH_QUICK=1 (one repetition on 100,000 rows)
#
# Runs without a log key write the driver's default log file; each such run is given a
# private /tmp (a mount namespace: needs root) so that no shared file is written or read.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_env.sh"
bench_env_begin user-view
baseline="${ZBENCH_BASELINE:-d19b85d}"
base_dir="$root/build-bench-baseline"
reps="${ZBENCH_REPS:-3}"
quick="${ZBENCH_QUICK:-0}"
jobs="${ZBENCH_JOBS:-6}"
py=/usr/bin/python3

ZBENCH_JOBS="$jobs" bench_build zodbc kyvo-local zbench-gen zbench-odbc
base_commit="$(git -C "$root" rev-parse --short "$baseline")"
if [ ! -f "$base_dir/$base_commit.built" ]; then
  echo "== build of the baseline $base_commit in $base_dir"
  rm -rf "$base_dir" && mkdir -p "$base_dir/src"
  git -C "$root" archive "$base_commit" | tar -x -C "$base_dir/src"
  cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$base_dir/configure.log" 2>&1 || { cat "$base_dir/configure.log"; exit 1; }
  cmake --build "$base_dir/build" -j "$jobs" --target zodbc kyvo-local >"$base_dir/build.log" 2>&1 ||
    { tail -50 "$base_dir/build.log"; exit 1; }
  touch "$base_dir/$base_commit.built"
fi
bench_table

private_tmp="$run_dir/tmp"
mkdir -p "$private_tmp"
bench_users
bench_start_kyvo port
bench_start_kyvo base_port "$base_dir/build/service/kyvo-local"
bench_start_pg pg_port

bench_odbc_env
cat >"$run_dir/odbcinst.ini" <<EOF
[After]
Driver=$build/src/libzodbc.so
[Before]
Driver=$base_dir/build/src/libzodbc.so
[PG]
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
[SQ]
Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
EOF
dsn() {  # name driver port extra-lines...
  local name="$1" driver="$2" p="$3"
  shift 3
  printf '[%s]\nDriver=%s\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\n' "$name" "$driver" "$p"
  for line in "$@"; do echo "$line"; done
  echo
}
{
  dsn after_default After "$port"
  dsn after_off After "$port" Logging=false
  dsn before_default Before "$base_port"
  dsn before_off Before "$base_port" Logging=false
  printf '[pg_default]\nDriver=PG\nServername=127.0.0.1\nPort=%s\nDatabase=postgres\nUsername=bench\n\n' "$pg_port"
  printf '[pg_paged]\nDriver=PG\nServername=127.0.0.1\nPort=%s\nDatabase=postgres\nUsername=bench\nUseDeclareFetch=1\nFetch=10000\n\n' "$pg_port"
  printf '[sqlite]\nDriver=SQ\nDatabase=%s\n\n' "$db"
} >"$run_dir/odbc.ini"

results="$work/user-view.txt"
: >"$results"
big=$rows_total
trace_rows=100000  # the baseline's default (TRACE) writes about 6 kB of log per row
[ "$quick" = 1 ] && { reps=1; big=100000; trace_rows=20000; }
sql_for() { if [ "$1" -ge "$rows_total" ]; then echo "SELECT * FROM bench_rows"; else echo "SELECT * FROM bench_rows LIMIT $1"; fi; }
conn() { case "$1" in pg_* | sqlite) echo "DSN=$1" ;; *) echo "DSN=$1;UID=$user;PWD=$password" ;; esac; }
# A run with no log key, in a private /tmp: prints the log's size after it.
private() {
  rm -rf "${private_tmp:?}"/*
  unshare -m sh -c 'mount --bind "$0" /tmp && exec "$@"' "$private_tmp" "$@"
  echo " log_bytes=$(stat -c %s "$private_tmp/zodbc.log" 2>/dev/null || echo 0)"
}
record() {  # tags... -- command...
  local tags=()
  while [ "$1" != "--" ]; do tags+=("$1"); shift; done
  shift
  local out
  if ! out="$("$@" 2>"$run_dir/err" | tr '\n' ' ')"; then
    echo "FAILED: ${tags[*]}" >&2; cat "$run_dir/err" >&2; exit 1
  fi
  echo "${tags[*]} $out" >>"$results"
  echo "  ${tags[*]} $out" | cut -c1-150
}
fetch() {  # rep app dsn rows
  local sql runner=()
  sql="$(sql_for "$4")"
  case "$3" in *_default) runner=(private) ;; esac
  if [ "$2" = pyodbc ]; then
    record rep="$1" kind=fetch app=pyodbc dsn="$3" limit="$4" -- \
      "${runner[@]}" "$py" "$root/bench/bench_pyodbc.py" "$(conn "$3")" "$sql" fetchall
  else
    record rep="$1" kind=fetch app=bound dsn="$3" limit="$4" -- \
      "${runner[@]}" "$bin/zbench-odbc" fetch "$(conn "$3")" "$sql" 1000
  fi
}

{
  echo "meta baseline=$base_commit commit=$(git -C "$root" rev-parse --short HEAD) reps=$reps big=$big trace_rows=$trace_rows"
  echo "meta psqlodbc=$(dpkg-query -W -f='${Version}' odbc-postgresql 2>/dev/null) postgresql=$(dpkg-query -W -f='${Version}' postgresql 2>/dev/null) pyodbc=$("$py" -c 'import pyodbc; print(pyodbc.version)') sqliteodbc=$(dpkg-query -W -f='${Version}' libsqliteodbc 2>/dev/null)"
} >>"$results"
for rep in $(seq 1 "$reps"); do
  echo "== repetition $rep of $reps"
  for app in pyodbc bound; do
    for d in after_default after_off before_off pg_default pg_paged sqlite; do
      fetch "$rep" "$app" "$d" "$big"
    done
    fetch "$rep" "$app" before_default "$trace_rows"
    fetch "$rep" "$app" after_default "$trace_rows"
  done
  for d in after_default before_default after_off pg_default; do
    runner=()
    case "$d" in *_default) [ "$d" != pg_default ] && runner=(private) ;; esac
    record rep="$rep" kind=latency dsn="$d" -- "${runner[@]}" "$bin/zbench-odbc" latency "$(conn "$d")" 1000
  done
done
"$py" "$root/bench/user_view.py" "$results" "$root/bench/RESULTS.md"
echo "== wrote the user-view section of bench/RESULTS.md"
