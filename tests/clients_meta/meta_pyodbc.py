"""pyodbc's catalog calls, commit and rollback through the driver against kyvo-local.

Run by meta_pyodbc.sh, which starts the service and writes the DSN "meta".
"""
import os
import sqlite3
import sys

import pyodbc

failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(f"{what}: {detail}")


conn = pyodbc.connect(
    f"DSN=meta;UID={os.environ['KYVO_USER']};PWD={os.environ['KYVO_PASSWORD']}",
    autocommit=True, timeout=30)
cur = conn.cursor()

tables = cur.tables().fetchall()
names = sorted((t.table_name, t.table_type) for t in tables)
check("tables()", names == [("big_orders", "VIEW"), ("customers", "TABLE"),
                            ("orders", "TABLE")], names)
only_views = [t.table_name for t in cur.tables(tableType="VIEW").fetchall()]
check("tables(tableType=VIEW)", only_views == ["big_orders"], only_views)

cols = cur.columns(table="orders").fetchall()
check("columns()", [(c.column_name, c.data_type, c.ordinal_position) for c in cols]
      == [("id", 4, 1), ("customer_id", 4, 2), ("total", 3, 3)],
      [(c.column_name, c.data_type, c.ordinal_position) for c in cols])
check("columns() decimal digits", cols and cols[2].decimal_digits == 2,
      cols and cols[2].decimal_digits)
one = cur.columns(table="customers", column="name").fetchall()
check("columns(column=)", [(c.column_name, c.nullable, c.is_nullable) for c in one]
      == [("name", 0, "NO")], [tuple(c) for c in one])

pks = cur.primaryKeys("orders").fetchall()
check("primaryKeys()", [(k.column_name, k.key_seq, k.pk_name) for k in pks]
      == [("id", 1, "pk_orders")], [tuple(k) for k in pks])

fks = cur.foreignKeys(table="customers").fetchall()
check("foreignKeys(table=)",
      [(f.pktable_name, f.pkcolumn_name, f.fktable_name, f.fkcolumn_name) for f in fks]
      == [("customers", "id", "orders", "customer_id")], [tuple(f) for f in fks])
fks = cur.foreignKeys(foreignTable="orders").fetchall()
check("foreignKeys(foreignTable=)", [f.fkcolumn_name for f in fks] == ["customer_id"],
      [tuple(f) for f in fks])

stats = [s for s in cur.statistics("orders").fetchall() if s.index_name]
check("statistics()", [(s.index_name, s.column_name) for s in stats]
      == [("orders_by_customer", "customer_id")], [tuple(s) for s in stats])

types = cur.getTypeInfo().fetchall()
check("getTypeInfo()", types and all(t.data_type != 0 for t in types), len(types))
ints = cur.getTypeInfo(pyodbc.SQL_INTEGER).fetchall()
check("getTypeInfo(SQL_INTEGER)", ints and all(t.data_type == 4 for t in ints),
      [tuple(t) for t in ints])

# commit() and rollback() reach the service: an explicitly begun transaction ends with them.
db = os.environ["KYVO_DB"]


def count():
    with sqlite3.connect(db) as c:
        return c.execute("SELECT COUNT(*) FROM customers").fetchone()[0]


cur.execute("BEGIN")
cur.execute("INSERT INTO customers VALUES (3, 'Cleo')")
conn.rollback()
check("rollback()", count() == 2, count())
cur.execute("BEGIN")
cur.execute("INSERT INTO customers VALUES (4, 'Dmitri')")
conn.commit()
check("commit()", count() == 3, count())
conn.close()

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
print("pyodbc catalog calls ok")
