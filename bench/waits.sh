#!/usr/bin/env bash
# Where an application waits on small things, this driver beside psqlODBC on a private
# PostgreSQL holding the same rows, in the same repetitions: a prepared one-row INSERT executed
# in a loop, pyodbc executemany with its defaults, SELECT 1 in a loop (also against the replay
# server, which takes kyvo-local's own time out), one HTTP exchange against kyvo-local and
# against the replay server, connect / SELECT 1 / disconnect cycles (with
# a DSN and with a DSN-less string, after 200 and after 3,000 cycles, and the client's CPU per
# cycle against the replay server), and pyodbc fetchall() with its defaults (SQLGetData per
# value). Writes the section "waits" of bench/RESULTS.md.
#
#   bash bench/waits.sh                 3 repetitions (ZBENCH_REPS=N for more)
#   ZBENCH_QUICK=1 bash bench/waits.sh  one repetition on fewer rows: checks the script works
#   ZBENCH_BEFORE_DRIVER=/path/libzodbc.so bash bench/waits.sh
#                                       also the connect cycles against the replay server with
#                                       another build's driver, beside this one's in every
#                                       repetition (the ratio of the two in one run)
#   ZBENCH_PROFILE=1 bash bench/waits.sh
#                                       also the instruction counts of one SQLGetData of an
#                                       integer under valgrind's callgrind (a RelWithDebInfo
#                                       build of the driver in build-bench-profile/), and of a
#                                       connect cycle with a DSN (this build's driver, and the
#                                       ZBENCH_BEFORE_DRIVER one when given)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_env.sh"
bench_env_begin waits
reps="${ZBENCH_REPS:-3}"
quick="${ZBENCH_QUICK:-0}"
profile="${ZBENCH_PROFILE:-0}"
before_driver="${ZBENCH_BEFORE_DRIVER:-}"
py=/usr/bin/python3

bench_build zodbc kyvo-local zbench-gen zbench-odbc zbench-replay zbench-exchange
bench_table
bench_users
bench_start_kyvo port
bench_start_replay replay_port "$port"
bench_start_pg pg_port

bench_odbc_env
cat >"$run_dir/odbcinst.ini" <<EOF
[ZODBC]
Driver=$build/src/libzodbc.so
[PG]
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
EOF
[ -z "$before_driver" ] ||
  printf '[ZODBC before]\nDriver=%s\n' "$before_driver" >>"$run_dir/odbcinst.ini"
{
  printf '[kyvo]\nDriver=ZODBC\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\nLogging=false\n\n' "$port"
  printf '[replay]\nDriver=ZODBC\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\nLogging=false\n\n' "$replay_port"
  printf '[pg]\nDriver=PG\nServername=127.0.0.1\nPort=%s\nDatabase=postgres\nUsername=bench\n\n' "$pg_port"
  [ -z "$before_driver" ] ||
    printf '[replay_before]\nDriver=ZODBC before\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\nLogging=false\n\n' "$replay_port"
} >"$run_dir/odbc.ini"
conn() {
  case "$1" in
    pg) echo "DSN=pg" ;;
    replay_nodsn) echo "Driver=$build/src/libzodbc.so;ServerName=127.0.0.1;ServerPort=$replay_port;UseSSL=false;Logging=false;UID=$user;PWD=$password" ;;
    replay_before_nodsn) echo "Driver=$before_driver;ServerName=127.0.0.1;ServerPort=$replay_port;UseSSL=false;Logging=false;UID=$user;PWD=$password" ;;
    *) echo "DSN=$1;UID=$user;PWD=$password" ;;
  esac
}
table_of() { if [ "$1" = pg ]; then echo ins_rows; else echo scratch.ins_rows; fi; }

results="$work/waits.txt"
: >"$results"
inserts=5000
big=$rows_total
many=3000
[ "$quick" = 1 ] && { reps=1; inserts=1000; big=100000; many=1000; }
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
{
  echo "meta commit=$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet -- src 2>/dev/null || echo '+') reps=$reps inserts=$inserts big=$big many=$many cores=$(nproc)"
  [ -z "$before_driver" ] || echo "meta before=$before_driver"
  echo "meta psqlodbc=$(dpkg-query -W -f='${Version}' odbc-postgresql 2>/dev/null) postgresql=$(dpkg-query -W -f='${Version}' postgresql 2>/dev/null) pyodbc=$("$py" -c 'import pyodbc; print(pyodbc.version)') unixodbc=$(odbcinst --version 2>/dev/null | awk '{print $2}')"
} >>"$results"

# The replay server records its answers once.
"$bin/zbench-odbc" latency "$(conn replay)" 20 >/dev/null
"$bin/zbench-odbc" connect "$(conn replay)" 5 >/dev/null
"$bin/zbench-odbc" connect "$(conn replay_nodsn)" 5 >/dev/null
cycle_dsns="replay replay_nodsn"
if [ -n "$before_driver" ]; then
  cycle_dsns="replay_before replay replay_before_nodsn replay_nodsn"
  "$bin/zbench-odbc" connect "$(conn replay_before)" 5 >/dev/null
  "$bin/zbench-odbc" connect "$(conn replay_before_nodsn)" 5 >/dev/null
fi

for rep in $(seq 1 "$reps"); do
  echo "== repetition $rep of $reps"
  for d in kyvo pg; do
    record rep="$rep" kind=insert1 dsn=$d -- \
      "$bin/zbench-odbc" insert "$(conn $d)" "$inserts" 1 "$(table_of $d)"
    record rep="$rep" kind=executemany dsn=$d -- \
      "$py" "$root/bench/bench_pyodbc.py" "$(conn $d)" "$(table_of $d)" executemany "$inserts"
  done
  for d in kyvo replay pg; do
    record rep="$rep" kind=select1 dsn=$d -- "$bin/zbench-odbc" latency "$(conn $d)" 1000
  done
  # One exchange through the driver's transport (a GET of an unknown resource, answered 404
  # without a session), against kyvo-local and against the replay server's recorded answer.
  for d in kyvo replay; do
    p="$port"; [ "$d" = replay ] && p="$replay_port"
    record rep="$rep" kind=exchange dsn=$d -- bash -c \
      "'$bin/zbench-exchange' 3000 $p | awk '\$1 == \"service\" { print \"median_us=\" \$2 }'"
  done
  for d in kyvo pg; do
    record rep="$rep" kind=cycle dsn=$d -- "$bin/zbench-odbc" connect "$(conn $d)" 200
  done
  for d in $cycle_dsns; do
    record rep="$rep" kind=cycle dsn=$d cycles=200 -- "$bin/zbench-odbc" connect "$(conn $d)" 200
    record rep="$rep" kind=cycle dsn=$d cycles=$many -- \
      "$bin/zbench-odbc" connect "$(conn $d)" "$many"
  done
  for d in kyvo pg; do
    record rep="$rep" kind=fetchall dsn=$d -- \
      "$py" "$root/bench/bench_pyodbc.py" "$(conn $d)" "SELECT * FROM bench_rows LIMIT $big" fetchall
  done
done

if [ "$profile" = 1 ]; then
  # Instructions do not move with the machine's load; a build with line tables lets callgrind
  # tell the driver's SQLGetData from the work it calls.
  pbuild="$root/build-bench-profile"
  cmake -S "$root" -B "$pbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    >"$pbuild.configure.log" 2>&1 || { cat "$pbuild.configure.log"; exit 1; }
  cmake --build "$pbuild" -j "${ZBENCH_JOBS:-$(nproc)}" --target zodbc >"$pbuild.build.log" 2>&1 ||
    { tail -50 "$pbuild.build.log"; exit 1; }
  printf '[ZODBC profile]\nDriver=%s\n' "$pbuild/src/libzodbc.so" >>"$run_dir/odbcinst.ini"
  printf '[replay_profile]\nDriver=ZODBC profile\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\nLogging=false\n\n' \
    "$replay_port" >>"$run_dir/odbc.ini"
  sql="SELECT i32 FROM bench_rows LIMIT 20000"
  "$bin/zbench-odbc" getdata "DSN=replay_profile;UID=$user;PWD=$password" "$sql" >/dev/null
  valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$run_dir/getdata.cg" \
    "$bin/zbench-odbc" getdata "DSN=replay_profile;UID=$user;PWD=$password" "$sql" \
    >/dev/null 2>"$run_dir/valgrind.err" || { cat "$run_dir/valgrind.err"; exit 1; }
  callgrind_annotate --inclusive=yes --threshold=100 "$run_dir/getdata.cg" >"$run_dir/getdata.inc"
  "$py" "$root/bench/waits.py" profile "$run_dir/getdata.inc" "$run_dir/getdata.cg" \
    "$pbuild/src/libzodbc.so" 20000 >>"$results"
  # The PROGRAM TOTALS of a connect cycle: instructions, not the machine's load.
  connect_cycles=300
  for variant in before after; do
    d=replay
    [ "$variant" = before ] && { [ -n "$before_driver" ] || continue; d=replay_before; }
    valgrind --tool=callgrind --callgrind-out-file="$run_dir/connect-$variant.cg" \
      "$bin/zbench-odbc" connect "$(conn $d)" "$connect_cycles" \
      >/dev/null 2>"$run_dir/valgrind.err" || { cat "$run_dir/valgrind.err"; exit 1; }
    callgrind_annotate --inclusive=yes --threshold=100 "$run_dir/connect-$variant.cg" \
      >"$run_dir/connect-$variant.inc"
    "$py" "$root/bench/waits.py" connect_profile "$run_dir/connect-$variant.inc" \
      "$connect_cycles" "$variant" >>"$results"
  done
fi

"$py" "$root/bench/waits.py" report "$results" | \
  "$py" "$root/bench/md_section.py" "$root/bench/RESULTS.md" waits bench/waits.sh
echo "== wrote the waits section of bench/RESULTS.md"
