#!/usr/bin/env bash
# Builds the driver, kyvo-local and the benchmark programs in Release (build-bench/), generates
# the benchmark table once (cached by a checksum of the generator), starts kyvo-local on a free
# port, runs every measurement with repetitions and writes bench/RESULTS.md and
# bench/rows_per_second.svg.
#
#   bash bench/run.sh                 the whole suite (about a quarter of an hour on 15 cores)
#   ZBENCH_REPS=5 bash bench/run.sh   more repetitions (default 3)
#   ZBENCH_QUICK=1 bash bench/run.sh  one repetition on 100,000 rows: checks the suite works
#
# Never part of the test run: the numbers depend on the machine and on what else runs on it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_env.sh"
bench_env_begin run
reps="${ZBENCH_REPS:-3}"
quick="${ZBENCH_QUICK:-0}"
peer_driver="${ZBENCH_PEER_DRIVER:-/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so}"

bench_build zodbc kyvo-local zbench-gen zbench-odbc zbench-floor
driver="$build/src/libzodbc.so"
bench_table
echo "== data: $db"
bench_users
bench_start_kyvo port
echo "== kyvo-local on port $port"

# A private ODBC configuration: the driver under test and the peer.
bench_odbc_env
cat >"$run_dir/odbcinst.ini" <<EOF
[ZBench KYVO]
Driver=$driver
UsageCount=1

[ZBench SQLite3]
Driver=$peer_driver
UsageCount=1
EOF
: >"$run_dir/odbc.ini"
log_file="$run_dir/zodbc.log"
add_dsn() {  # name batch logging level buffered
  cat >>"$run_dir/odbc.ini" <<EOF
[$1]
Driver=ZBench KYVO
ServerName=127.0.0.1
ServerPort=$port
UseSSL=false
LogPath=$log_file
Logging=$3
LogLevel=$4
BufferLogWrites=$5
QueryBatchSize=$2

EOF
}
for qbs in 200 1000 5000 10000 20000 50000; do
  add_dsn "kyvo_${qbs}_off" "$qbs" false ERROR false
  add_dsn "kyvo_${qbs}_error" "$qbs" true ERROR false
  add_dsn "kyvo_${qbs}_trace" "$qbs" true TRACE false
  add_dsn "kyvo_${qbs}_tracebuf" "$qbs" true TRACE true
done
have_peer=0
if [ -f "$peer_driver" ]; then
  have_peer=1
  cat >>"$run_dir/odbc.ini" <<EOF
[peer]
Driver=ZBench SQLite3
Database=$db

EOF
fi

results="$work/results.txt"
: >"$results"
all_sql="SELECT * FROM bench_rows"
limit_sql() { echo "SELECT * FROM bench_rows LIMIT $1"; }
big_rows=$rows_total   # full table
small_rows=200000      # QueryBatchSize 200: 1,000 page requests
trace_rows=100000      # TRACE writes about 50 lines per row
if [ "$quick" = 1 ]; then
  reps=1
  big_rows=100000
  small_rows=100000
  trace_rows=20000
fi
sql_for() { if [ "$1" -ge "$rows_total" ]; then echo "$all_sql"; else limit_sql "$1"; fi; }

record() {  # tags... -- command...
  local tags=()
  while [ "$1" != "--" ]; do tags+=("$1"); shift; done
  shift
  local out
  if ! out="$("$@" 2>"$run_dir/err")"; then
    echo "FAILED: ${tags[*]}" >&2
    cat "$run_dir/err" >&2
    exit 1
  fi
  echo "${tags[*]} $out" >>"$results"
  echo "  ${tags[*]} $out" | cut -c1-160
}

conn() { echo "DSN=$1;UID=$user;PWD=$password"; }

driver_fetch() {  # rep rows batch array log
  local sql
  sql="$(sql_for "$2")"
  rm -f "$log_file"
  record kind=fetch impl=driver rep="$1" limit="$2" qbs="$3" as="$4" log="$5" -- \
    "$bin/zbench-odbc" fetch "$(conn "kyvo_${3}_$5")" "$sql" "$4"
  if [ -f "$log_file" ]; then
    echo "kind=logsize rep=$1 limit=$2 qbs=$3 as=$4 log=$5 bytes=$(stat -c %s "$log_file")" \
      >>"$results"
    rm -f "$log_file"
  fi
}

floor_fetch() {  # rep rows batch parse|transfer
  record kind=fetch impl="floor_$4" rep="$1" limit="$2" qbs="$3" as=0 log=off -- \
    "$bin/zbench-floor" "$port" "$user" "$password" fetch "$(sql_for "$2")" "$3" "$4"
}

uname_line="$(uname -srm)"
cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs || true)"
{
  echo "meta machine=$(hostname | tr ' ' _) cores=$(nproc) reps=$reps quick=$quick"
  echo "meta_text cpu=$cpu"
  echo "meta_text kernel=$uname_line"
  echo "meta_text mem=$(free -g | awk '/Mem:/{print $2}') GiB"
  echo "meta_text libcurl=$(curl-config --version 2>/dev/null || echo '?')"
  echo "meta_text jsoncpp=$(pkg-config --modversion jsoncpp)"
  echo "meta_text unixodbc=$(odbcinst --version 2>/dev/null | awk '{print $2}')"
  echo "meta_text peer=$(dpkg-query -W -f='${Package} ${Version}' libsqliteodbc 2>/dev/null || echo none)"
  echo "meta_text commit=$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet -- src 2>/dev/null || echo ' (with uncommitted changes in src)')"
  echo "meta rows_total=$rows_total big_rows=$big_rows small_rows=$small_rows trace_rows=$trace_rows"
} >>"$results"

start_time=$(date +%s)
for rep in $(seq 1 "$reps"); do
  echo "== repetition $rep of $reps"
  # 1 and 2. At every page size of the chart: the protocol floor, the transfer alone and the
  # driver side by side (a ratio is taken between runs seconds apart, not minutes).
  for qbs in 200 1000 5000 10000 20000 50000; do
    rows=$big_rows
    [ "$qbs" = 200 ] && rows=$small_rows
    floor_fetch "$rep" "$rows" "$qbs" parse
    driver_fetch "$rep" "$rows" "$qbs" 1000 off
    floor_fetch "$rep" "$rows" "$qbs" transfer
    case "$qbs" in
      200 | 10000 | 50000) driver_fetch "$rep" "$rows" "$qbs" 1 off ;;
    esac
    # ERROR tests the level once per message and formats nothing; two page sizes show it.
    case "$qbs" in
      200 | 10000)
        driver_fetch "$rep" "$rows" "$qbs" 1 error
        driver_fetch "$rep" "$rows" "$qbs" 1000 error
        ;;
    esac
  done
  # What the default log level costs, on fewer rows (TRACE writes about 50 lines per row).
  for as in 1 1000; do
    driver_fetch "$rep" "$trace_rows" 10000 "$as" off
    driver_fetch "$rep" "$trace_rows" 10000 "$as" trace
    driver_fetch "$rep" "$trace_rows" 10000 "$as" tracebuf
  done
  # 3. The peer on the same file.
  if [ "$have_peer" = 1 ]; then
    for as in 1 1000; do
      record kind=fetch impl=peer rep="$rep" limit="$big_rows" qbs=0 as="$as" log=off -- \
        "$bin/zbench-odbc" fetch "DSN=peer" "$(sql_for "$big_rows")" "$as"
    done
  fi
  # 5. Small-statement latency against the same exchanges made with libcurl.
  record kind=latency impl=driver rep="$rep" -- "$bin/zbench-odbc" latency "$(conn kyvo_200_off)" 1000
  record kind=latency impl=floor5 rep="$rep" -- \
    "$bin/zbench-floor" "$port" "$user" "$password" latency 1000 5
  record kind=latency impl=floor3 rep="$rep" -- \
    "$bin/zbench-floor" "$port" "$user" "$password" latency 1000 3
  # 6. Inserts: parameter arrays of 1,000 sets against one row per execution.
  record kind=insert impl=arrays rep="$rep" -- \
    "$bin/zbench-odbc" insert "$(conn kyvo_200_off)" 100000 1000 scratch.ins_rows
  single_rows=10000
  [ "$quick" = 1 ] && single_rows=2000
  record kind=insert impl=single rep="$rep" -- \
    "$bin/zbench-odbc" insert "$(conn kyvo_200_off)" "$single_rows" 1 scratch.ins_rows
done
echo "meta elapsed_s=$(($(date +%s) - start_time))" >>"$results"

python3 "$root/bench/report.py" "$results" "$root/bench/RESULTS.md" "$root/bench/rows_per_second.svg"
echo "== wrote bench/RESULTS.md and bench/rows_per_second.svg"
