#!/usr/bin/python3
"""pyodbc (Debian's python3-pyodbc) as an application uses the driver: connection-string and
DSN connects, a parameter of every Python type, executemany with and without fast_executemany,
fetchone/fetchmany/fetchall, description, rowcount, Unicode round trips, commit and rollback,
and errors raised as pyodbc.Error subclasses carrying the SQLSTATE and the message.

Run by pyodbc_app.sh, which starts kyvo-local with the sample sales schema and sets up the
ODBC configuration (DSN "sales") in the environment."""

import datetime
import decimal
import os
import sys
import time
import traceback

import pyodbc

PWD = os.environ["KYVO_PASSWORD"]
USER = os.environ["KYVO_USER"]
PORT = os.environ["kyvo_port"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


GROUPS = []


def section(fn):
    """Registers a group of checks, run in order; see the end of the file."""
    GROUPS.append(fn)
    return fn


def run(fn):
    """Runs one group; an unexpected exception fails the group, not the whole run."""
    try:
        fn()
    except Exception:  # noqa: BLE001 - report everything a group raises
        failures.append("%s raised" % fn.__name__)
        print("FAIL: %s raised:" % fn.__name__)
        traceback.print_exc(file=sys.stdout)


def connect(**kw):
    return pyodbc.connect("DSN=sales;PWD=%s" % PWD, timeout=30, **kw)


def expect_error(call, klass, sqlstate, text):
    """call() must raise `klass` (a pyodbc.Error subclass) whose args are (SQLSTATE, message)."""
    try:
        call()
    except pyodbc.Error as e:
        check(isinstance(e, klass), "%s raised %s, not %s: %r" % (text, type(e).__name__,
                                                                  klass.__name__, e.args))
        check(len(e.args) == 2 and e.args[0] == sqlstate,
              "%s: SQLSTATE %r, expected %s" % (text, e.args[0] if e.args else None, sqlstate))
        msg = e.args[1] if len(e.args) > 1 else ""
        check("[Zorvel][KYVO-ODBC]" in msg, "%s: message without the driver's prefix: %r"
              % (text, msg))
        check(PWD not in msg, "%s: the password is in the message" % text)
        return msg
    check(False, "%s raised nothing" % text)
    return ""


@section
def connects():
    # DSN connect: UID comes from the profile, the password from the connection string.
    with connect() as c:
        check(c.execute("SELECT count(*) FROM regions").fetchone()[0] == 8, "DSN connect")
        check(c.getinfo(pyodbc.SQL_DBMS_NAME) == "Zorvel Connect", "SQL_DBMS_NAME")
        check(c.getinfo(pyodbc.SQL_DRIVER_ODBC_VER) == "03.51", "SQL_DRIVER_ODBC_VER")
    # Keyword arguments are turned into the same connection string by pyodbc.
    with pyodbc.connect(dsn="sales", uid=USER, pwd=PWD, timeout=30) as c:
        check(c.execute("SELECT 1").fetchone()[0] == 1, "keyword connect")
    # Keys in the connection string win over the profile's: the profile "wrongport" points at a
    # closed port, the string gives the right one.
    with pyodbc.connect("DSN=wrongport;ServerPort=%s;UID=%s;PWD=%s" % (PORT, USER, PWD),
                        timeout=30) as c:
        check(c.execute("SELECT 2").fetchone()[0] == 2, "connection-string key over the profile")
    # A closed port: no attempt after the first could mend it, so the connect fails at once,
    # and the one message pyodbc shows names the place and what to check.
    started = time.monotonic()
    msg = expect_error(lambda: pyodbc.connect("DSN=wrongport;UID=%s;PWD=%s" % (USER, PWD),
                                              timeout=30),
                       pyodbc.OperationalError, "08S01", "closed port")
    check(time.monotonic() - started < 1.0, "closed port: the connect took %.1f s"
          % (time.monotonic() - started))
    check("Nothing accepted the connection at 127.0.0.1:" in msg and "ServerPort" in msg,
          "closed port message: %r" % msg)
    # pyodbc raises InterfaceError for 28000.
    msg = expect_error(lambda: pyodbc.connect("DSN=sales;PWD=not-the-password", timeout=30),
                       pyodbc.InterfaceError, "28000", "wrong password")
    check("refused the credentials of user \"%s\"" % USER in msg and "PWD" in msg,
          "wrong password message names the user and the key: %r" % msg)
    # A string that names the driver and no DSN takes every setting from itself: UseSSL keeps
    # its default (true) unless the string says otherwise, whatever the DSNs hold.
    dsn_less = ("DRIVER={ZODBC};ServerName=127.0.0.1;ServerPort=%s;UID=%s;PWD={%s};LogPath=%s"
                % (PORT, USER, PWD.replace("}", "}}"), os.environ["ZODBC_LOG"]))
    expect_error(lambda: pyodbc.connect(dsn_less, timeout=30), pyodbc.OperationalError, "08S01",
                 "DSN-less string with HTTPS against the HTTP port")
    with pyodbc.connect(dsn_less + ";UseSSL=false", timeout=30) as c:
        check(c.execute("SELECT count(*) FROM regions").fetchone()[0] > 0,
              "DSN-less connection reads the sample schema")


@section
def parameters_of_every_type():
    with connect(autocommit=True) as c:
        cur = c.cursor()
        cur.execute("CREATE TABLE kinds (id INTEGER PRIMARY KEY, empty_col VARCHAR(10), flag BOOLEAN,"
                    " small SMALLINT, i INTEGER, big BIGINT, f DOUBLE, d DECIMAL(18,4),"
                    " s VARCHAR(200), day DATE, t TIME, ts TIMESTAMP)")
        rows = [
            (1, None, True, -32768, -2147483648, -(2 ** 63), -1.5e-300, decimal.Decimal("-12345.6789"),
             "Grüße, 世界 😀", datetime.date(2024, 2, 29), datetime.time(0, 0, 0),
             datetime.datetime(2024, 2, 29, 23, 59, 58)),
            (2, None, False, 32767, 2147483647, 2 ** 63 - 1, 1.7976931348623157e308,
             decimal.Decimal("12345678.9012"), "", datetime.date(1, 1, 1),
             datetime.time(23, 59, 59), datetime.datetime(1970, 1, 1, 0, 0, 0)),
            (3, None, True, 0, 0, 0, 0.0, decimal.Decimal("0.5"), "x" * 200,
             datetime.date(9999, 12, 31), datetime.time(12, 34, 56),
             datetime.datetime(2038, 1, 19, 3, 14, 7)),
        ]
        for r in rows:
            cur.execute("INSERT INTO kinds VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", *r)
            check(cur.rowcount == 1, "INSERT rowcount %r for row %d" % (cur.rowcount, r[0]))
        got = cur.execute("SELECT * FROM kinds ORDER BY id").fetchall()
        check(len(got) == 3, "kinds has %d rows" % len(got))
        for want, row in zip(rows, got):
            # BOOLEAN columns are character data ('true'/'false'); everything else keeps its type.
            expected = list(want)
            expected[2] = "true" if want[2] else "false"
            for k, (e, g) in enumerate(zip(expected, row)):
                check(type(e) is type(g) and e == g,
                      "row %d column %s: sent %r, read back %r" % (want[0], cur.description[k][0],
                                                                  e, g))
        # Each parameter also selects the row it was stored in.
        for k, name in enumerate(["flag", "small", "i", "big", "f", "d", "s", "day", "t", "ts"],
                                 start=2):
            value = rows[0][k]
            n = cur.execute("SELECT count(*) FROM kinds WHERE %s = ?" % name, value).fetchone()[0]
            want = sum(1 for r in rows if r[k] == value)
            check(n == want, "WHERE %s = %r matched %d rows, expected %d" % (name, value, n, want))
        n = cur.execute("SELECT count(*) FROM kinds WHERE empty_col IS ?", None).fetchone()[0]
        check(n == 3, "IS NULL parameter matched %d rows" % n)
        # bytes and bytearray: binary parameters are refused by the driver with HYC00, cleanly.
        for value in (b"\x00\x01", bytearray(b"ab")):
            msg = expect_error(lambda: cur.execute("SELECT ?", value), pyodbc.Error, "HYC00",
                               "binary parameter %r" % value)
            check("SQL_C_BINARY" in msg, "binary refusal names SQL_C_BINARY: %r" % msg)
        check(cur.execute("SELECT 41 + ?", 1).fetchone()[0] == 42, "statement usable after refusal")


BASE_TIME = datetime.datetime(2024, 5, 1, 8, 0, 0)
BULK_SQL = "INSERT INTO {} VALUES (?, ?, ?, ?, ?)"


def bulk_rows(first, n):
    return [(i, "zeilé-%d-☃" % i, decimal.Decimal(i) / 4, BASE_TIME + datetime.timedelta(hours=i),
             None if i % 5 == 0 else "n%d" % i) for i in range(first, first + n)]


def bulk_table(cur, name):
    cur.execute("CREATE TABLE %s (id INTEGER PRIMARY KEY, label VARCHAR(40), amount"
                " DECIMAL(10,2), at TIMESTAMP, note VARCHAR(20))" % name)


def check_bulk(cur, name, want_rows):
    got = cur.execute("SELECT id, label, amount, at, note FROM %s ORDER BY id" % name).fetchall()
    check(len(got) == len(want_rows), "%s: %d rows stored, expected %d" % (name, len(got),
                                                                          len(want_rows)))
    want = {r[0]: r for r in want_rows}
    bad = [tuple(g) for g in got if tuple(g) != want.get(g[0])]
    check(not bad, "%s: %d rows differ, first %r vs %r"
          % (name, len(bad), bad[:1], [want.get(b[0]) for b in bad[:1]]))


def executemany_with_a_failing_row(cur, name, parameter_array=False):
    # The third row breaks the primary key and the existing row is left as it was. Row by row,
    # the error reaches the application as an exception. As one parameter array the other sets
    # still run: ODBC reports a set that fails among sets that succeed as a warning
    # (SQL_SUCCESS_WITH_INFO with a record of the set's SQLSTATE, 23000 here), which pyodbc
    # does not raise.
    clash = [(5001, "a", 1, BASE_TIME, None), (5002, "b", 2, BASE_TIME, None),
             (1001, "dup", 3, BASE_TIME, None)]
    try:
        cur.executemany(BULK_SQL.format(name), clash)
        check(parameter_array, "%s: executemany with a duplicate key raised nothing" % name)
    except pyodbc.Error as e:
        check(not parameter_array and isinstance(e, pyodbc.IntegrityError)
              and "UNIQUE" in e.args[1], "%s: duplicate key in executemany: %r" % (name, e.args))
    if parameter_array:
        n = cur.execute("SELECT count(*) FROM %s WHERE id IN (5001, 5002)" % name).fetchone()[0]
        check(n == 2, "%s: the sets beside the failing one: %d of 2 stored" % (name, n))
    row = cur.execute("SELECT label FROM %s WHERE id = 1001" % name).fetchone()
    check(row[0] == "zeilé-1001-☃", "%s: the failing row changed the existing one: %r"
          % (name, row))


@section
def executemany_row_by_row():
    with connect(autocommit=True) as c:
        cur = c.cursor()
        cur.fast_executemany = False
        bulk_table(cur, "bulk")
        rows = bulk_rows(1001, 500)
        cur.executemany(BULK_SQL.format("bulk"), rows)
        check_bulk(cur, "bulk", rows)
        executemany_with_a_failing_row(cur, "bulk")
        n = cur.execute("SELECT count(*) FROM bulk WHERE id IN (5001, 5002)").fetchone()[0]
        check(n == 2, "rows before the failing one: %d of 2 stored" % n)


def fast_executemany():
    # pyodbc's fast_executemany sends the rows as one parameter array bound row-wise
    # (SQL_ATTR_PARAM_BIND_TYPE) in a single execute.
    with connect(autocommit=True) as c:
        cur = c.cursor()
        bulk_table(cur, "fastbulk")
        cur.fast_executemany = True
        # pyodbc takes decimal scale and text lengths from setinputsizes when the driver does
        # not describe parameters.
        cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_WVARCHAR, 40, 0),
                           (pyodbc.SQL_DECIMAL, 10, 2), (pyodbc.SQL_TYPE_TIMESTAMP, 23, 3),
                           (pyodbc.SQL_WVARCHAR, 20, 0)])
        rows = bulk_rows(1001, 2000)
        cur.executemany(BULK_SQL.format("fastbulk"), rows)
        check_bulk(cur, "fastbulk", rows)
        executemany_with_a_failing_row(cur, "fastbulk", parameter_array=True)


@section
def fetching_and_description():
    with connect() as c:
        cur = c.cursor()
        cur.arraysize = 7
        cur.execute("SELECT order_id, customer_id, ordered_at, status FROM orders ORDER BY order_id")
        d = cur.description
        check([x[0] for x in d] == ["order_id", "customer_id", "ordered_at", "status"],
              "description names %r" % [x[0] for x in d])
        check([x[1] for x in d] == [int, int, datetime.datetime, str],
              "description types %r" % [x[1] for x in d])
        check(d[3][3] == 12 or d[3][4] == 12, "status column size 12 in %r" % (d[3],))
        first = cur.fetchone()
        check(first is not None and first[0] == 100001 and first.order_id == 100001,
              "fetchone %r" % (first,))
        check(first[2] == datetime.datetime(2024, 1, 1, 5, 47), "timestamp %r" % (first[2],))
        some = cur.fetchmany()
        check([r[0] for r in some] == list(range(100002, 100009)), "fetchmany(arraysize=7)")
        more = cur.fetchmany(3)
        check([r[0] for r in more] == [100009, 100010, 100011], "fetchmany(3)")
        rest = cur.fetchall()
        check(len(rest) == 1500 - 11 and rest[-1][0] == 101500, "fetchall rest %d" % len(rest))
        check(cur.fetchone() is None and cur.fetchall() == [], "after the end")
        # Iteration, and a second statement on the same cursor replacing the first result.
        cur.execute("SELECT region_id, name FROM regions ORDER BY region_id")
        check([tuple(r) for r in cur][:2] == [(1, "North"), (2, "South")], "iteration")
        cur.execute("SELECT unit_price, weight_kg, rating, stock_level FROM products"
                    " WHERE product_id = 3")
        d = cur.description
        check([x[1] for x in d] == [decimal.Decimal, float, float, int], "numeric types %r" % (d,))
        check(d[0][4] == 10 and d[0][5] == 2, "DECIMAL(10,2) precision and scale %r" % (d[0],))
        row = cur.fetchone()
        check(row[0] == decimal.Decimal("30.25") and row[1] == 1.0 and row[2] == 4.9
              and row[3] == 33, "product 3 %r" % (row,))
        # rowcount: -1 for a query is what DB API allows; UPDATE gives the rows changed.
        cur.execute("UPDATE products SET stock_level = stock_level WHERE category = ?", "Books")
        check(cur.rowcount == 20, "UPDATE rowcount %r, expected 20" % cur.rowcount)
        cur.execute("DELETE FROM order_lines WHERE order_id = -1")
        check(cur.rowcount == 0, "DELETE of nothing rowcount %r" % cur.rowcount)
        c.rollback()


@section
def unicode_round_trips():
    texts = ["ASCII", "Ünïcödé ßtraße", "日本語のテキスト", "emoji 😀🎉 outside the BMP",
             "mixed ɐ ʎ ∑ € 𝄞", "quote ' and \" and \\ backslash", "tab\tand\nnewline",
             "a" * 4000 + "é" * 4000 + "😀" * 1000]
    with connect(autocommit=True) as c:
        cur = c.cursor()
        cur.execute("CREATE TABLE texts (id INTEGER PRIMARY KEY, body TEXT)")
        for i, t in enumerate(texts):
            cur.execute("INSERT INTO texts VALUES (?, ?)", i, t)
        got = [r[0] for r in cur.execute("SELECT body FROM texts ORDER BY id").fetchall()]
        for t, g in zip(texts, got):
            check(t == g, "text round trip: sent %r..., got %r..." % (t[:30], (g or "")[:30]))
        # Unicode in the SQL text itself, as a literal and as an alias.
        row = cur.execute("SELECT 'Grüße 😀' AS \"spalte_ü\"").fetchone()
        check(row[0] == "Grüße 😀", "literal in SQL text %r" % (row[0],))
        check(cur.description[0][0] == "spalte_ü", "Unicode alias %r" % cur.description[0][0])
        n = cur.execute("SELECT count(*) FROM customers WHERE name = ?", "Björn Nørgaard").fetchone()
        check(n[0] == 4, "Unicode parameter in WHERE matched %r" % n[0])


@section
def explicit_transactions():
    # An explicit BEGIN, then pyodbc's rollback() and commit() (SQLEndTran).
    with connect(autocommit=True) as c:
        cur = c.cursor()
        cur.execute("BEGIN")
        cur.execute("INSERT INTO regions VALUES (110, 'TM1', 'Rolled back')")
        c.rollback()
        n = cur.execute("SELECT count(*) FROM regions WHERE region_id = 110").fetchone()[0]
        check(n == 0, "rollback after BEGIN kept the row")
        cur.execute("BEGIN")
        cur.execute("INSERT INTO regions VALUES (111, 'TM2', 'Committed')")
        c.commit()
        c.commit()  # nothing open: still fine
    with connect() as other:
        n = other.execute("SELECT count(*) FROM regions WHERE region_id = 111").fetchone()[0]
        check(n == 1, "row committed after BEGIN not seen by another connection")


def implicit_transactions():
    # autocommit=False (SQL_AUTOCOMMIT_OFF): the work since the last commit is one transaction.
    with connect(autocommit=False) as c:
        cur = c.cursor()
        cur.execute("INSERT INTO regions VALUES (100, 'TMP', 'Rolled back')")
        c.rollback()
        n = cur.execute("SELECT count(*) FROM regions WHERE region_id = 100").fetchone()[0]
        check(n == 0, "rollback kept the row")
        cur.execute("INSERT INTO regions VALUES (101, 'KEP', 'Committed')")
        c.commit()
    with connect() as other:
        n = other.execute("SELECT count(*) FROM regions WHERE region_id = 101").fetchone()[0]
        check(n == 1, "committed row not seen by another connection")


@section
def errors_as_exceptions():
    with connect(autocommit=True) as c:
        cur = c.cursor()
        msg = expect_error(lambda: cur.execute("SELEC 1"), pyodbc.ProgrammingError, "42000",
                           "syntax error")
        check("syntax error" in msg, "syntax error message %r" % msg)
        # The SQLSTATE of the cause picks pyodbc's exception class: an insert-or-update
        # catches IntegrityError.
        msg = expect_error(lambda: cur.execute("SELECT * FROM no_such_table"),
                           pyodbc.ProgrammingError, "42S02", "unknown table")
        check("no_such_table" in msg, "unknown table message %r" % msg)
        msg = expect_error(lambda: cur.execute("SELECT no_such_column FROM regions"),
                           pyodbc.ProgrammingError, "42S22", "unknown column")
        check("no_such_column" in msg, "unknown column message %r" % msg)
        msg = expect_error(lambda: cur.execute("INSERT INTO regions VALUES (1, 'NOR', 'again')"),
                           pyodbc.IntegrityError, "23000", "duplicate key")
        check("UNIQUE" in msg, "duplicate key message %r" % msg)
        try:
            cur.execute("INSERT INTO regions VALUES (?, 'NOR', 'again')", 1)
            check(False, "duplicate key with a parameter raised nothing")
        except pyodbc.IntegrityError:
            cur.execute("UPDATE regions SET name = 'again' WHERE region_id = ?", 1)
            check(cur.rowcount == 1, "the update after IntegrityError changed %r rows" % cur.rowcount)
        msg = expect_error(lambda: cur.execute("INSERT INTO regions (region_id) VALUES (200)"),
                           pyodbc.IntegrityError, "23000", "NOT NULL column left out")
        check("NOT NULL" in msg, "NOT NULL message %r" % msg)
        # The connection and the cursor keep working after every error.
        check(cur.execute("SELECT count(*) FROM orders").fetchone()[0] == 1500, "after errors")
        full = msg
    # DiagMsgMaxLength: pyodbc takes the length the driver reports; it must be the length of
    # the text written (39 characters for 40), cut from the cause, not the prefix.
    with pyodbc.connect("DSN=sales;PWD=%s;DiagMsgMaxLength=40" % PWD, timeout=30,
                        autocommit=True) as c:
        try:
            c.cursor().execute("INSERT INTO regions (region_id) VALUES (200)")
            check(False, "NOT NULL column left out under DiagMsgMaxLength raised nothing")
        except pyodbc.Error as e:
            cause = full[full.index("[Zorvel][KYVO-ODBC] ") + len("[Zorvel][KYVO-ODBC] "):]
            check(e.args[1].startswith("[23000] " + cause[:39] + " ("),
                  "message cut to 40: %r, expected it to start with %r"
                  % (e.args[1], "[23000] " + cause[:39]))


def catalog_methods():
    with connect() as c:
        cur = c.cursor()
        tables = sorted(r.table_name for r in cur.tables(tableType="TABLE"))
        check(tables == ["customers", "order_lines", "orders", "products", "regions"],
              "tables() %r" % tables)
        check([r.table_name for r in cur.tables(table="order%")] == ["order_lines", "orders"]
              or sorted(r.table_name for r in cur.tables(table="order%")) == ["order_lines", "orders"],
              "tables(table='order%')")
        check(sorted(r.table_name for r in cur.tables(table="order\\_lines")) == ["order_lines"],
              "tables() with an escaped '_'")
        cols = cur.columns(table="customers").fetchall()
        check([r.column_name for r in cols] == ["customer_id", "name", "email", "region_id",
                                                "signup_date", "vip", "preferences", "updated_at"],
              "columns() names %r" % [r.column_name for r in cols])
        by = {r.column_name: r for r in cols}
        check(by["customer_id"].data_type == pyodbc.SQL_INTEGER and by["customer_id"].nullable == 0,
              "customer_id %r" % (tuple(by["customer_id"]),))
        check(by["name"].data_type == pyodbc.SQL_WVARCHAR and by["name"].column_size == 80,
              "name %r" % (tuple(by["name"]),))
        check(by["signup_date"].data_type == pyodbc.SQL_TYPE_DATE, "signup_date type")
        check(by["email"].nullable == 1 and by["email"].is_nullable == "YES", "email nullable")
        check([r.column_name for r in cur.columns(table="orders", column="paid%")] == ["paid_at"],
              "columns(column='paid%')")
        pk = [(r.column_name, r.key_seq) for r in cur.primaryKeys("order_lines")]
        check(pk == [("order_id", 1), ("line_no", 2)], "primaryKeys(order_lines) %r" % pk)
        fks = [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name)
               for r in cur.foreignKeys(table="products")]
        check(fks == [("products", "product_id", "order_lines", "product_id")],
              "foreignKeys(products) %r" % fks)
        fks = sorted((r.pktable_name, r.fkcolumn_name) for r in cur.foreignKeys(foreignTable="order_lines"))
        check(fks == [("orders", "order_id"), ("products", "product_id")],
              "foreignKeys(foreignTable=order_lines) %r" % fks)
        idx = {(r.index_name, r.column_name) for r in cur.statistics("orders") if r.index_name}
        check(("orders_by_customer", "customer_id") in idx and ("orders_by_date", "ordered_at") in idx,
              "statistics(orders) %r" % sorted(idx))
        types = {r.type_name: r.data_type for r in cur.getTypeInfo()}
        check(types.get("DECIMAL") == pyodbc.SQL_DECIMAL and types.get("LONG") == pyodbc.SQL_BIGINT
              and types.get("DATE_TIME") == pyodbc.SQL_TYPE_TIMESTAMP, "getTypeInfo() %r" % types)
        # The catalog leaves the connection usable for queries.
        check(cur.execute("SELECT count(*) FROM products").fetchone()[0] == 120, "after catalog")


# Groups run only when named on the command line, each as a CTest test of its own.
EXTRA = {"implicit_transactions": implicit_transactions, "fast_executemany": fast_executemany}


def decimal_text():
    # DECIMAL values that the service stores as reals must reach pyodbc as plain decimal text.
    with connect(autocommit=True) as c:
        cur = c.cursor()
        cur.execute("CREATE TABLE dec_text (id INTEGER, d DECIMAL(30,10))")
        values = ["0.0001", "0.00000012", "100000000000000000000", "-0.5", "123456789.125"]
        for i, v in enumerate(values):
            cur.execute("INSERT INTO dec_text VALUES (?, ?)", i, decimal.Decimal(v))
        got = [r[0] for r in cur.execute("SELECT d FROM dec_text ORDER BY id").fetchall()]
        check(got == [decimal.Decimal(v) for v in values], "DECIMAL values read back %r" % got)


EXTRA["decimal_text"] = decimal_text
EXTRA["catalog_methods"] = catalog_methods


def query_timeout():
    # pyodbc's Connection.timeout is SQL_ATTR_QUERY_TIMEOUT of every new cursor.
    with connect(autocommit=True) as c:
        c.timeout = 3
        cur = c.cursor()
        row = cur.execute("SELECT sleep(1000) AS s").fetchone()
        check(row is not None and row[0] == 1000, "a query inside the time-out: %r" % (row,))
        c.timeout = 1
        cur = c.cursor()
        started = time.time()
        try:
            rows = cur.execute("SELECT sleep(5000) AS s").fetchall()
            check(False, "a query running past the time-out returned %r instead of failing" % rows)
        except pyodbc.Error as e:
            check(isinstance(e, pyodbc.OperationalError) and e.args[0] == "HYT00",
                  "query past the time-out: %r" % (e.args,))
        check(time.time() - started < 4.5, "the time-out took %.1f s" % (time.time() - started))
        c.timeout = 0
        cur = c.cursor()
        check(cur.execute("SELECT 7").fetchone()[0] == 7, "connection usable after a time-out")


EXTRA["query_timeout"] = query_timeout

def long_parameter():
    # pyodbc sends strings of 32,768 characters or more as data at execution (SQLPutData in
    # pieces, which may split a UTF-16 pair); the value must arrive whole, and read back whole.
    long_text = "a\u00e9\u20ac\U0001f600" * 25000
    values = {1: long_text, 2: "x" * 100000, 3: "y" * 32768, 4: None}
    with connect(autocommit=True) as c:
        cur = c.cursor()
        cur.execute("CREATE TABLE long_text (id INTEGER, body TEXT)")
        for i, v in values.items():
            cur.execute("INSERT INTO long_text VALUES (?, ?)", i, v)
        for i, v in values.items():
            body, n = cur.execute("SELECT body, length(body) FROM long_text WHERE id = ?",
                                  i).fetchone()
            want = None if v is None else len(v)
            check(n == want, "value %d holds %r characters on the service, expected %r"
                  % (i, n, want))
            check(body == v, "value %d read back: %r characters%s"
                  % (i, None if body is None else len(body), "" if body is None else
                     ", first difference at %d" % next((k for k, (a, b) in
                                                        enumerate(zip(body, v or "")) if a != b),
                                                       min(len(body), len(v or "")))))
        # The long value as a parameter of a query, compared by the service.
        n = cur.execute("SELECT count(*) FROM long_text WHERE body = ?", long_text).fetchone()[0]
        check(n == 1, "the long value as a query parameter matched %d rows" % n)


def driver_connection_string():
    # How pyodbc users connect: a connection string naming the driver and the server, no DSN.
    cs = ("DRIVER={ZODBC};ServerName=127.0.0.1;ServerPort=%s;UseSSL=false;UID=%s;PWD=%s"
          % (PORT, USER, PWD))
    with pyodbc.connect(cs, timeout=30, autocommit=True) as c:
        check(c.execute("SELECT count(*) FROM regions").fetchone()[0] == 8,
              "query over a connection without DSN")


EXTRA["long_parameter"] = long_parameter
EXTRA["driver_connection_string"] = driver_connection_string

print("pyodbc %s" % pyodbc.version)
names = sys.argv[1:]
todo = [g for g in GROUPS] if not names else [
    next((g for g in GROUPS if g.__name__ == n), None) or EXTRA[n] for n in names]
for group in todo:
    run(group)
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("pyodbc application checks passed")
