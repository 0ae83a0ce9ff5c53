"""Qt's data models through QODBC (PyQt5) against kyvo-local: QSqlQueryModel and
QSqlTableModel over the 10,000-row table "items" (row counts, values at random rows, which
Qt reads by scrolling a static cursor), and a QDateTime parameter that keeps its milliseconds.

Run by qt_models.sh, which starts the service and writes the DSN "models".
"""
import datetime
import os
import random
import sys

from PyQt5.QtCore import QCoreApplication, QDateTime, QDate, QTime
from PyQt5.QtSql import QSqlDatabase, QSqlQuery, QSqlQueryModel, QSqlTableModel

failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(f"{what}: {detail}")


def expected_row(i):
    """The row the fixture wrote for id i: (id, name, price, stamp)."""
    stamp = datetime.datetime(2021, 3, 4, 5, 6, 7) + datetime.timedelta(
        seconds=i, milliseconds=i % 1000)
    return (i, f"item-{i}", f"{i * 1.25:.2f}", stamp)


def row_of(model, r):
    def cell(c):
        return model.data(model.index(r, c))
    stamp = cell(3)
    if isinstance(stamp, QDateTime):
        stamp = stamp.toPyDateTime()
    price = cell(2)
    price = f"{float(price):.2f}" if price is not None else None
    key = cell(0)
    return (int(key) if key is not None else None, cell(1), price, stamp)


def fetch_all(model):
    # Qt's views call fetchMore as the user scrolls; a bounded loop does the same.
    for _ in range(1000):
        if not model.canFetchMore():
            break
        model.fetchMore()


app = QCoreApplication(sys.argv)
rows = int(os.environ["MODELS_ROWS"])
db = QSqlDatabase.addDatabase("QODBC")
# QODBC prefixes "DSN=" to a name without DRIVER= or SERVER=, so the DSN goes in by name.
db.setDatabaseName("models")
db.setUserName(os.environ["KYVO_USER"])
db.setPassword(os.environ["KYVO_PASSWORD"])
if not db.open():
    print(f"FAIL: QSqlDatabase.open: {db.lastError().text()}")
    sys.exit(1)

rng = random.Random(21)
picks = sorted(rng.sample(range(rows), 40)) + [0, rows - 1]

query_model = QSqlQueryModel()
query_model.setQuery(QSqlQuery("SELECT id, name, price, stamp FROM items ORDER BY id", db))
check("QSqlQueryModel error", not query_model.lastError().isValid(),
      query_model.lastError().text())
check("QSqlQueryModel first block", query_model.rowCount() > 0, query_model.rowCount())
fetch_all(query_model)
check("QSqlQueryModel rowCount", query_model.rowCount() == rows, query_model.rowCount())
for r in rng.sample(picks, len(picks)):  # out of order: backwards jumps too
    got = row_of(query_model, r)
    check(f"QSqlQueryModel row {r}", got == expected_row(r + 1), f"{got} != {expected_row(r + 1)}")

table_model = QSqlTableModel(None, db)
table_model.setTable("items")
table_model.setSort(0, 0)  # ascending by id
check("QSqlTableModel select", table_model.select(), table_model.lastError().text())
fetch_all(table_model)
check("QSqlTableModel rowCount", table_model.rowCount() == rows, table_model.rowCount())
check("QSqlTableModel columns", table_model.columnCount() == 4, table_model.columnCount())
for r in picks[::-1]:
    got = row_of(table_model, r)
    check(f"QSqlTableModel row {r}", got == expected_row(r + 1), f"{got} != {expected_row(r + 1)}")

# A QDateTime parameter: Qt sizes it from SQLGetTypeInfo's timestamp row, and drops the
# fraction when that row says the type has none.
at = QDateTime(QDate(2022, 7, 8), QTime(9, 10, 11, 123))
insert = QSqlQuery(db)
check("prepare insert", insert.prepare("INSERT INTO stamps(id, at) VALUES (?, ?)"),
      insert.lastError().text())
insert.addBindValue(1)
insert.addBindValue(at)
check("insert QDateTime", insert.exec_(), insert.lastError().text())
read = QSqlQuery("SELECT at FROM stamps WHERE id = 1", db)
check("read back", read.next(), read.lastError().text())
back = read.value(0)
back = back.toString("yyyy-MM-dd HH:mm:ss.zzz") if isinstance(back, QDateTime) else str(back)
check("QDateTime keeps its milliseconds", back.startswith("2022-07-08") and ".123" in back, back)

db.close()
for f in failures:
    print(f"FAIL: {f}")
print(f"qt models: {len(failures)} failures")
sys.exit(1 if failures else 0)
