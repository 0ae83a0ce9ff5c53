/* A client written the way C and C++ database wrappers close their statements: every close
 * calls SQLCancel first, whether anything runs or not, then closes the cursor and frees the
 * handle. 1,000 statements on one connection, half of them executed directly with their cursor
 * left open after one row, half prepared with a parameter and fetched to the end; the service
 * allows a few hundred open cursors per session, so statements whose releases are lost make
 * the loop fail long before its end.
 *
 *   cancel_close CONNECTION-STRING [ITERATIONS]
 *
 * Exit status 0 when every call succeeded and every row was right; the first failure is printed
 * with its diagnostic records. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void print_records(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6], text[1024];
  SQLINTEGER native;
  SQLSMALLINT len;
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len) == SQL_SUCCESS; ++i)
    printf("  [%s] %s\n", (const char *)state, (const char *)text);
}

/* Success only: a warning on any of these calls is a fault too (a lost release is reported as
 * SQL_SUCCESS_WITH_INFO). */
static int ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char *what, int iteration) {
  if (rc == SQL_SUCCESS) return 1;
  printf("FAIL: statement %d: %s returned %d\n", iteration, what, (int)rc);
  print_records(type, handle);
  return 0;
}

/* SQLCancel, then close and free: the wrapper's close. */
static int close_statement(SQLHSTMT stmt, int iteration) {
  int good = ok(SQLCancel(stmt), SQL_HANDLE_STMT, stmt, "SQLCancel", iteration);
  good = good && ok(SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt, "SQLFreeStmt(SQL_CLOSE)",
                    iteration);
  SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return good && ok(rc, SQL_HANDLE_STMT, stmt, "SQLFreeHandle", iteration);
}

/* Direct execution, one row read, the rest of the result left open for the close. */
static int direct_statement(SQLHDBC dbc, int iteration) {
  SQLHSTMT stmt;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle",
          iteration))
    return 0;
  SQLINTEGER id = 0;
  SQLLEN id_len = 0;
  int good = ok(SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, name FROM people ORDER BY id", SQL_NTS),
                SQL_HANDLE_STMT, stmt, "SQLExecDirect", iteration) &&
             ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_len), SQL_HANDLE_STMT, stmt,
                "SQLBindCol", iteration) &&
             ok(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch", iteration);
  if (good && id != 1) {
    printf("FAIL: statement %d: first id %d, expected 1\n", iteration, (int)id);
    good = 0;
  }
  return close_statement(stmt, iteration) && good;
}

/* Prepared with a parameter and read to its end, then cancelled and closed all the same. */
static int prepared_statement(SQLHDBC dbc, int iteration) {
  SQLHSTMT stmt;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle",
          iteration))
    return 0;
  SQLINTEGER wanted = 1 + iteration % 3, id = 0;
  SQLLEN wanted_len = 0, id_len = 0;
  int good = ok(SQLPrepare(stmt, (SQLCHAR *)"SELECT id FROM people WHERE id = ?", SQL_NTS),
                SQL_HANDLE_STMT, stmt, "SQLPrepare", iteration) &&
             ok(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &wanted,
                                 0, &wanted_len),
                SQL_HANDLE_STMT, stmt, "SQLBindParameter", iteration) &&
             ok(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute", iteration) &&
             ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_len), SQL_HANDLE_STMT, stmt,
                "SQLBindCol", iteration) &&
             ok(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch", iteration);
  if (good && id != wanted) {
    printf("FAIL: statement %d: id %d, expected %d\n", iteration, (int)id, (int)wanted);
    good = 0;
  }
  if (good && SQLFetch(stmt) != SQL_NO_DATA) {
    printf("FAIL: statement %d: more than one row for id %d\n", iteration, (int)wanted);
    good = 0;
  }
  return close_statement(stmt, iteration) && good;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: cancel_close CONNECTION-STRING [ITERATIONS]\n");
    return 2;
  }
  int iterations = argc > 2 ? atoi(argv[2]) : 1000;
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc =
      SQLDriverConnect(dbc, NULL, (SQLCHAR *)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    printf("FAIL: connect returned %d\n", (int)rc);
    print_records(SQL_HANDLE_DBC, dbc);
    return 1;
  }
  /* Bounded in time as well as in count. */
  time_t deadline = time(NULL) + 180;
  int done = 0, good = 1;
  for (int i = 0; i < iterations && good; ++i, ++done) {
    if (time(NULL) > deadline) {
      printf("FAIL: only %d statements within 180 s\n", i);
      good = 0;
      break;
    }
    good = (i % 2 == 0) ? direct_statement(dbc, i + 1) : prepared_statement(dbc, i + 1);
  }
  /* The connection is still usable and closes cleanly. */
  if (good) good = direct_statement(dbc, done + 1);
  if (good) good = ok(SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc, "SQLDisconnect", done + 1);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (good) printf("cancel_close: %d statements cancelled and closed\n", done);
  return good ? 0 : 1;
}
