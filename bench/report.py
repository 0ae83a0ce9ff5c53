#!/usr/bin/env python3
"""Turns the raw lines of bench/run.sh into bench/RESULTS.md and the rows-per-second chart.

    report.py RESULTS_TXT RESULTS_MD CHART_SVG

Every measurement line holds key=value pairs (the tags of the run followed by the program's
output). Medians are taken over the repetitions; ratios are taken within each repetition
(the two sides measured minutes apart on the same machine) and their median is reported.
"""
import math
import os
import statistics
import sys

import md_section

USER_VIEW_BEGIN = "<!-- user-view: written by bench/user_view.sh; kept by bench/run.sh -->"
USER_VIEW_END = "<!-- /user-view -->"
LOAD_TEST_MARKER = "<!-- load-test results: appended below by the load-test script; kept by bench/run.sh -->"


def parse(path):
    meta, text, runs = {}, {}, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("meta_text "):
                key, _, value = line[len("meta_text "):].partition("=")
                text[key] = value
                continue
            fields = {}
            for part in line.split():
                if "=" in part:
                    k, _, v = part.partition("=")
                    fields[k] = v
            if line.startswith("meta "):
                meta.update(fields)
            else:
                runs.append(fields)
    return meta, text, runs


def num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def select(runs, **tags):
    out = []
    for r in runs:
        if all(r.get(k) == str(v) for k, v in tags.items()):
            out.append(r)
    return out


def med(runs, key, **tags):
    vals = [num(r.get(key)) for r in select(runs, **tags)]
    vals = [v for v in vals if v is not None]
    return statistics.median(vals) if vals else None


def ratio(runs, key, num_tags, den_tags, invert=False):
    """Median over repetitions of num/den, each pair from the same repetition."""
    reps = sorted({r.get("rep") for r in runs if r.get("rep")}, key=lambda x: int(x))
    vals = []
    for rep in reps:
        a = med(runs, key, rep=rep, **num_tags)
        b = med(runs, key, rep=rep, **den_tags)
        if a and b:
            vals.append(b / a if invert else a / b)
    return statistics.median(vals) if vals else None


def fmt_int(v):
    return "n/a" if v is None else f"{v:,.0f}"


def fmt_ratio(v):
    return "n/a" if v is None else f"{v:.2f}"


def fmt_mb(kb):
    return "n/a" if kb is None else f"{kb / 1024:.1f} MB"


def chart(runs, sizes, path):
    series = [
        ("transfer alone (libcurl, no parsing)", "#888888", dict(impl="floor_transfer")),
        ("protocol floor (libcurl + page reader)", "#1f77b4", dict(impl="floor_parse")),
        ("driver, row array 1000, logging off", "#d62728", dict(impl="driver", **{"as": "1000"}, log="off")),
    ]
    points = []
    for label, color, tags in series:
        pts = []
        for s in sizes:
            v = med(runs, "rows_per_s", kind="fetch", qbs=s, **tags)
            if v is not None:
                pts.append((s, v))
        points.append((label, color, pts))
    peer = med(runs, "rows_per_s", kind="fetch", impl="peer", **{"as": "1000"})
    ymax = max([v for _, _, pts in points for _, v in pts] + [peer or 0, 1])
    ymax = ymax * 1.25  # room for the legend
    W, H, L, R, T, B = 760, 440, 90, 30, 40, 70
    xs = [math.log10(s) for s in sizes]
    x0, x1 = min(xs), max(xs)

    def X(s):
        return L + (math.log10(s) - x0) / ((x1 - x0) or 1) * (W - L - R)

    def Y(v):
        return T + (1 - v / ymax) * (H - T - B)

    o = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
         f'font-family="sans-serif" font-size="12">',
         f'<rect width="{W}" height="{H}" fill="white"/>',
         f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="15">'
         'Rows per second against page size (QueryBatchSize), 1,000,000 rows x 10 columns</text>']
    step = 10 ** math.floor(math.log10(ymax / 5))
    for m in (1, 2, 5, 10):
        if ymax / (step * m) <= 8:
            step *= m
            break
    v = 0.0
    while v <= ymax:
        y = Y(v)
        o.append(f'<line x1="{L}" y1="{y:.1f}" x2="{W - R}" y2="{y:.1f}" stroke="#e5e5e5"/>')
        o.append(f'<text x="{L - 6}" y="{y + 4:.1f}" text-anchor="end">{v:,.0f}</text>')
        v += step
    for s in sizes:
        x = X(s)
        o.append(f'<line x1="{x:.1f}" y1="{T}" x2="{x:.1f}" y2="{H - B}" stroke="#f0f0f0"/>')
        o.append(f'<text x="{x:.1f}" y="{H - B + 16}" text-anchor="middle">{s:,}</text>')
    o.append(f'<text x="{(L + W - R) / 2}" y="{H - B + 36}" text-anchor="middle">'
             'rows per page request (log scale)</text>')
    o.append(f'<text x="18" y="{(T + H - B) / 2}" text-anchor="middle" '
             f'transform="rotate(-90 18 {(T + H - B) / 2})">rows per second (median)</text>')
    o.append(f'<rect x="{L}" y="{T}" width="{W - L - R}" height="{H - T - B}" fill="none" stroke="#333"/>')
    if peer:
        y = Y(peer)
        o.append(f'<line x1="{L}" y1="{y:.1f}" x2="{W - R}" y2="{y:.1f}" stroke="#2ca02c" '
                 'stroke-dasharray="6,4" stroke-width="2"/>')
    for label, color, pts in points:
        if not pts:
            continue
        d = " ".join(f"{X(s):.1f},{Y(v):.1f}" for s, v in pts)
        o.append(f'<polyline points="{d}" fill="none" stroke="{color}" stroke-width="2.5"/>')
        for s, v in pts:
            o.append(f'<circle cx="{X(s):.1f}" cy="{Y(v):.1f}" r="3.5" fill="{color}"/>')
    legend = [(l, c, False) for l, c, p in points if p]
    if peer:
        legend.append(("peer: SQLite ODBC driver on the same file (no network)", "#2ca02c", True))
    lx, ly = L + 10, T + 14
    for label, color, dashed in legend:
        dash = ' stroke-dasharray="6,4"' if dashed else ""
        o.append(f'<line x1="{lx}" y1="{ly - 4}" x2="{lx + 24}" y2="{ly - 4}" stroke="{color}" '
                 f'stroke-width="2.5"{dash}/>')
        o.append(f'<text x="{lx + 30}" y="{ly}">{label}</text>')
        ly += 16
    o.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(o) + "\n")


def main():
    src, md_path, svg_path = sys.argv[1:4]
    meta, text, runs = parse(src)
    big = meta.get("big_rows", "1000000")
    small = meta.get("small_rows", "200000")
    trace_rows = meta.get("trace_rows", "100000")
    sizes = [200, 1000, 5000, 10000, 20000, 50000]
    chart(runs, sizes, svg_path)

    def drv(qbs, as_, log, limit=None):
        limit = limit or (small if str(qbs) == "200" else big)
        return dict(kind="fetch", impl="driver", qbs=qbs, log=log, limit=limit, **{"as": as_})

    def flo(qbs, mode):
        return dict(kind="fetch", impl="floor_" + mode, qbs=qbs,
                    limit=small if str(qbs) == "200" else big)

    L = []
    L.append("# Benchmark results")
    L.append("")
    L.append("Written by `bash bench/run.sh` (see README, section Benchmarks); do not edit by hand "
             "except the sections named as kept. Medians over "
             f"{meta.get('reps', '?')} repetitions; every ratio is the median of the ratios "
             "measured within one repetition.")
    L.append("")
    L.append("## Machine")
    L.append("")
    L.append(f"- {meta.get('cores', '?')} cores: {text.get('cpu', '?')}; {text.get('mem', '?')} of memory; {text.get('kernel', '?')}")
    L.append(f"- libcurl {text.get('libcurl', '?')}, jsoncpp {text.get('jsoncpp', '?')}, "
             f"unixODBC {text.get('unixodbc', '?')}, peer {text.get('peer', '?')}")
    L.append(f"- driver built in Release from commit {text.get('commit', '?')}; suite took "
             f"{meta.get('elapsed_s', '?')} s" + (" (quick mode: one repetition, fewer rows)" if meta.get("quick") == "1" else ""))
    L.append("- the machine is shared: absolute numbers move from run to run, the ratios much less")
    L.append("")
    L.append("## Commands")
    L.append("")
    L.append("- workload: `zbench-gen` writes `bench_rows` (1,000,000 rows: BIGINT id, INTEGER, DOUBLE, "
             "DECIMAL(12,2), VARCHAR(16), VARCHAR(64), DATE, DATE_TIME, BOOLEAN, INTEGER NULL in one row of ten) "
             "into a SQLite file, served by `kyvo-local --schema bench=FILE --schema scratch=:memory: --port 0`")
    L.append("- driver: `zbench-odbc fetch CONNSTR \"SELECT * FROM bench_rows\" ARRAYSIZE` through unixODBC: "
             "SQLExecDirectW, every column bound with its natural C type (SBIGINT, SLONG, DOUBLE, CHAR for DECIMAL, "
             "WCHAR for text and BOOLEAN, DATE and TIMESTAMP structs), SQLFetch to the end; DSN keys "
             "ServerName, ServerPort, UseSSL=false, QueryBatchSize, Logging, LogLevel, LogPath")
    L.append("- floor: `zbench-floor PORT USER PASSWORD fetch SQL BATCH parse|transfer`: the driver's requests "
             "(prepare, execute, pages with the same start/size/wait/schema, cursor and prepared-statement "
             "deletes) on one reused libcurl handle; `parse` reads every page with the driver's page reader "
             "(the response text decoded in place into a cell table, as the driver holds a page) and reads "
             "three columns per row, `transfer` only receives")
    L.append("- peer: the same `zbench-odbc fetch` with `Driver=libsqlite3odbc.so; Database=FILE`")
    L.append("- latency: `zbench-odbc latency CONNSTR 1000` (SELECT 1: SQLExecDirectW, SQLFetch, SQLCloseCursor) "
             "against `zbench-floor ... latency 1000 5|3`")
    L.append("- inserts: `zbench-odbc insert CONNSTR ROWS SETSIZE scratch.ins_rows` (BIGINT, INTEGER, DOUBLE, "
             "VARCHAR(32) parameters; SQLPrepareW once, SQLExecute per set of SETSIZE rows; in-memory schema)")
    L.append(f"- row counts: the full table ({int(big):,} rows) unless stated; QueryBatchSize 200 reads the "
             f"first {int(small):,} rows, TRACE runs the first {int(trace_rows):,} (it writes about 50 log lines per row)")
    L.append("")

    # Targets
    t_fetch = ratio(runs, "rows_per_s", drv(10000, "1000", "off"), flo(10000, "parse"))
    mem_rows = []
    for qbs in (10000, 50000):
        rss = med(runs, "peak_rss_kb", **drv(qbs, "1000", "off"))
        page = med(runs, "max_page_bytes", **flo(qbs, "parse"))
        mem_rows.append((qbs, rss, page))
    lat_d = med(runs, "median_us", kind="latency", impl="driver")
    lat_5 = med(runs, "median_us", kind="latency", impl="floor5")
    lat_3 = med(runs, "median_us", kind="latency", impl="floor3")
    r_lat5 = ratio(runs, "median_us", dict(kind="latency", impl="driver"), dict(kind="latency", impl="floor5"))
    r_lat3 = ratio(runs, "median_us", dict(kind="latency", impl="driver"), dict(kind="latency", impl="floor3"))
    r_ins = ratio(runs, "rows_per_s", dict(kind="insert", impl="arrays"), dict(kind="insert", impl="single"))

    def verdict(ok):
        return "n/a" if ok is None else ("met" if ok else "**not met**")

    L.append("## Targets (logging off)")
    L.append("")
    L.append("| Target | Measured | Verdict |")
    L.append("|---|---|---|")
    L.append(f"| fetch, row array 1000, QueryBatchSize 10,000: at least 0.80 of the protocol floor | "
             f"{fmt_ratio(t_fetch)} of the floor | {verdict(None if t_fetch is None else t_fetch >= 0.8)} |")
    for qbs, rss, page in mem_rows:
        limit = None if page is None else 3 * page / 1024 + 30 * 1024
        ok = None if rss is None or limit is None else rss <= limit
        L.append(f"| peak memory, whole table, QueryBatchSize {qbs:,}: at most 3 x largest page + 30 MB | "
                 f"{fmt_mb(rss)} against a limit of {fmt_mb(limit)} (largest page {fmt_mb(None if page is None else page / 1024)}); "
                 f"{fmt_ratio(None if rss is None or not limit else rss / limit)} of the limit | {verdict(ok)} |")
    L.append(f"| SELECT 1 latency: at most 1.2 x the floor of the same exchanges | "
             f"{fmt_ratio(r_lat5)} x the five exchanges the driver makes ({fmt_int(lat_d)} us against {fmt_int(lat_5)} us); "
             f"{fmt_ratio(r_lat3)} x three exchanges ({fmt_int(lat_3)} us) | {verdict(None if r_lat5 is None else r_lat5 <= 1.2)} |")
    L.append(f"| parameter arrays: at least 20 x the rows per second of one row per execution | "
             f"{fmt_ratio(r_ins)} x | {verdict(None if r_ins is None else r_ins >= 20)} |")
    L.append("")
    L.append("The five exchanges of one SELECT 1 are those the driver's log shows for SQLExecDirectW, SQLFetch "
             "and SQLCloseCursor on a reused statement: prepare, execute, first page (with the schema), "
             "delete of the cursor at the close, and delete of the previous prepared statement at the next "
             "prepare. The three-exchange floor leaves out the two deletes (it makes them after the clock stops).")
    L.append("")

    # Fetch table
    L.append("## 1. Fetch throughput through the Driver Manager (rows per second, median)")
    L.append("")
    L.append("| QueryBatchSize | Row array | Logging off | ERROR | off / floor | floor (parse) | transfer alone |")
    L.append("|---|---|---|---|---|---|---|")
    for qbs in (200, 10000, 50000):
        for as_ in ("1", "1000"):
            off = med(runs, "rows_per_s", **drv(qbs, as_, "off"))
            err = med(runs, "rows_per_s", **drv(qbs, as_, "error")) if qbs != 50000 else None
            r = ratio(runs, "rows_per_s", drv(qbs, as_, "off"), flo(qbs, "parse"))
            fp = med(runs, "rows_per_s", **flo(qbs, "parse"))
            ft = med(runs, "rows_per_s", **flo(qbs, "transfer"))
            err_text = fmt_int(err) if qbs != 50000 else "(not run)"
            L.append(f"| {qbs:,} | {as_} | {fmt_int(off)} | {err_text} | {fmt_ratio(r)} | {fmt_int(fp)} | {fmt_int(ft)} |")
    L.append("")
    L.append(f"What the default log level costs (QueryBatchSize 10,000, first {int(trace_rows):,} rows):")
    L.append("")
    L.append("| Row array | Logging off | TRACE (the default) | TRACE / off | TRACE, BufferLogWrites=true | buffered / off | log written |")
    L.append("|---|---|---|---|---|---|---|")
    for as_ in ("1", "1000"):
        off = med(runs, "rows_per_s", **drv(10000, as_, "off", trace_rows))
        tr = med(runs, "rows_per_s", **drv(10000, as_, "trace", trace_rows))
        tb = med(runs, "rows_per_s", **drv(10000, as_, "tracebuf", trace_rows))
        r = ratio(runs, "rows_per_s", drv(10000, as_, "trace", trace_rows), drv(10000, as_, "off", trace_rows))
        rb = ratio(runs, "rows_per_s", drv(10000, as_, "tracebuf", trace_rows), drv(10000, as_, "off", trace_rows))
        size = med(runs, "bytes", kind="logsize", qbs="10000", log="trace", limit=trace_rows, **{"as": as_})
        L.append(f"| {as_} | {fmt_int(off)} | {fmt_int(tr)} | {fmt_ratio(r)} | {fmt_int(tb)} | {fmt_ratio(rb)} | {fmt_mb(None if size is None else size / 1024)} |")
    L.append("")
    L.append("TRACE writes about 50 lines per row; by default (BufferLogWrites=false) every line is "
             "flushed to the file at once, one write system call per line. Logging off and ERROR "
             "test the level once per message and format nothing.")
    L.append("")
    L.append("## 2. The floor of the protocol and the chart")
    L.append("")
    L.append("![rows per second against page size](rows_per_second.svg)")
    L.append("")
    L.append("| QueryBatchSize | driver (array 1000, off) | floor (parse) | transfer alone | driver / floor | largest page |")
    L.append("|---|---|---|---|---|---|")
    for qbs in sizes:
        d = med(runs, "rows_per_s", **drv(qbs, "1000", "off"))
        fp = med(runs, "rows_per_s", **flo(qbs, "parse"))
        ft = med(runs, "rows_per_s", **flo(qbs, "transfer"))
        r = ratio(runs, "rows_per_s", drv(qbs, "1000", "off"), flo(qbs, "parse"))
        page = med(runs, "max_page_bytes", **flo(qbs, "parse"))
        L.append(f"| {qbs:,} | {fmt_int(d)} | {fmt_int(fp)} | {fmt_int(ft)} | {fmt_ratio(r)} | {fmt_mb(None if page is None else page / 1024)} |")
    L.append("")
    L.append("## 3. The peer: SQLite ODBC driver on the same file")
    L.append("")
    L.append("| Row array | peer rows/s | driver rows/s (QueryBatchSize 10,000, off) | driver / peer | peer peak memory |")
    L.append("|---|---|---|---|---|")
    for as_ in ("1", "1000"):
        p = med(runs, "rows_per_s", kind="fetch", impl="peer", **{"as": as_})
        d = med(runs, "rows_per_s", **drv(10000, as_, "off"))
        r = ratio(runs, "rows_per_s", drv(10000, as_, "off"), dict(kind="fetch", impl="peer", **{"as": as_}))
        m = med(runs, "peak_rss_kb", kind="fetch", impl="peer", **{"as": as_})
        L.append(f"| {as_} | {fmt_int(p)} | {fmt_int(d)} | {fmt_ratio(r)} | {fmt_mb(m)} |")
    L.append("")
    L.append("## 4. Peak memory of the fetching process (whole table, row array 1000, logging off)")
    L.append("")
    L.append("| QueryBatchSize | driver peak RSS | before the query | floor peak RSS (one parsed page) | largest page (JSON) | limit 3 x page + 30 MB |")
    L.append("|---|---|---|---|---|---|")
    for qbs in (200, 10000, 50000):
        rss = med(runs, "peak_rss_kb", **drv(qbs, "1000", "off"))
        before = med(runs, "rss_before_kb", **drv(qbs, "1000", "off"))
        page = med(runs, "max_page_bytes", **flo(qbs, "parse"))
        frss = med(runs, "peak_rss_kb", **flo(qbs, "parse"))
        limit = None if page is None else 3 * page / 1024 + 30 * 1024
        L.append(f"| {qbs:,} | {fmt_mb(rss)} | {fmt_mb(before)} | {fmt_mb(frss)} | {fmt_mb(None if page is None else page / 1024)} | {fmt_mb(limit)} |")
    L.append("")
    L.append("## 5. Small-statement latency (SELECT 1, 1,000 repetitions)")
    L.append("")
    L.append("| | median | p90 | p99 |")
    L.append("|---|---|---|---|")
    for impl, label in (("driver", "driver: execute, fetch, close"),
                        ("floor5", "libcurl: the same five exchanges"),
                        ("floor3", "libcurl: prepare, execute, first page")):
        L.append(f"| {label} | {fmt_int(med(runs, 'median_us', kind='latency', impl=impl))} us | "
                 f"{fmt_int(med(runs, 'p90_us', kind='latency', impl=impl))} us | "
                 f"{fmt_int(med(runs, 'p99_us', kind='latency', impl=impl))} us |")
    L.append("")
    L.append("## 6. Inserts")
    L.append("")
    arr = med(runs, "rows_per_s", kind="insert", impl="arrays")
    single = med(runs, "rows_per_s", kind="insert", impl="single")
    arr_rows = med(runs, "rows", kind="insert", impl="arrays")
    single_rows = med(runs, "rows", kind="insert", impl="single")
    L.append("| | rows | rows per second |")
    L.append("|---|---|---|")
    L.append(f"| parameter arrays of 1,000 sets | {fmt_int(arr_rows)} | {fmt_int(arr)} |")
    L.append(f"| one row per execution | {fmt_int(single_rows)} | {fmt_int(single)} |")
    L.append("")
    L.append(f"Ratio {fmt_ratio(r_ins)}. One row per execution is measured on fewer rows to keep the suite short; "
             "its rate is steady after the first few hundred executions.")
    L.append("")

    here = os.path.dirname(os.path.abspath(__file__))
    notes = os.path.join(here, "optimisations.md")
    if os.path.exists(notes):
        with open(notes) as f:
            L.append(f.read().rstrip("\n"))
        L.append("")

    tail = None
    if os.path.exists(md_path):
        with open(md_path) as f:
            old = f.read()
        at = old.find(LOAD_TEST_MARKER)
        if at != -1:
            tail = old[at:]
        # The section bench/user_view.sh writes is kept where it stands, before the load test.
        a, b = old.find(USER_VIEW_BEGIN), old.find(USER_VIEW_END)
        if a != -1 and b != -1:
            L.append(old[a:b + len(USER_VIEW_END)])
            L.append("")
        # So is every named section another benchmark script writes (bench/md_section.py).
        for block in md_section.sections(old[:at] if at != -1 else old):
            L.append(block)
            L.append("")
    if tail is None:
        tail = (LOAD_TEST_MARKER + "\n\n## Load test latency percentiles\n\n"
                "Appended by the load-test script; not written by bench/run.sh.\n")
    with open(md_path, "w") as f:
        f.write("\n".join(L) + "\n" + tail)


if __name__ == "__main__":
    main()
