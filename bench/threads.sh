#!/usr/bin/env bash
# Connections of one process at the same time: rows per second of 1, 2, 4 and 8 threads, each
# with its own connection fetching the same result, beside as many separate processes; and the
# SELECT 1 latency on one connection while another connection of the process fetches a large
# result, beside the idle latency. Builds in Release (build-bench/) like bench/run.sh, starts
# kyvo-local on a free port and prints the medians as the tables of bench/RESULTS.md.
#
#   bash bench/threads.sh                          this tree's driver, registered with Threading=0
#   ZBENCH_BEFORE_DRIVER=/path/libzodbc.so bash bench/threads.sh
#                                                  also another build of the driver, registered
#                                                  as it was before (no Threading key), measured
#                                                  in the same repetitions, side by side
#   ZBENCH_REPS=5 bash bench/threads.sh            more repetitions (default 3)
#
# Never part of the test run: the numbers depend on the machine and on what else runs on it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZBENCH_BUILD_DIR:-$root/build-bench}"
reps="${ZBENCH_REPS:-3}"
jobs="${ZBENCH_JOBS:-$(nproc)}"
rows="${ZBENCH_THREAD_ROWS:-100000}"  # per connection
before_driver="${ZBENCH_BEFORE_DRIVER:-}"

bash "$root/scripts/install-deps.sh" build bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZODBC_BUILD_BENCH=ON \
  -DBUILD_TESTING=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target zodbc kyvo-local zbench-gen zbench-threads \
  >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }
bin="$build/bench"
kyvo="$build/service/kyvo-local"

work="$build/bench-work"
mkdir -p "$work"
db="$work/threads-$(sha256sum <"$root/bench/gen_table.cpp" | cut -c1-16).db"
[ -f "$db" ] || { "$bin/zbench-gen" "$db.tmp" 1000000 >/dev/null && mv "$db.tmp" "$db"; }

# The tests' own helpers start the service (and stop it on exit) in a private directory.
source "$root/tests/scripts/kyvo_env.sh"
kyvo_env_begin bench-threads
run_dir="$work_dir"
password="$(kyvo_env_password bench)"
kyvo_env_start "$kyvo" bench "$db" bench "$password"
port="$kyvo_port"

export ODBCSYSINI="$run_dir" ODBCINSTINI=odbcinst.ini ODBCINI="$run_dir/odbc.ini" HOME="$run_dir"
variants=(after)
printf '[ZBench KYVO after]\nDriver=%s\nThreading=0\nUsageCount=1\n\n' "$build/src/libzodbc.so" \
  >"$run_dir/odbcinst.ini"
if [ -n "$before_driver" ]; then
  variants=(before after)
  printf '[ZBench KYVO before]\nDriver=%s\nUsageCount=1\n\n' "$before_driver" \
    >>"$run_dir/odbcinst.ini"
fi
: >"$run_dir/odbc.ini"
for v in "${variants[@]}"; do
  printf '[kyvo_%s]\nDriver=ZBench KYVO %s\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\nLogging=false\nQueryBatchSize=10000\n\n' \
    "$v" "$v" "$port" >>"$run_dir/odbc.ini"
done

sql="SELECT * FROM bench_rows LIMIT $rows"
results="$work/threads-results.txt"
: >"$results"
for rep in $(seq 1 "$reps"); do
  echo "== repetition $rep of $reps" >&2
  for n in 1 2 4 8; do
    for v in "${variants[@]}"; do
      for how in threads processes; do
        out="$("$bin/zbench-threads" scale "DSN=kyvo_$v;UID=bench;PWD=$password" "$sql" "$n" "$how" 1000)"
        echo "variant=$v rep=$rep $out" | tee -a "$results" >&2
      done
    done
  done
  for v in "${variants[@]}"; do
    out="$("$bin/zbench-threads" latency "DSN=kyvo_$v;UID=bench;PWD=$password" "$sql" 10 40)"
    echo "variant=$v rep=$rep kind=latency $out" | tee -a "$results" >&2
  done
done

python3 - "$results" "$rows" <<'PY'
import statistics, sys
rows = int(sys.argv[2])
recs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(sys.argv[1]) if line.strip()]
variants = sorted({r["variant"] for r in recs}, key=lambda v: v != "before")
def med(xs):
    return statistics.median(xs) if xs else float("nan")
for v in variants:
    print(f"\n{v}: {rows:,} rows per connection, QueryBatchSize 10,000, row array 1000\n")
    print("| connections | threads, rows/s | processes, rows/s | threads / processes |")
    print("|---|---|---|---|")
    for n in ("1", "2", "4", "8"):
        sel = [r for r in recs if r["variant"] == v and r.get("n") == n]
        t = med([float(r["rows_per_s"]) for r in sel if r["mode"] == "threads"])
        p = med([float(r["rows_per_s"]) for r in sel if r["mode"] == "processes"])
        ratios = []
        for rep in {r["rep"] for r in sel}:
            tt = [float(r["rows_per_s"]) for r in sel if r["rep"] == rep and r["mode"] == "threads"]
            pp = [float(r["rows_per_s"]) for r in sel if r["rep"] == rep and r["mode"] == "processes"]
            if tt and pp:
                ratios.append(tt[0] / pp[0])
        print(f"| {n} | {t:,.0f} | {p:,.0f} | {med(ratios):.2f} |")
    lat = [r for r in recs if r["variant"] == v and r.get("kind") == "latency"]
    def m(key):
        return med([float(r[key]) for r in lat])
    print("\n| SELECT 1 | idle | beside a fetch in this process | ratio | beside a fetch in another process | ratio |")
    print("|---|---|---|---|---|---|")
    print(f"| median | {m('idle_us'):,.0f} us | {m('busy_us'):,.0f} us | {m('ratio'):.2f} | "
          f"{m('busy_process_us'):,.0f} us | {m('process_ratio'):.2f} |")
    print(f"| mean | {m('idle_mean_us'):,.0f} us | {m('busy_mean_us'):,.0f} us | "
          f"{m('busy_mean_us') / m('idle_mean_us'):.2f} | {m('busy_process_mean_us'):,.0f} us | "
          f"{m('busy_process_mean_us') / m('idle_mean_us'):.2f} |")
    print(f"| 90th percentile | {m('idle_p90_us'):,.0f} us | {m('busy_p90_us'):,.0f} us | "
          f"{m('busy_p90_us') / m('idle_p90_us'):.2f} | {m('busy_process_p90_us'):,.0f} us | "
          f"{m('busy_process_p90_us') / m('idle_p90_us'):.2f} |")
PY
