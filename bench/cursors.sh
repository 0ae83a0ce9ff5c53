#!/usr/bin/env bash
# Cursors: forward-only fetch of the whole table (row array 1000, growing pages, logging off)
# through kyvo-local and through the replay server (the driver's own rate), beside another
# build of the driver in the same repetitions; reading ahead on and off through kyvo-local,
# beside kyvo-local's own page rate (the protocol floor receiving pages and doing nothing
# else); and a static cursor's SQL_FETCH_ABSOLUTE to random rows of the 1,000,000-row result,
# its wall and client CPU time per tenth of the result. Writes the "cursors" section of
# bench/RESULTS.md.
#
#   bash bench/cursors.sh                                  this tree's driver
#   ZBENCH_BEFORE_DRIVER=/path/libzodbc.so bash bench/cursors.sh
#                                                          also that build, alternating with
#                                                          this one in every repetition
#   ZBENCH_REPS=5 bash bench/cursors.sh                    more repetitions (default 3)
#   ZBENCH_REPORT_ONLY=1 bash bench/cursors.sh             the section again from the last
#                                                          run's results (after a change to
#                                                          bench/cursors_notes.md)
#
# Never part of the test run: the numbers depend on the machine and on what else runs on it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_env.sh"
bench_env_begin cursors
reps="${ZBENCH_REPS:-3}"
jumps="${ZBENCH_JUMPS:-300}"
before_driver="${ZBENCH_BEFORE_DRIVER:-}"

results="$work/cursors-results.txt"
if [ "${ZBENCH_REPORT_ONLY:-0}" != 1 ]; then
bench_build zodbc kyvo-local zbench-gen zbench-odbc zbench-replay zbench-floor
bench_table
bench_users
bench_start_kyvo port
bench_start_replay replay_port "$port"

bench_odbc_env
bench_register_variants
dsn() {  # name variant port [key=value...]
  local name="$1" variant="$2" p="$3"
  shift 3
  {
    printf '[%s]\nDriver=ZBench KYVO %s\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\nLogging=false\n' \
      "$name" "$variant" "$p"
    for kv in "$@"; do printf '%s\n' "$kv"; done
    printf '\n'
  } >>"$run_dir/odbc.ini"
}
for v in "${variants[@]}"; do
  dsn "kyvo_$v" "$v" "$port"
  dsn "replay_$v" "$v" "$replay_port"
done
dsn kyvo_jump200 after "$port" QueryBatchSize=200
dsn kyvo_noahead after "$port" ReadAhead=false
conn() { echo "DSN=$1;UID=$user;PWD=$password"; }

sql="SELECT * FROM bench_rows"
echo "kind=meta commit=$(git -C "$root" rev-parse --short HEAD) jumps=$jumps" >"$results"
record() {  # tags... -- command...
  local tags=()
  while [ "$1" != "--" ]; do tags+=("$1"); shift; done
  shift
  local out
  out="$("$@")" || { echo "FAILED: ${tags[*]}" >&2; exit 1; }
  echo "${tags[*]} $out" | tee -a "$results" >&2
}
# The replay server records each answer once: one pass per variant before the clock starts.
for v in "${variants[@]}"; do "$bin/zbench-odbc" fetch "$(conn "replay_$v")" "$sql" 1000 >/dev/null; done

for rep in $(seq 1 "$reps"); do
  echo "== repetition $rep of $reps" >&2
  for v in "${variants[@]}"; do
    record kind=fetch server=kyvo variant="$v" rep="$rep" -- \
      "$bin/zbench-odbc" fetch "$(conn "kyvo_$v")" "$sql" 1000
    record kind=fetch server=replay variant="$v" rep="$rep" -- \
      "$bin/zbench-odbc" fetch "$(conn "replay_$v")" "$sql" 1000
  done
  record kind=ahead ahead=off rep="$rep" -- \
    "$bin/zbench-odbc" fetch "$(conn kyvo_noahead)" "$sql" 1000
  record kind=floor rep="$rep" -- \
    "$bin/zbench-floor" "$port" "$user" "$password" fetch "$sql" 20000 transfer
  record kind=absolute pages=growing rep="$rep" -- \
    "$bin/zbench-odbc" absolute "$(conn kyvo_after)" "$sql" "$rows_total" "$jumps"
  record kind=absolute pages=200 rep="$rep" -- \
    "$bin/zbench-odbc" absolute "$(conn kyvo_jump200)" "$sql" "$rows_total" "$jumps"
done
fi

python3 - "$results" <<'PY' |
import statistics, sys
recs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(sys.argv[1]) if line.strip()]
meta = next((r for r in recs if r["kind"] == "meta"), {"commit": "?", "jumps": "?"})
commit, jumps = meta["commit"], meta["jumps"]
reps = str(len({r["rep"] for r in recs if "rep" in r}))
def med(xs):
    return statistics.median(xs) if xs else float("nan")
print("## Cursors (bench/cursors.sh)\n")
print(f"Written by `bash bench/cursors.sh` at commit {commit}: medians of {reps} repetitions, ratios "
      "the median of the ratios within one repetition; Release build, logging off, one kyvo-local "
      "serving the 1,000,000-row table, the replay server in front of it.\n")
variants = sorted({r["variant"] for r in recs if r["kind"] == "fetch"}, key=lambda v: v != "before")
print("Forward-only fetch, `zbench-odbc fetch ... \"SELECT * FROM bench_rows\" 1000` (growing pages):\n")
print("| driver | through kyvo-local, rows/s | through the replay server, rows/s |")
print("|---|---|---|")
for v in variants:
    k = med([float(r["rows_per_s"]) for r in recs if r["kind"] == "fetch" and r["variant"] == v and r["server"] == "kyvo"])
    p = med([float(r["rows_per_s"]) for r in recs if r["kind"] == "fetch" and r["variant"] == v and r["server"] == "replay"])
    print(f"| {v} | {k:,.0f} | {p:,.0f} |")
if len(variants) == 2:
    for server in ("kyvo", "replay"):
        ratios = []
        for rep in sorted({r["rep"] for r in recs if "rep" in r}):
            got = {r["variant"]: float(r["rows_per_s"]) for r in recs
                   if r["kind"] == "fetch" and r["server"] == server and r.get("rep") == rep}
            if "before" in got and "after" in got:
                ratios.append(got["after"] / got["before"])
        print(f"\nafter / before through {'kyvo-local' if server == 'kyvo' else 'the replay server'}: "
              f"{med(ratios):.3f} (per repetition: {', '.join(f'{x:.3f}' for x in ratios)})")
def per_rep(f):
    out = []
    for rep in sorted({r["rep"] for r in recs if "rep" in r}):
        v = f([r for r in recs if r.get("rep") == rep])
        if v is not None:
            out.append(v)
    return out
def rate(sel, **tags):
    xs = [float(r["rows_per_s"]) for r in sel if all(r.get(k) == v for k, v in tags.items())]
    return xs[0] if xs else None
def target(sel):
    on = rate(sel, kind="fetch", server="kyvo", variant="after")
    replay = rate(sel, kind="fetch", server="replay", variant="after")
    floor = rate(sel, kind="floor")
    return on / min(replay, floor) if on and replay and floor else None
def gain(sel):
    on = rate(sel, kind="fetch", server="kyvo", variant="after")
    off = rate(sel, kind="ahead", ahead="off")
    return on / off if on and off else None
off = med([float(r["rows_per_s"]) for r in recs if r["kind"] == "ahead"])
flo = med([float(r["rows_per_s"]) for r in recs if r["kind"] == "floor"])
t, g = per_rep(target), per_rep(gain)
print("\nReading ahead, the same fetch through kyvo-local, and kyvo-local's own page rate "
      "(`zbench-floor ... fetch ... 20000 transfer`: pages received and dropped):\n")
print("| ReadAhead on (this tree), rows/s | ReadAhead=false, rows/s | kyvo-local's page rate, rows/s | on / off | on / lesser of (replay rate, page rate) |")
print("|---|---|---|---|---|")
on_rate = med([float(r["rows_per_s"]) for r in recs if r["kind"] == "fetch" and r["variant"] == "after" and r["server"] == "kyvo"])
print(f"| {on_rate:,.0f} | {off:,.0f} | {flo:,.0f} | {med(g):.2f} | {med(t):.2f} (per repetition: {', '.join(f'{x:.2f}' for x in t)}) |")
print(f"\nStatic cursor, `zbench-odbc absolute ... {jumps}`: SQLFetchScroll(SQL_FETCH_ABSOLUTE) to {jumps} "
      "pseudo-random rows, every column bound, each row's id checked; the median time of a jump by the "
      "tenth of the result its row lies in. Wall time includes kyvo-local's work for the page (SQLite "
      "cannot seek: the service steps to the row, and runs the query again for a row behind the last "
      "one it produced); client CPU is the driver's and the Driver Manager's own.\n")
print("| pages | " + " | ".join(f"rows {10 * t}-{10 * t + 10} %" for t in range(10)) + " |")
print("|---|" + "---|" * 10)
for pages in ("growing", "200"):
    sel = [r for r in recs if r["kind"] == "absolute" and r["pages"] == pages]
    label = "default (a jump asks for a first-size page)" if pages == "growing" else "QueryBatchSize=200"
    wall = [med([float(r[f"wall_ms_{t}"]) for r in sel]) for t in range(10)]
    cpu = [med([float(r[f"cpu_ms_{t}"]) for r in sel]) for t in range(10)]
    print(f"| {label}: wall ms | " + " | ".join(f"{x:.2f}" for x in wall) + " |")
    print(f"| {label}: client CPU ms | " + " | ".join(f"{x:.3f}" for x in cpu) + " |")
PY
  {
    cat
    echo
    cat "$root/bench/cursors_notes.md"
  } | python3 "$root/bench/md_section.py" "$root/bench/RESULTS.md" cursors bench/cursors.sh
echo "== wrote the cursors section of bench/RESULTS.md" >&2
