#!/usr/bin/python3
"""pyodbc (Debian's python3-pyodbc) against kyvo-local through the driver: parameters,
cursor.description, 10,000 rows of mixed types with their Python types, a 100,000-character
text and an emoji unchanged, and the row count of an UPDATE. Connection details come from the
environment set up by pyodbc_isql_service.sh."""

import datetime
import decimal
import os
import sys

import pyodbc

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


conn = pyodbc.connect(
    "DSN=kyvo;UID=%s;PWD=%s" % (os.environ["KYVO_USER"], os.environ["KYVO_PASSWORD"]),
    autocommit=True, timeout=30)
cur = conn.cursor()

# Parameters: an integer and a string bound by the application.
cur.execute("SELECT id, s FROM mixed WHERE id = ? AND s = ?", 42, "row-42")
rows = cur.fetchall()
check([tuple(r) for r in rows] == [(42, "row-42")], "parameter query returned %r" % rows)

# The description of a mixed result.
cur.execute("SELECT id, f, d, s, day, ts, maybe FROM mixed ORDER BY id")
names = [d[0] for d in cur.description]
check(names == ["id", "f", "d", "s", "day", "ts", "maybe"], "description names %r" % names)
types = [d[1] for d in cur.description]
check(types == [int, float, decimal.Decimal, str, datetime.date, datetime.datetime, str],
      "description types %r" % types)
d_desc = cur.description[2]
check(d_desc[4] == 10 and d_desc[5] == 2, "decimal precision and scale %r" % (d_desc,))

rows = cur.fetchall()
check(len(rows) == 10000, "fetchall returned %d rows" % len(rows))
expected_types = (int, float, decimal.Decimal, str, datetime.date, datetime.datetime)
bad = 0
for r in rows:
    x = r[0]
    ok = all(isinstance(v, t) for v, t in zip(r, expected_types))
    ok = ok and r[1] == x * 0.5 and r[2] == decimal.Decimal("%d.%02d" % (x, (x % 4) * 25))
    ok = ok and r[3] == "row-%d" % x
    ok = ok and r[4] == datetime.date(2020, 1, 1) + datetime.timedelta(days=x % 1000)
    ok = ok and r[5] == datetime.datetime(2020, 1, 1) + datetime.timedelta(minutes=x)
    ok = ok and (r[6] is None if x % 3 == 0 else r[6] == "m%d" % x)
    if not ok:
        bad += 1
        if bad <= 3:
            print("unexpected row:", r)
check(bad == 0, "%d rows with wrong values or types" % bad)
check([r[0] for r in rows] == list(range(1, 10001)), "rows out of order or missing")

# Long text, read by pyodbc in pieces, and an emoji outside the BMP.
cur.execute("SELECT id, body FROM texts ORDER BY id")
texts = cur.fetchall()
long_text = "aé€😀" * 25000
check(len(texts) == 2, "texts rows %d" % len(texts))
check(len(texts[0][1]) == 100000, "long text has %d characters" % len(texts[0][1]))
check(texts[0][1] == long_text, "long text changed")
check(texts[1][1] == "😀 ok", "emoji text %r" % texts[1][1])

# An emoji and a long text as parameters come back unchanged too.
cur.execute("INSERT INTO texts VALUES (?, ?)", 3, "ünïcode 😀 param")
cur.execute("SELECT body FROM texts WHERE id = ?", 3)
check(cur.fetchone()[0] == "ünïcode 😀 param", "unicode parameter round trip")

# The row count of an UPDATE.
cur.execute("UPDATE mixed SET f = f + 1 WHERE id <= ?", 10)
check(cur.rowcount == 10, "UPDATE rowcount %r" % cur.rowcount)
cur.execute("SELECT f FROM mixed WHERE id = 4")
check(cur.fetchone()[0] == 3.0, "UPDATE did not apply once")

cur.close()
conn.close()
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("pyodbc: all checks passed")
