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
source "$(dirname "${BASH_SOURCE[0]}")/bench_env.sh"
bench_env_begin threads
reps="${ZBENCH_REPS:-3}"
rows="${ZBENCH_THREAD_ROWS:-100000}"  # per connection
before_driver="${ZBENCH_BEFORE_DRIVER:-}"

bench_build zodbc kyvo-local zbench-gen zbench-threads
bench_table
bench_users
bench_start_kyvo port

bench_odbc_env
bench_register_variants Threading=0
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

python3 - "$results" "$rows" "$reps" "$(git -C "$root" rev-parse --short HEAD)" <<'PY' |
import statistics, sys
rows = int(sys.argv[2])
print(f"## Connections of one process at the same time (bench/threads.sh)\n\n"
      f"Written by `bash bench/threads.sh` at commit {sys.argv[4]}: medians of {sys.argv[3]} repetitions, each "
      "ratio the median of the ratios within one repetition; Release build, logging off, against one kyvo-local. "
      "`zbench-threads scale`: N connections, each fetching the result, all connected first and released "
      "together, in N threads of one process against N child processes. `zbench-threads latency`: SELECT 1 "
      "(execute, fetch, close) on one connection idle, beside a fetch of another connection of the process, "
      "and beside one of another process.")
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
{
  cat
  echo
  cat "$root/bench/threads_notes.md"
} | python3 "$root/bench/md_section.py" "$root/bench/RESULTS.md" threads bench/threads.sh
echo "== wrote the threads section of bench/RESULTS.md" >&2
