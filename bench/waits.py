#!/usr/bin/env python3
"""The figures of bench/waits.sh.

    waits.py report RESULTS_TXT          the section "waits" of bench/RESULTS.md, on stdout
    waits.py profile INCLUSIVE CALLGRIND_FILE DRIVER CALLS
                                         one result line from the `callgrind_annotate
                                         --inclusive=yes` listing and the callgrind file
                                         (--dump-instr=yes) of CALLS SQLGetData calls into the
                                         library DRIVER: the driver's SQLGetData, the work it
                                         calls and the handle resolution and locking, per call
    waits.py connect_profile INCLUSIVE CYCLES VARIANT
                                         one result line from `callgrind_annotate --inclusive=yes`
                                         of CYCLES connect cycles: instructions per cycle for the
                                         whole process, the Driver Manager's look-ups of the
                                         driver's functions (lt_dlsym) and the installer's
                                         profile reads

Medians over the repetitions; every ratio is the median of the ratios measured within one
repetition (the two sides seconds apart on the same machine).
"""
import re
import statistics
import subprocess
import sys


def parse(path):
    runs, meta = [], {}
    with open(path) as f:
        for line in f:
            fields = dict(p.split("=", 1) for p in line.split() if "=" in p)
            if line.startswith("meta"):
                meta.update(fields)
            else:
                runs.append(fields)
    return runs, meta


def pick(runs, key, **match):
    return [float(r[key]) for r in runs
            if key in r and all(r.get(k) == str(v) for k, v in match.items())]


def med(runs, key, **match):
    vals = pick(runs, key, **match)
    return statistics.median(vals) if vals else None


def ratio(runs, key, a, b):
    out = []
    for rep in sorted({r["rep"] for r in runs if "rep" in r}):
        x, y = med(runs, key, rep=rep, **a), med(runs, key, rep=rep, **b)
        if x and y:
            out.append(x / y)
    return statistics.median(out) if out else None


def n(v):
    return "-" if v is None else f"{v:,.0f}"


def r(v):
    return "-" if v is None else f"{v:.2f}"


def verdict(ok):
    return "-" if ok is None else ("met" if ok else "not met")


def report(path):
    runs, meta = parse(path)
    L = ["## Where applications wait: small statements, connects, SQLGetData", "",
         f"Written by `bash bench/waits.sh` at commit {meta.get('commit')} "
         f"({meta.get('cores')} cores, shared): medians of {meta.get('reps')} repetitions, every "
         "ratio the median of the ratios within one repetition. This driver (Release, "
         "`Logging=false`) against kyvo-local, and against the replay server (kyvo-local's "
         "answers recorded once and served from memory: the driver's own time); psqlODBC "
         f"{meta.get('psqlodbc')} against a private PostgreSQL {meta.get('postgresql')} on this "
         f"machine holding the same rows; pyodbc {meta.get('pyodbc')}, unixODBC "
         f"{meta.get('unixodbc')}.", ""]
    ins, many = int(meta.get("inserts", 0)), int(meta.get("many", 0))

    def row(label, kind, key, unit, better_low=False):
        a = med(runs, key, kind=kind, dsn="kyvo")
        b = med(runs, key, kind=kind, dsn="pg")
        q = ratio(runs, key, {"kind": kind, "dsn": "kyvo"}, {"kind": kind, "dsn": "pg"})
        return f"| {label} | {n(a)} {unit} | {n(b)} {unit} | {r(q)} |", q

    L += ["| | this driver | psqlODBC | this driver / psqlODBC |", "|---|---|---|---|"]
    ins_row, ins_q = row(f"prepared one-row INSERT in a loop ({ins:,} rows; `zbench-odbc insert ... 1`)",
                         "insert1", "rows_per_s", "rows/s")
    many_row, many_q = row(f"pyodbc `executemany` of {ins:,} rows, `fast_executemany` off",
                           "executemany", "rows_per_s", "rows/s")
    sel_row, sel_q = row("SELECT 1 in a loop (execute, fetch, close), median", "select1",
                         "median_us", "us")
    cyc_row, cyc_q = row("connect, SELECT 1, disconnect (DSN), median of 200 cycles", "cycle",
                         "median_us", "us")
    fa_row, fa_q = row(f"pyodbc `fetchall()` of {int(meta.get('big', 0)):,} rows, defaults",
                       "fetchall", "rows_per_s", "rows/s")
    L += [ins_row, many_row, sel_row, cyc_row, fa_row, ""]

    kyvo = med(runs, "median_us", kind="select1", dsn="kyvo")
    replay = med(runs, "median_us", kind="select1", dsn="replay")
    share = ratio(runs, "median_us", {"kind": "select1", "dsn": "replay"},
                  {"kind": "select1", "dsn": "kyvo"})
    L += ["SELECT 1, where the time goes:", "",
          "| | median |", "|---|---|",
          f"| against kyvo-local | {n(kyvo)} us |",
          f"| against the replay server (the driver, the Driver Manager and the exchanges "
          f"without kyvo-local's work) | {n(replay)} us |",
          f"| kyvo-local's share (1 - replay / kyvo-local) | "
          f"{'-' if share is None else f'{(1 - share) * 100:.0f} %'} |", ""]

    ex_kyvo = med(runs, "median_us", kind="exchange", dsn="kyvo")
    ex_replay = med(runs, "median_us", kind="exchange", dsn="replay")
    ex_q = ratio(runs, "median_us", {"kind": "exchange", "dsn": "kyvo"},
                 {"kind": "exchange", "dsn": "replay"})
    L += ["One exchange through the driver's transport (`zbench-exchange`: a GET of an unknown "
          "resource, answered 404 without touching a session; medians of 3,000):", "",
          "| kyvo-local | the replay server | kyvo-local / replay server |", "|---|---|---|",
          f"| {'-' if ex_kyvo is None else f'{ex_kyvo:.1f}'} us | "
          f"{'-' if ex_replay is None else f'{ex_replay:.1f}'} us | {r(ex_q)} |", ""]

    L += ["Connect cycles against the replay server (the client's own cost: the Driver Manager "
          "reads the DSN's entries at every connect, the driver once while the ini files stay as "
          "they are):", "",
          "| | median of 200 cycles | client CPU per cycle | first 200 of "
          f"{many:,} cycles | last 200 of {many:,} | last / first |",
          "|---|---|---|---|---|---|"]
    cycle = {}
    before = meta.get("before")
    kinds = [("replay", "DSN"), ("replay_nodsn", "DSN-less connection string")]
    if before:
        kinds = [("replay_before", "DSN, the driver of ZBENCH_BEFORE_DRIVER"), kinds[0],
                 ("replay_before_nodsn", "DSN-less, the driver of ZBENCH_BEFORE_DRIVER"),
                 kinds[1]]
    for d, label in kinds:
        m200 = med(runs, "median_us", kind="cycle", dsn=d, cycles=200)
        cpu = med(runs, "cpu_us", kind="cycle", dsn=d, cycles=200)
        first = med(runs, "first_median_us", kind="cycle", dsn=d, cycles=many)
        last = med(runs, "last_median_us", kind="cycle", dsn=d, cycles=many)
        growth = None if not first or last is None else last / first
        cycle[d] = (cpu, growth)
        L.append(f"| {label} | {n(m200)} us | {n(cpu)} us | {n(first)} us | {n(last)} us | "
                 f"{r(growth)} |")
    L.append("")
    same_run = None
    if before:
        same_run = ratio(runs, "cpu_us", {"kind": "cycle", "dsn": "replay", "cycles": 200},
                         {"kind": "cycle", "dsn": "replay_before", "cycles": 200})
        L += [f"The driver of ZBENCH_BEFORE_DRIVER: `{before}`, measured beside this one in every "
              "repetition. Client CPU per cycle with a DSN, this driver / that one (median of the "
              f"ratios within one repetition): {r(same_run)}.", ""]

    cprof = {x["variant"]: x for x in runs if x.get("kind") == "connect_profile"}
    if cprof:
        L += ["Connect cycles with a DSN against the replay server under `valgrind --tool=callgrind` "
              f"(`zbench-odbc connect` of {int(next(iter(cprof.values()))['cycles']):,} cycles, "
              "Release builds); instructions per cycle, inclusive:", "",
              "| | whole process | the Driver Manager's look-ups of the driver's functions "
              "(lt_dlsym) | the installer's profile reads (SQLGetPrivateProfileString) |",
              "|---|---|---|---|"]
        for v, label in (("before", "the driver of ZBENCH_BEFORE_DRIVER"), ("after", "this driver")):
            if v in cprof:
                c = cprof[v]
                L.append(f"| {label} | {float(c['ir']):,.0f} | {float(c['dlsym_ir']):,.0f} | "
                         f"{float(c['profile_ir']):,.0f} |")
        if "before" in cprof and "after" in cprof:
            L += ["", "This driver / that one: "
                  f"{float(cprof['after']['ir']) / float(cprof['before']['ir']):.2f} of the "
                  "instructions per cycle."]
        L.append("")

    prof = [x for x in runs if x.get("kind") == "getdata_profile"]
    if prof:
        p = prof[-1]
        L += ["One `SQLGetData` of an INTEGER column into SQL_C_SLONG (pyodbc's way: SQLFetch, then "
              "SQLGetData per column), `valgrind --tool=callgrind` of "
              f"`zbench-odbc getdata` over {int(p['calls']):,} rows against the replay server, "
              "a RelWithDebInfo build; instructions per call, inclusive:", "",
              "| | Ir per call | share of the driver's SQLGetData |", "|---|---|---|",
              f"| the driver's SQLGetData | {float(p['entry_ir']):,.0f} | 1.00 |",
              f"| the work (`Statement::get_data`) | {float(p['work_ir']):,.0f} | "
              f"{float(p['work_ir']) / float(p['entry_ir']):.2f} |",
              f"| the entry frame: everything but the work (log-level tests, argument names, "
              f"diagnostics cleared, exception guard, handle resolution and locking) "
              f"| {float(p['frame_ir']):,.0f} | {float(p['frame_share']):.2f} |",
              f"| of it, the handle resolution and locking (the thread's last-resolved handle, "
              f"the call lock taken and released, the reference: every instruction whose inlined "
              f"functions, by `addr2line -i`, are theirs, with the calls it makes) "
              f"| {float(p.get('locking_ir', 'nan')):,.1f} | {float(p.get('locking_share', 'nan')):.3f} |",
              f"| the Driver Manager's SQLGetData, the driver's included | {float(p['dm_ir']):,.0f} | |", ""]

    fa_target = None if fa_q is None else fa_q >= 1.8
    L += ["| Target | Measured | Verdict |", "|---|---|---|",
          f"| prepared one-row INSERT in a loop: at least 0.5 x psqlODBC | {r(ins_q)} x | "
          f"{verdict(None if ins_q is None else ins_q >= 0.5)} |",
          f"| pyodbc `executemany` (`fast_executemany` off): at least 0.5 x psqlODBC | {r(many_q)} x | "
          f"{verdict(None if many_q is None else many_q >= 0.5)} |",
          f"| SELECT 1 in a loop: at most 5 x psqlODBC | {r(sel_q)} x | "
          f"{verdict(None if sel_q is None else sel_q <= 5)} |",
          f"| pyodbc `fetchall()` with default settings: at least 1.8 x psqlODBC | {r(fa_q)} x | "
          f"{verdict(fa_target)} |",
          f"| one exchange with kyvo-local: at most 1.5 x the replay server's | {r(ex_q)} x | "
          f"{verdict(None if ex_q is None else ex_q <= 1.5)} |"]
    cpu_dsn, growth_dsn = cycle["replay"]
    growth_nodsn = cycle["replay_nodsn"][1]
    cpu_q = None if cpu_dsn is None else cpu_dsn / CONNECT_CPU_AT_FILING_US
    judged = cpu_q if same_run is None else same_run
    beside = "" if same_run is None else \
        f"; {r(same_run)} x the driver of ZBENCH_BEFORE_DRIVER in the same run (the verdict's)"
    L.append(f"| connect cycle against the replay server, with a DSN: client CPU per cycle at most "
             f"0.6 x {CONNECT_CPU_AT_FILING_US:.0f} us (the figure when the connect work was "
             f"filed, at de77367) | {n(cpu_dsn)} us = {r(cpu_q)} x{beside} | "
             f"{verdict(None if judged is None else judged <= 0.6)} |")
    flat = None if growth_dsn is None else growth_dsn <= 1.1
    L.append(f"| connects accumulating in one process, with a DSN: last / first 200 of {many:,} "
             f"cycles at most 1.1 | {r(growth_dsn)} (DSN-less {r(growth_nodsn)}; 2.75 when the "
             f"connect work was filed) | {verdict(flat)} |")
    if prof:
        share_v = float(prof[-1].get("locking_share", "nan"))
        frame_v = float(prof[-1]["frame_share"])
        L.append(f"| `SQLGetData` of an integer: the entry's resolution and locking at most 15 % | "
                 f"{share_v * 100:.1f} % (the whole frame around the work: {frame_v * 100:.0f} %) | "
                 f"{verdict(share_v <= 0.15)} |")
    L.append("")
    return "\n".join(L)


# Client CPU per connect cycle with a DSN against the replay server when the connect work was
# filed, at commit de77367 (zbench-odbc connect, 200 cycles); ZBENCH_BEFORE_DRIVER set to that
# commit's driver measures it again beside this one.
CONNECT_CPU_AT_FILING_US = 758.0

LINE = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*?)(?:\s+\[(.*)\])?\s*$")
# Inlined code of the handle resolution and the call lock: an instruction of the driver's
# SQLGetData belongs to them when one of its inline frames (addr2line -i) is one of these.
LOCK_FRAMES = ("zodbc::LockedHandle<", "zodbc::CallLock::", "zodbc::mutex_t::",
               "zodbc::this_thread_resolved", "zodbc::DriverState::unregistrations",
               "zodbc::ResolvedHandles::of")


def locking_of(path_cg, lib):
    """Instructions of the handle resolution and locking in the driver's SQLGetData, from a
    callgrind file written with --dump-instr=yes: each instruction of the function is given to
    the inline frames addr2line finds at its address; a call made from such an instruction
    (this_thread_resolved, the registry's look-up), or of such a function where it was not
    inlined, counts with its callees."""
    names = {"ob": {}, "fn": {}}

    def named(kind, text):
        m = re.match(r"\((\d+)\)(?:\s+(.*))?", text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), "")

    own, called = {}, {}
    direct = 0
    ob = fn = callee = ""
    addr = 0
    in_call = False
    with open(path_cg) as f:
        for line in f:
            if line.startswith("ob="):
                ob = named("ob", line[3:].strip())
            elif line.startswith("cob="):
                named("ob", line[4:].strip())
            elif line.startswith("fn="):
                fn = named("fn", line[3:].strip())
            elif line.startswith("cfn="):
                callee = named("fn", line[4:].strip())
            elif line.startswith("calls="):
                in_call = True
            elif line[:1] in "0123456789+-*" and line.strip():
                pos, *rest = line.split()
                if pos.startswith("0x"):
                    addr = int(pos, 16)
                elif pos[0] in "+-":
                    addr += int(pos)
                elif pos != "*":
                    addr = int(pos)
                cost = int(rest[1]) if len(rest) > 1 else 0
                if fn == "SQLGetData" and ob.endswith("libzodbc.so"):
                    if in_call and callee.startswith(LOCK_FRAMES):
                        direct += cost  # a call of the resolution or the lock not inlined
                    else:
                        (called if in_call else own)[addr] = \
                            (called if in_call else own).get(addr, 0) + cost
                in_call = False
    addrs = sorted(set(own) | set(called))
    if not addrs:
        return None
    out = subprocess.run(["addr2line", "-i", "-f", "-C", "-a", "-e", lib],
                         input="".join(f"{a:#x}\n" for a in addrs), capture_output=True,
                         text=True, check=True).stdout
    locking, current, frames = 0, None, []

    def settle():
        if current is not None and any(fr.startswith(LOCK_FRAMES) for fr in frames):
            return own.get(current, 0) + called.get(current, 0)
        return 0
    lines = out.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("0x"):
            locking += settle()
            current, frames = int(lines[i], 16), []
            i += 1
            continue
        frames.append(lines[i])  # function, then its file:line
        i += 2
    return direct + locking + settle()


def profile(path_inc, path_cg, lib, calls):
    """From `callgrind_annotate --inclusive=yes` and the callgrind file (--dump-instr=yes) of
    CALLS rows of one column read with SQLFetch and SQLGetData: per SQLGetData, the driver's
    entry point, its work, the frame around the work, and in it the handle resolution and
    locking."""
    def entries(path):
        with open(path) as f:
            for line in f:
                m = LINE.match(line)
                if not m or ":" not in m.group(2):
                    continue
                where, fn = m.group(2).rsplit(":", 1) if m.group(2).count(":") == 1 else \
                    m.group(2).split(":", 1)
                yield int(m.group(1).replace(",", "")), where, fn, m.group(3) or ""
    entry = work = dm = 0
    for ir, where, fn, obj in entries(path_inc):
        if fn == "SQLGetData" and where.endswith("results_api.cpp"):
            entry = max(entry, ir)  # the entry with the callees of every inlined part
        elif fn == "SQLGetData" and "libodbc" in obj:
            dm = max(dm, ir)
        elif fn.startswith("zodbc::Statement::get_data(") and where.endswith("get_data.cpp"):
            work = max(work, ir)
    locking = locking_of(path_cg, lib)
    if not entry or not work or locking is None:
        sys.exit("waits.py: no SQLGetData of the driver in " + path_inc)
    frame = entry - work
    print(f"kind=getdata_profile calls={calls} entry_ir={entry / calls:.1f} "
          f"work_ir={work / calls:.1f} frame_ir={frame / calls:.1f} "
          f"frame_share={frame / entry:.3f} locking_ir={locking / calls:.1f} "
          f"locking_share={locking / entry:.3f} dm_ir={dm / calls:.1f}")


def connect_profile(path_inc, cycles, variant):
    """Per connect cycle, from `callgrind_annotate --inclusive=yes`: the process's instructions,
    libltdl's lt_dlsym (the Driver Manager's look-ups of the driver's functions) and the
    installer library's SQLGetPrivateProfileString."""
    total = dlsym = prof = 0
    with open(path_inc) as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            ir = int(m.group(1).replace(",", ""))
            what, obj = m.group(2), m.group(3) or ""
            if what == "PROGRAM TOTALS":
                total = ir
            elif what.endswith(":lt_dlsym") and "libltdl" in obj:
                dlsym = max(dlsym, ir)
            elif what.endswith(":SQLGetPrivateProfileString") and "libodbcinst" in obj:
                prof = max(prof, ir)
    if not total:
        sys.exit("waits.py: no totals in " + path_inc)
    print(f"kind=connect_profile variant={variant} cycles={cycles} ir={total / cycles:.0f} "
          f"dlsym_ir={dlsym / cycles:.0f} profile_ir={prof / cycles:.0f}")


if __name__ == "__main__":
    if sys.argv[1] == "report":
        print(report(sys.argv[2]))
    elif sys.argv[1] == "connect_profile":
        connect_profile(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        profile(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
