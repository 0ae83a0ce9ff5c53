/* A client that scrolls a static cursor over a result larger than the driver may keep: the
 * connection string sets a small ScrollCacheMB and fixed pages, the program moves through
 * 100,000 rows with NEXT, PRIOR, ABSOLUTE (from both ends), RELATIVE, FIRST and LAST in a
 * fixed pseudo-random order and checks every row of every rowset against the value the row
 * must hold (the table's id is the row number), so that a row that came from the wrong page
 * after the driver dropped and asked for pages again is caught.
 *
 *   scroll_static CONNECTION-STRING ROWS MOVES
 *
 * Exit status 0 when every move gave the rows and codes ODBC's positioning rules select. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>

#define ROWSET 7

static void print_records(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6], text[1024];
  SQLINTEGER native;
  SQLSMALLINT len;
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len) == SQL_SUCCESS; ++i)
    printf("  [%s] %s\n", (const char *)state, (const char *)text);
}

static unsigned long long next_random(unsigned long long *state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return *state >> 33;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: scroll_static CONNECTION-STRING ROWS MOVES\n");
    return 2;
  }
  const long rows = atol(argv[2]);
  const long moves = atol(argv[3]);
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR *)argv[1], SQL_NTS, NULL, 0, NULL,
                                      SQL_DRIVER_NOPROMPT))) {
    printf("FAIL: connect\n");
    print_records(SQL_HANDLE_DBC, dbc);
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLINTEGER ids[ROWSET];
  SQLLEN ind[ROWSET];
  SQLUSMALLINT status[ROWSET];
  SQLULEN fetched = 0;
  if (SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0) != SQL_SUCCESS ||
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)ROWSET, 0) != SQL_SUCCESS ||
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0) != SQL_SUCCESS ||
      SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0) != SQL_SUCCESS ||
      SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, ind) != SQL_SUCCESS) {
    printf("FAIL: statement attributes\n");
    print_records(SQL_HANDLE_STMT, stmt);
    return 1;
  }
  char sql[128];
  snprintf(sql, sizeof sql, "SELECT id FROM scroll_rows WHERE id <= %ld ORDER BY id", rows);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS))) {
    printf("FAIL: execute\n");
    print_records(SQL_HANDLE_STMT, stmt);
    return 1;
  }

  /* Where the cursor stands by the rules: 0 before the start, rows + 1 after the end. */
  long at = 0;
  unsigned long long seed = 20240105;
  for (long i = 0; i < moves; ++i) {
    const unsigned long long pick = next_random(&seed) % 8;
    SQLSMALLINT orientation = SQL_FETCH_NEXT;
    SQLLEN offset = 0;
    long first = 0; /* the rule's first row; 0 before the start, rows + 1 after the end */
    int clipped = 0;
    switch (pick) {
      case 0:
      case 1:
        orientation = SQL_FETCH_NEXT;
        first = at == 0 ? 1 : at > rows ? rows + 1 : at + ROWSET;
        break;
      case 2:
        orientation = SQL_FETCH_PRIOR;
        if (at == 0 || at == 1)
          first = 0;
        else if (at > rows)
          first = rows - ROWSET + 1;
        else if (at <= ROWSET)
          first = 1, clipped = 1;
        else
          first = at - ROWSET;
        break;
      case 3:
        orientation = SQL_FETCH_ABSOLUTE;
        offset = (SQLLEN)(next_random(&seed) % (unsigned long long)(rows + 20)) - 10;
        first = offset == 0 ? 0 : offset > 0 ? offset : rows + offset + 1;
        break;
      case 4:
        orientation = SQL_FETCH_ABSOLUTE;
        offset = -(SQLLEN)(1 + next_random(&seed) % (unsigned long long)rows);
        first = rows + offset + 1;
        break;
      case 5:
        orientation = SQL_FETCH_RELATIVE;
        offset = (SQLLEN)(next_random(&seed) % 20001) - 10000;
        if (at == 0 || at > rows) {
          /* not used from before the start or after the end: a RELATIVE there is ABSOLUTE */
          orientation = SQL_FETCH_ABSOLUTE;
          offset = offset < 0 ? -offset : offset + 1;
          first = offset;
        } else if (at + offset < 1) {
          first = (at == 1 || -offset > ROWSET) ? 0 : 1;
          clipped = first == 1;
        } else {
          first = at + offset;
        }
        break;
      case 6:
        orientation = SQL_FETCH_FIRST;
        first = 1;
        break;
      default:
        orientation = SQL_FETCH_LAST;
        first = rows - ROWSET + 1;
        break;
    }
    if (first > rows) first = rows + 1;
    for (int k = 0; k < ROWSET; ++k) ids[k] = -1, status[k] = 0xBEEF;
    const SQLRETURN rc = SQLFetchScroll(stmt, orientation, offset);
    const SQLRETURN want = first == 0 || first > rows ? SQL_NO_DATA
                           : clipped                  ? SQL_SUCCESS_WITH_INFO
                                                      : SQL_SUCCESS;
    if (rc != want) {
      printf("FAIL: move %ld (orientation %d, offset %ld from row %ld): returned %d, expected %d\n",
             i, (int)orientation, (long)offset, at, (int)rc, (int)want);
      print_records(SQL_HANDLE_STMT, stmt);
      return 1;
    }
    at = first;
    if (rc == SQL_NO_DATA) continue;
    const long expect_rows = first + ROWSET - 1 <= rows ? ROWSET : rows - first + 1;
    if ((long)fetched != expect_rows) {
      printf("FAIL: move %ld: %lu rows, expected %ld\n", i, (unsigned long)fetched, expect_rows);
      return 1;
    }
    for (int k = 0; k < ROWSET; ++k) {
      const int present = k < expect_rows;
      if ((present && (ids[k] != first + k || status[k] != SQL_ROW_SUCCESS)) ||
          (!present && status[k] != SQL_ROW_NOROW)) {
        printf(
            "FAIL: move %ld (orientation %d, offset %ld): row %d holds %d (status %u), "
            "expected %ld\n",
            i, (int)orientation, (long)offset, k, (int)ids[k], (unsigned)status[k],
            present ? first + k : -1L);
        return 1;
      }
    }
  }
  SQLLEN count = 0;
  SQLRowCount(stmt, &count);
  printf("ok: %ld moves over %ld rows (row count %ld)\n", moves, rows, (long)count);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
