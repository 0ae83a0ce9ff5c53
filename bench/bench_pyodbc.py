#!/usr/bin/python3
"""The row-at-a-time path as a Python application sees it: pyodbc fetches each row with
SQLFetch (row array 1) and reads every column with SQLGetData, for any driver.

    bench_pyodbc.py CONNSTR SQL [fetchall|fetchmany]
    bench_pyodbc.py CONNSTR TABLE executemany ROWS

executemany inserts ROWS rows of four columns (BIGINT, INTEGER, DOUBLE, VARCHAR(32)) into a
fresh TABLE with cursor.executemany and pyodbc's defaults (fast_executemany off: one
SQLExecute per row on the prepared statement).

prints one line of key=value pairs: rows, seconds (execute to the last row), rows_per_s, the
process's CPU seconds over the same span (user and system: steadier than the clock on a loaded
machine, but blind to work done in a server process) and its peak resident memory. fetchmany reads 10,000 rows a call and keeps none.
"""
import resource
import sys
import time

import pyodbc


def executemany(connstr, table, rows):
    conn = pyodbc.connect(connstr, autocommit=True)
    cur = conn.cursor()
    cur.execute("DROP TABLE IF EXISTS " + table)
    cur.execute("CREATE TABLE " + table + " (id BIGINT, i32 INTEGER, dbl DOUBLE PRECISION, s VARCHAR(32))")
    params = [(i, i * 7 % 1000003, i / 8.0, "row %d" % i) for i in range(1, rows + 1)]
    start = time.perf_counter()
    cpu_start = time.process_time()
    cur.executemany("INSERT INTO " + table + " VALUES (?, ?, ?, ?)", params)
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    counted = cur.execute("SELECT COUNT(*) FROM " + table).fetchone()[0]
    cur.execute("DROP TABLE " + table)
    conn.close()
    print("rows=%d seconds=%.4f rows_per_s=%.0f cpu_s=%.4f counted=%d" %
          (rows, seconds, rows / seconds, cpu, counted))
    if counted != rows:
        sys.exit(1)


def main():
    connstr, sql = sys.argv[1], sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else "fetchall"
    if mode == "executemany":
        executemany(connstr, sql, int(sys.argv[4]))
        return
    conn = pyodbc.connect(connstr, autocommit=True)
    cur = conn.cursor()
    start = time.perf_counter()
    cpu_start = time.process_time()
    cur.execute(sql)
    if mode == "fetchall":
        rows = len(cur.fetchall())
    else:
        rows = 0
        while True:
            chunk = cur.fetchmany(10000)
            if not chunk:
                break
            rows += len(chunk)
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    cur.close()
    conn.close()
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("rows=%d seconds=%.4f rows_per_s=%.0f cpu_s=%.4f rows_per_cpu_s=%.0f peak_rss_kb=%d" %
          (rows, seconds, rows / seconds if seconds > 0 else 0, cpu, rows / cpu if cpu > 0 else 0,
           peak_kb))


if __name__ == "__main__":
    main()
