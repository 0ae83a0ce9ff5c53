#!/usr/bin/env python3
"""Writes the user-view section of bench/RESULTS.md from bench/user_view.sh's results file.

    user_view.py RESULTS_TXT RESULTS_MD

The section sits between the two user-view markers; the rest of the file is kept as it is
(bench/run.sh keeps this section in turn).
"""
import os
import statistics
import sys

BEGIN = "<!-- user-view: written by bench/user_view.sh; kept by bench/run.sh -->"
END = "<!-- /user-view -->"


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


def med(runs, key, **match):
    vals = [float(r[key]) for r in runs
            if key in r and all(r.get(k) == str(v) for k, v in match.items())]
    return statistics.median(vals) if vals else None


def ratio_med(runs, key, a, b):
    """Median over repetitions of the ratio a/b measured within each repetition."""
    out = []
    for rep in sorted({r["rep"] for r in runs if "rep" in r}):
        x = med(runs, key, rep=rep, **a)
        y = med(runs, key, rep=rep, **b)
        if x and y:
            out.append(x / y)
    return statistics.median(out) if out else None


def n(v):
    return "(not run)" if v is None else f"{v:,.0f}"


def r(v):
    return "-" if v is None else f"{v:.2f}"


def section(runs, meta):
    big, small = meta.get("big", "1000000"), meta.get("trace_rows", "100000")
    L = [BEGIN, "", "## What a user gets with the defaults", "",
         f"Written by `bash bench/user_view.sh`; medians over {meta.get('reps')} repetitions, "
         "ratios the median of those measured within one repetition. \"Before\" is the driver "
         f"and kyvo-local built from commit {meta.get('baseline')}, \"after\" from commit "
         f"{meta.get('commit')}; both read the same {int(big):,}-row table (`bench_rows`) from "
         "their own kyvo-local. psqlODBC " + meta.get("psqlodbc", "?") + " reads the same rows "
         "from a private PostgreSQL " + meta.get("postgresql", "?") + " on this machine, "
         "SQLite ODBC " + meta.get("sqliteodbc", "?") + " the benchmark file itself. "
         "`pyodbc` " + meta.get("pyodbc", "?") + ": `cursor.execute(sql); cursor.fetchall()` "
         "(SQLFetch per row, SQLGetData per column); bound: `zbench-odbc fetch` (every column "
         "bound, row array 1000). \"Defaults\" is a DSN with only the server keys: no log key, "
         "no QueryBatchSize.", ""]
    for app, title in (("pyodbc", "pyodbc fetchall()"), ("bound", "bound fetch, row array 1000")):
        L.append(f"### {title}, rows per second")
        L.append("")
        L.append("| | rows | before | after | after / before |")
        L.append("|---|---|---|---|---|")

        def row(label, dsn_before, dsn_after, limit):
            b = med(runs, "rows_per_s", kind="fetch", app=app, dsn=dsn_before, limit=limit)
            a = med(runs, "rows_per_s", kind="fetch", app=app, dsn=dsn_after, limit=limit)
            q = ratio_med(runs, "rows_per_s", dict(kind="fetch", app=app, dsn=dsn_after, limit=limit),
                          dict(kind="fetch", app=app, dsn=dsn_before, limit=limit))
            L.append(f"| {label} | {int(limit):,} | {n(b)} | {n(a)} | {r(q)} |")

        row("this driver, defaults", "before_default", "after_default", small)
        row("this driver, Logging=false", "before_off", "after_off", big)
        a_def = med(runs, "rows_per_s", kind="fetch", app=app, dsn="after_default", limit=big)
        L.append(f"| this driver, defaults (after only) | {int(big):,} | | {n(a_def)} | |")
        L.append("")
        cpu = app == "pyodbc"
        L.append("| peer, same application | rows per second | this driver (defaults) / peer |" +
                 (" rows per CPU second of the application | this driver / peer, CPU |" if cpu else ""))
        L.append("|---|---|---|" + ("---|---|" if cpu else ""))
        for dsn, label in (("pg_default", "psqlODBC, default (whole result read at once)"),
                           ("pg_paged", "psqlODBC, UseDeclareFetch=1, Fetch=10000"),
                           ("sqlite", "SQLite ODBC (in process, no network)")):
            v = med(runs, "rows_per_s", kind="fetch", app=app, dsn=dsn, limit=big)
            q = ratio_med(runs, "rows_per_s", dict(kind="fetch", app=app, dsn="after_default", limit=big),
                          dict(kind="fetch", app=app, dsn=dsn, limit=big))
            line = f"| {label} | {n(v)} | {r(q)} |"
            if cpu:
                c = med(runs, "rows_per_cpu_s", kind="fetch", app=app, dsn=dsn, limit=big)
                cq = ratio_med(runs, "rows_per_cpu_s",
                               dict(kind="fetch", app=app, dsn="after_default", limit=big),
                               dict(kind="fetch", app=app, dsn=dsn, limit=big))
                line += f" {n(c)} | {r(cq)} |"
            L.append(line)
        if cpu:
            c = med(runs, "rows_per_cpu_s", kind="fetch", app=app, dsn="after_default", limit=big)
            L.append(f"| this driver, defaults | {n(a_def)} | | {n(c)} | |")
        L.append("")
        for dsn, label in (("before_default", "before"), ("after_default", "after")):
            lb = med(runs, "log_bytes", kind="fetch", app=app, dsn=dsn, limit=small)
            if lb is not None:
                L.append(f"- log written with the defaults, {label}: {lb / int(small):,.0f} bytes per row")
        L.append("")
    L.append("The driver against the replay server (its own cost, beside libcurl plus the page "
             "reader on the same answers) is in the section written by `bench/driver_cost.sh`.")
    L.append("")
    L.append("### SELECT 1 (execute, fetch, close; 1,000 repetitions), microseconds")
    L.append("")
    L.append("| | median | p90 | p99 |")
    L.append("|---|---|---|---|")
    for dsn, label in (("before_default", "this driver before, defaults"),
                       ("after_default", "this driver after, defaults"),
                       ("after_off", "this driver after, Logging=false"),
                       ("pg_default", "psqlODBC")):
        L.append(f"| {label} | {n(med(runs, 'median_us', kind='latency', dsn=dsn))} | "
                 f"{n(med(runs, 'p90_us', kind='latency', dsn=dsn))} | "
                 f"{n(med(runs, 'p99_us', kind='latency', dsn=dsn))} |")
    L.append("")
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "user_view_notes.md")
    if os.path.exists(notes):
        with open(notes) as f:
            L.append(f.read().rstrip("\n"))
        L.append("")
    L.append(END)
    return "\n".join(L)


def main():
    runs, meta = parse(sys.argv[1])
    md = sys.argv[2]
    try:
        with open(md) as f:
            old = f.read()
    except FileNotFoundError:
        old = ""
    text = section(runs, meta)
    a, b = old.find(BEGIN), old.find(END)
    if a != -1 and b != -1:
        new = old[:a] + text + old[b + len(END):]
    else:
        # Before the load-test part, which another script appends to.
        marker = "<!-- load-test results:"
        at = old.find(marker)
        new = (old[:at] + text + "\n\n" + old[at:]) if at != -1 else (old + "\n" + text + "\n")
    with open(md, "w") as f:
        f.write(new)


if __name__ == "__main__":
    main()
