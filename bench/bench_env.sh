#!/usr/bin/env bash
# Sourced by the benchmark scripts (run.sh, user_view.sh, threads.sh, waits.sh): the Release
# build, the benchmark table, and the servers they measure against, started on free loopback
# ports and stopped (by their own process ids) when the script exits.
#
#   bench_env_begin NAME          sets root, build, bin, work (the build's bench-work/) and
#                                 run_dir (a private directory under work/, removed on exit)
#   bench_build TARGET...         configures build-bench/ in Release and builds the targets
#   bench_table                   the 1,000,000-row benchmark file, generated once (cached by
#                                 a checksum of the generator): sets db and rows_total
#   bench_users                   a users file for the user "bench" with a fresh password:
#                                 sets user and password
#   bench_start_kyvo VAR [BIN]    starts kyvo-local (this build's, or BIN) serving the table as
#                                 schema "bench" and an in-memory schema "scratch"; sets VAR to
#                                 its port
#   bench_start_replay VAR PORT   starts the replay server in front of the service on PORT;
#                                 sets VAR to its port
#   bench_start_pg VAR            a private PostgreSQL holding the same rows (bench/pg_peer.sh);
#                                 sets VAR to its port
#   bench_odbc_env                points ODBCSYSINI, ODBCINSTINI, ODBCINI and HOME into run_dir,
#                                 so that no ini file of the machine is read or written
#
# Never part of the test run: the numbers depend on the machine and on what else runs on it.

bench_pids=()
bench_pg_dir=""

bench_env_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$bench_pg_dir" ]; then bash "$root/bench/pg_peer.sh" stop "$bench_pg_dir" || true; fi
  [ -n "${run_dir:-}" ] && rm -rf "$run_dir"
}

bench_env_begin() {
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="${ZBENCH_BUILD_DIR:-$root/build-bench}"
  bin="$build/bench"
  work="$build/bench-work"
  mkdir -p "$work"
  # Under work/, not /tmp: runs given a private /tmp (user_view.sh) must still see it.
  run_dir="$(mktemp -d "$work/$1-XXXXXX")"
  trap bench_env_cleanup EXIT
}

bench_build() {
  local jobs="${ZBENCH_JOBS:-$(nproc)}"
  bash "$root/scripts/install-deps.sh" build bench
  echo "== build (Release) in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZODBC_BUILD_BENCH=ON \
    -DBUILD_TESTING=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j "$jobs" --target "$@" >"$build.build.log" 2>&1 ||
    { tail -50 "$build.build.log"; exit 1; }
}

bench_table() {
  rows_total=1000000
  local sum
  sum="$(sha256sum <"$root/bench/gen_table.cpp" | cut -c1-16)"
  db="$work/bench-$sum-$rows_total.db"
  if [ ! -f "$db" ]; then
    echo "== generating $rows_total rows into $db" >&2
    rm -f "$work"/bench-*.db "$work"/bench-*.db-wal "$work"/bench-*.db-shm
    "$bin/zbench-gen" "$db.tmp" "$rows_total" >/dev/null
    mv "$db.tmp" "$db"
  fi
}

bench_users() {
  user=bench
  password="bench-$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')"
  (umask 077 && printf '%s:%s\n' "$user" "$password" >"$run_dir/users")
}

# Waits for the line a server prints once it listens; prints the port at its end.
bench_wait_port() {  # file prefix pid
  local line
  for _ in $(seq 1 200); do
    line="$(head -n1 "$1" 2>/dev/null || true)"
    if [[ "$line" == "$2"* ]]; then
      echo "${line##*:}"
      return 0
    fi
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  echo "did not start: $1" >&2
  cat "${1%.out}.err" >&2 2>/dev/null || true
  return 1
}

# ZBENCH_KYVO_ARGS: further options of every kyvo-local started (--no-release-header, for the
# driver's releases as DELETEs of their own beside the same build).
bench_start_kyvo() {  # VAR [BIN]
  local kyvo="${2:-$build/service/kyvo-local}" name="kyvo-${#bench_pids[@]}" got
  local -a more=()
  read -r -a more <<<"${ZBENCH_KYVO_ARGS:-}"
  "$kyvo" --host 127.0.0.1 --port 0 --users-file "$run_dir/users" --schema "bench=$db" \
    --schema scratch=:memory: "${more[@]}" >"$run_dir/$name.out" 2>"$run_dir/$name.err" &
  bench_pids+=($!)
  got="$(bench_wait_port "$run_dir/$name.out" "kyvo-local listening on http://127.0.0.1:" $!)" ||
    exit 1
  printf -v "$1" '%s' "$got"
}

bench_start_replay() {  # VAR UPSTREAM_PORT
  local name="replay-${#bench_pids[@]}" got
  "$bin/zbench-replay" "$2" >"$run_dir/$name.out" 2>"$run_dir/$name.err" &
  bench_pids+=($!)
  got="$(bench_wait_port "$run_dir/$name.out" "zbench-replay listening on 127.0.0.1:" $!)" ||
    exit 1
  printf -v "$1" '%s' "$got"
}

bench_start_pg() {  # VAR
  local got attempt
  bench_pg_dir="$work/pg"
  # A port the kernel calls free just now; another process may take it first: a few tries.
  for attempt in 1 2 3; do
    got="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    bash "$root/bench/pg_peer.sh" start "$bench_pg_dir" "$got" "$db" >&2 && break
    [ "$attempt" = 3 ] && exit 1
  done
  printf -v "$1" '%s' "$got"
}

bench_odbc_env() {
  export ODBCSYSINI="$run_dir" ODBCINSTINI=odbcinst.ini ODBCINI="$run_dir/odbc.ini" HOME="$run_dir"
}

# Registers this build's driver as "ZBench KYVO after" and, when $before_driver names another
# build's library, that one as "ZBench KYVO before"; sets variants to the names registered.
# The lines given are added to the "after" entry only. Starts an empty odbc.ini.
bench_register_variants() {  # [LINE...]
  variants=(after)
  {
    printf '[ZBench KYVO after]\nDriver=%s\n' "$build/src/libzodbc.so"
    for line in "$@"; do printf '%s\n' "$line"; done
    printf 'UsageCount=1\n\n'
  } >"$run_dir/odbcinst.ini"
  if [ -n "${before_driver:-}" ]; then
    variants=(before after)
    printf '[ZBench KYVO before]\nDriver=%s\nUsageCount=1\n\n' "$before_driver" \
      >>"$run_dir/odbcinst.ini"
  fi
  : >"$run_dir/odbc.ini"
}
