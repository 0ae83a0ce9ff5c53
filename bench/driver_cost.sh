#!/usr/bin/env bash
# The driver's own cost: the bound fetch against the replay server (kyvo-local's answers
# recorded once and served from memory) beside its floor, libcurl plus the driver's page reader
# on the same answers (`zbench-floor ... parse`), and the same fetch with every column bound as
# SQL_C_CHAR (what generic tools do). In every repetition, alternating: the floor, the natural
# binding (every column in its natural C type), the all-SQL_C_CHAR binding, for growing pages and
# for QueryBatchSize 10,000; row array 1000, logging off. Writes the "driver-cost" section of
# bench/RESULTS.md: medians, the ratios driver / floor and char / natural against their targets.
#
#   bash bench/driver_cost.sh                              this tree's driver
#   ZBENCH_BEFORE_DRIVER=/path/libzodbc.so bash bench/driver_cost.sh
#                                                          also that build, in every repetition
#                                                          (ZBENCH_BEFORE_LABEL names it in the
#                                                          section, a commit for one)
#   ZBENCH_REPS=9 bash bench/driver_cost.sh                more repetitions (default 7)
#   ZBENCH_PROFILE=1 bash bench/driver_cost.sh             also valgrind's callgrind of 100,000
#                                                          rows (QueryBatchSize 10,000): where
#                                                          the instructions go, floor beside
#                                                          driver
#   ZBENCH_REPORT_ONLY=1 bash bench/driver_cost.sh         the section again from the last run's
#                                                          results
#
# Never part of the test run: the numbers depend on the machine and on what else runs on it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_env.sh"
bench_env_begin driver-cost
reps="${ZBENCH_REPS:-7}"
profile="${ZBENCH_PROFILE:-0}"
before_driver="${ZBENCH_BEFORE_DRIVER:-}"
before_label="${ZBENCH_BEFORE_LABEL:-$before_driver}"
profile_rows=100000

results="$work/driver-cost-results.txt"
profile_dir="$work/driver-cost-profile"
if [ "${ZBENCH_REPORT_ONLY:-0}" != 1 ]; then
  bench_build zodbc kyvo-local zbench-gen zbench-odbc zbench-replay zbench-floor
  bench_table
  bench_users
  bench_start_kyvo port
  bench_start_replay replay_port "$port"

  bench_odbc_env
  bench_register_variants
  dsn() {  # name variant [key=value...]
    local name="$1" variant="$2"
    shift 2
    {
      printf '[%s]\nDriver=ZBench KYVO %s\nServerName=127.0.0.1\nServerPort=%s\nUseSSL=false\nLogging=false\n' \
        "$name" "$variant" "$replay_port"
      for kv in "$@"; do printf '%s\n' "$kv"; done
      printf '\n'
    } >>"$run_dir/odbc.ini"
  }
  for v in "${variants[@]}"; do
    dsn "replay0_$v" "$v"
    dsn "replay10000_$v" "$v" QueryBatchSize=10000
  done
  conn() { echo "DSN=$1;UID=$user;PWD=$password"; }

  sql="SELECT * FROM bench_rows"
  {
    echo "kind=meta commit=$(git -C "$root" rev-parse --short HEAD) rows=$rows_total cores=$(nproc)" \
      "valgrind=$(valgrind --version 2>/dev/null || echo none)" "before=${before_label// /_}"
  } >"$results"
  record() {  # tags... -- command...
    local tags=()
    while [ "$1" != "--" ]; do tags+=("$1"); shift; done
    shift
    local out
    out="$("$@" 2>"$run_dir/err" | tr '\n' ' ')" || {
      echo "FAILED: ${tags[*]}" >&2
      cat "$run_dir/err" >&2
      exit 1
    }
    echo "${tags[*]} $out" | tee -a "$results" >&2
  }
  # The replay server records each answer once: one pass per page plan before the clock starts
  # (the floor asks for the same pages as the driver).
  for plan in 0 10000; do
    "$bin/zbench-odbc" fetch "$(conn "replay${plan}_after")" "$sql" 1000 >/dev/null
  done

  for rep in $(seq 1 "$reps"); do
    echo "== repetition $rep of $reps" >&2
    for plan in 0 10000; do
      record kind=floor plan="$plan" rep="$rep" -- \
        "$bin/zbench-floor" "$replay_port" "$user" "$password" fetch "$sql" "$plan" parse
      for v in "${variants[@]}"; do
        record kind=natural variant="$v" plan="$plan" rep="$rep" -- \
          "$bin/zbench-odbc" fetch "$(conn "replay${plan}_$v")" "$sql" 1000
        record kind=char variant="$v" plan="$plan" rep="$rep" -- \
          "$bin/zbench-odbc" fetchchar "$(conn "replay${plan}_$v")" "$sql" 1000
      done
    done
  done

  if [ "$profile" = 1 ]; then
    command -v valgrind >/dev/null || { echo "ZBENCH_PROFILE=1 needs valgrind" >&2; exit 1; }
    rm -rf "$profile_dir" && mkdir -p "$profile_dir"
    psql="SELECT * FROM bench_rows LIMIT $profile_rows"
    # The limited query's answers are recorded before they are counted.
    "$bin/zbench-odbc" fetch "$(conn replay10000_after)" "$psql" 1000 >/dev/null
    grind() {  # name command...
      local name="$1"
      shift
      echo "== callgrind: $name" >&2
      valgrind --tool=callgrind --callgrind-out-file="$profile_dir/$name.out" "$@" \
        >/dev/null 2>"$profile_dir/$name.err"
      callgrind_annotate --inclusive=no --threshold=100 "$profile_dir/$name.out" \
        >"$profile_dir/$name.txt" 2>/dev/null
    }
    grind floor "$bin/zbench-floor" "$replay_port" "$user" "$password" fetch "$psql" 10000 parse
    grind natural "$bin/zbench-odbc" fetch "$(conn replay10000_after)" "$psql" 1000
    grind char "$bin/zbench-odbc" fetchchar "$(conn replay10000_after)" "$psql" 1000
  fi
fi

python3 - "$results" "$profile_dir" "$profile_rows" <<'PY' |
import os, re, statistics, sys

results, profile_dir, profile_rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
recs = [dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
        for line in open(results) if line.strip()]
meta = next((r for r in recs if r.get("kind") == "meta"), {})
runs = [r for r in recs if r.get("kind") != "meta"]
rep_ids = sorted({r["rep"] for r in runs}, key=int)
variants = sorted({r["variant"] for r in runs if "variant" in r}, key=lambda v: v != "before")
NATURAL_TARGET, CHAR_TARGET = 0.75, 0.85

def med(xs):
    return statistics.median(xs) if xs else None

def value(r, key):
    if key == "cpu_rows_per_s":
        return float(r["rows"]) / float(r["cpu_s"]) if "cpu_s" in r and float(r["cpu_s"]) > 0 else None
    return float(r[key])

def rate(key, kind, plan, rep=None, variant=None):
    xs = [value(r, key) for r in runs if r["kind"] == kind and r["plan"] == plan
          and (rep is None or r["rep"] == rep) and (variant is None or r.get("variant") == variant)]
    return [x for x in xs if x is not None]

def ratios(key, plan, num, den):
    """num and den: (kind, variant); the ratio within each repetition."""
    out = []
    for rep in rep_ids:
        a, b = rate(key, num[0], plan, rep, num[1]), rate(key, den[0], plan, rep, den[1])
        if a and b:
            out.append(a[0] / b[0])
    return out

def n(x):
    return "" if x is None else f"{x:,.0f}"

def r2(x):
    return "" if x is None else f"{x:.2f}"

def verdict(x, target):
    return "" if x is None else ("met" if x >= target else "not met")

PLANS = (("0", "growing"), ("10000", "QueryBatchSize=10000"))
print("## The driver's own cost (bench/driver_cost.sh)\n")
print(f"Written by `bash bench/driver_cost.sh` at commit {meta.get('commit', '?')} "
      f"({meta.get('cores', '?')} cores, shared with other work: the rates move with its load, "
      f"so every figure is a median of {len(rep_ids)} repetitions in which the runs alternate, "
      "and every ratio the median of the ratios within one repetition). Against the replay "
      "server (kyvo-local's answers recorded once by `zbench-replay` and served from memory), "
      f"the whole {int(meta.get('rows', '0')):,}-row table: the floor is `zbench-floor ... parse` "
      "(libcurl plus the driver's page reader, three columns read per row), the natural binding "
      "`zbench-odbc fetch` (every column bound to its natural C type), the character binding "
      "`zbench-odbc fetchchar` (every column SQL_C_CHAR); row array 1000, Release build, "
      "logging off. Rates on the clock (rows per second of wall time, what the application "
      "waits) and per second of the process's processor time (every thread: the driver reads "
      "the next page on a second one while the application converts this one), which a loaded "
      "machine moves less." + (f" \"before\" is the driver built from {meta['before']}."
                               if meta.get("before") else "") + "\n")
print("| pages | driver | floor rows/s | natural rows/s | all SQL_C_CHAR rows/s | natural / floor "
      f"(target {NATURAL_TARGET}) | char / natural (target {CHAR_TARGET}) | natural / floor, "
      "processor time | char / natural, processor time |")
print("|---|---|---|---|---|---|---|---|---|")
verdicts, spreads = [], []
for plan, label in PLANS:
    for v in variants:
        f = med(rate("rows_per_s", "floor", plan))
        d = med(rate("rows_per_s", "natural", plan, variant=v))
        c = med(rate("rows_per_s", "char", plan, variant=v))
        q = ratios("rows_per_s", plan, ("natural", v), ("floor", None))
        k = ratios("rows_per_s", plan, ("char", v), ("natural", v))
        qc = ratios("cpu_rows_per_s", plan, ("natural", v), ("floor", None))
        kc = ratios("cpu_rows_per_s", plan, ("char", v), ("natural", v))
        print(f"| {label} | {v} | {n(f)} | {n(d)} | {n(c)} | {r2(med(q))} | {r2(med(k))} | "
              f"{r2(med(qc))} | {r2(med(kc))} |")
        spreads.append((label, v, q, k))
        if v == "after":
            verdicts.append((label, med(q), med(k), med(qc), med(kc)))
print("\nEach repetition's ratios on the clock, in the order they ran:\n")
for label, v, q, k in spreads:
    print(f"- {label}, {v}: natural / floor {', '.join(f'{x:.2f}' for x in q)}; "
          f"char / natural {', '.join(f'{x:.2f}' for x in k)}")
print("\nVerdicts for this tree (on the clock; processor time beside):\n")
print("| pages | natural / floor | verdict | char / natural | verdict |")
print("|---|---|---|---|---|")
for label, q, k, qc, kc in verdicts:
    print(f"| {label} | {r2(q)} ({r2(qc)}) | {verdict(q, NATURAL_TARGET)} | {r2(k)} ({r2(kc)}) | "
          f"{verdict(k, CHAR_TARGET)} |")

# Where the instructions go: callgrind's own-instruction counts of each function, grouped.
GROUPS = [
    ("page reader (the floor's own work)", r"PageParser|ResultPage|LargeBlock|large_block"),
    ("text targets (SQL_C_CHAR, SQL_C_WCHAR)", r"quick_text|store_character|store_text|widen|is_ascii|has_exponent|store_converted_text"),
    ("date/time targets and their text forms", r"quick_datetime|store_datetime|parse_datetime|full_width|format_datetime|put_padded|datetime_text_as_odbc"),
    ("doubles read from their text", r"from_chars|number_text_to_double|quick_floating|store_floating|text_to_double"),
    ("integer targets", r"quick_integer|store_integer|to_chars"),
    ("the block walk (rows, statuses, bindings)", r"store_bound_row|store_common|store_none|fetch_and_process_rows|plan_bound_columns|advance_row|store_column"),
    ("memcpy, memmove, memset", r"mem(cpy|move|set)"),
    ("libcurl and the socket", r"curl|Curl|ssl|SSL|recv|send|poll"),
    ("jsoncpp (the answers beside the rows)", r"Json::"),
    ("dynamic loading (process start)", r"dl_|_dl|do_lookup|ld-linux|elf"),
    ("the Driver Manager", r"libodbc"),
    ("the benchmark program's own checks of the rows", r"run_fetch|integer_at|TableChecksum"),
]

def own_counts(path):
    counts, total = {}, None
    for line in open(path):
        m = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)$", line)
        if not m:
            continue
        value, name = int(m.group(1).replace(",", "")), m.group(2).strip()
        if "PROGRAM TOTALS" in name:
            total = value
        elif ":" in name:
            counts[name] = counts.get(name, 0) + value
    return total, counts

def grouped(path):
    total, counts = own_counts(path)
    out = {g: 0 for g, _ in GROUPS}
    out["everything else"] = 0
    for name, value in counts.items():
        for g, pattern in GROUPS:
            if re.search(pattern, name):
                out[g] += value
                break
        else:
            out["everything else"] += value
    return total, out

files = {k: os.path.join(profile_dir, k + ".txt") for k in ("floor", "natural", "char")}
if all(os.path.exists(p) for p in files.values()):
    per = 100000 / profile_rows
    got = {k: grouped(p) for k, p in files.items()}
    print(f"\nWhere the instructions go (ZBENCH_PROFILE=1): `valgrind --tool=callgrind` of the first "
          f"{profile_rows:,} rows, QueryBatchSize 10,000, each function's own instructions (Ir, "
          "inlined code counted in its caller), grouped by name; millions per 100,000 rows, the "
          "whole process (start, connect and close included). Instruction counts do not move "
          "with the machine's load.\n")
    print("| | floor | natural binding | all SQL_C_CHAR |")
    print("|---|---|---|---|")
    for g in [g for g, _ in GROUPS] + ["everything else"]:
        print(f"| {g} | " + " | ".join(f"{got[k][1][g] * per / 1e6:.1f}" for k in files) + " |")
    print("| **whole process** | " + " | ".join(f"**{got[k][0] * per / 1e6:.1f}**" for k in files) + " |")
    fl, na = got["floor"][0], got["natural"][0]
    print(f"\nfloor / natural in instructions: {fl / na:.2f}.")
PY
  python3 "$root/bench/md_section.py" "$root/bench/RESULTS.md" driver-cost bench/driver_cost.sh
echo "== wrote the driver-cost section of bench/RESULTS.md" >&2
