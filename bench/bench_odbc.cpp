// The ODBC side of the benchmarks: an application going through the Driver Manager, the same
// program for this driver and for the peer driver.
//
//   zbench-odbc fetch   CONNSTR SQL ARRAYSIZE      bound fetch of a whole result
//   zbench-odbc fetchchar CONNSTR SQL ARRAYSIZE    the same with every column bound as
//                                                  SQL_C_CHAR (what generic tools do)
//   zbench-odbc latency CONNSTR REPS               SELECT 1: execute, fetch, close, REPS times
//   zbench-odbc insert  CONNSTR ROWS SETSIZE TABLE INSERT of ROWS rows, SETSIZE per execution
//   zbench-odbc connect CONNSTR CYCLES             connect, SELECT 1, disconnect, CYCLES times in
//                                                  one environment
//   zbench-odbc getdata CONNSTR SQL                SQLFetch row by row and SQLGetData of every
//                                                  column in its natural C type (pyodbc's way)
//   zbench-odbc absolute CONNSTR SQL ROWS JUMPS    a static cursor over a ROWS-row result:
//                                                  SQLFetchScroll(SQL_FETCH_ABSOLUTE) to JUMPS
//                                                  random rows; per tenth of the result, the
//                                                  median wall and client CPU time of a jump
//
// Each prints one line of key=value pairs on standard output; failures print the ODBC
// diagnostics on standard error and exit 1.
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench_diag.h"

namespace {

// Widens byte by byte, so the result has as many units as the input has bytes, and its size() can
// be passed straight to the W functions as a length in characters. Iterating as unsigned char
// keeps a byte of 0x80 or above from sign-extending.
std::basic_string<SQLWCHAR> wide(const std::string &s) {
  std::basic_string<SQLWCHAR> out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(static_cast<SQLWCHAR>(c));  // the texts are ASCII
  return out;
}

using zbench::check;
using zbench::fail;

// Environment, connection and one statement, released in reverse order.
class Session {
 public:
  // The ODBC version has to be set on the environment before a connection handle is allocated from
  // it. A failed check ends the process through std::exit, so the destructor does not run for a
  // session that could not connect.
  explicit Session(const std::string &connstr) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    auto text = wide(connstr);
    SQLWCHAR out[1024];
    SQLSMALLINT out_len = 0;
    check(SQLDriverConnectW(dbc_, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), out,
                            1024, &out_len, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "SQLDriverConnectW");
    // At this point stmt_ is not usable, so the diagnostics come from dbc_, the handle that the
    // allocation was made on.
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_HANDLE_DBC, dbc_, "SQLAllocHandle");
  }
  // Children go before parents: the statement before the disconnect, and the disconnect before its
  // handle is freed. The environment can be freed only once no connection handle is left on it.
  ~Session() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  // A copy would hold the same three handles and free them a second time.
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  SQLHSTMT stmt() const { return stmt_; }
  // Runs one statement whose result is not needed, and uses the SQL text itself as the label in a
  // failure report. SQL_CLOSE leaves the handle ready for the next statement and, unlike
  // SQLCloseCursor, is no error when there is no open cursor, as after DDL.
  void exec(const std::string &sql) {
    auto text = wide(sql);
    check(SQLExecDirectW(stmt_, text.data(), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT,
          stmt_, sql.c_str());
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  SQLHSTMT stmt_ = SQL_NULL_HANDLE;
};

// One bound column: its natural C type for the SQL type the driver describes, and a
// column-wise array of `rows` elements with their length/indicator values.
struct Binding {
  SQLSMALLINT c_type = SQL_C_CHAR;
  // Bytes per row. It is both the buffer length given to SQLBindCol and the stride, so the value
  // of row r starts at data[r * element].
  SQLLEN element = 0;
  std::vector<unsigned char> data;
  std::vector<SQLLEN> ind;
};

// Picks the C type and slot width, then allocates both arrays for the whole rowset. Their
// addresses go to SQLBindCol, so they must not be resized while the column is bound. For example,
// a BIGINT with 1000 rows takes 8000 bytes of data and 1000 indicators.
Binding natural_binding(SQLSMALLINT sql_type, SQLULEN column_size, SQLULEN rows) {
  Binding b;
  // A size of 0 or above 255 becomes 255, which bounds memory for long columns: VARCHAR(32) gets
  // 33 bytes with its terminator, VARCHAR(4000) gets 256. Longer values are then truncated by the
  // fetch.
  const SQLULEN chars = column_size == 0 || column_size > 255 ? 255 : column_size;
  switch (sql_type) {
    case SQL_BIGINT:
      b.c_type = SQL_C_SBIGINT;
      b.element = sizeof(SQLBIGINT);
      break;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
      // The smaller integer types are widened to SQLINTEGER as well, so integer_at needs only one
      // case for all three.
      b.c_type = SQL_C_SLONG;
      b.element = sizeof(SQLINTEGER);
      break;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
      b.c_type = SQL_C_DOUBLE;
      b.element = sizeof(SQLDOUBLE);
      break;
    case SQL_BIT:
      b.c_type = SQL_C_BIT;
      b.element = 1;
      break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      b.c_type = SQL_C_TYPE_DATE;
      b.element = sizeof(SQL_DATE_STRUCT);
      break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      b.c_type = SQL_C_TYPE_TIMESTAMP;
      b.element = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      b.c_type = SQL_C_WCHAR;
      // Buffer lengths are in bytes even for wide text, hence the multiplication. With a two-byte
      // SQLWCHAR, 32 characters and the terminator take 66 bytes.
      b.element = static_cast<SQLLEN>((chars + 1) * sizeof(SQLWCHAR));
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      b.c_type = SQL_C_CHAR;
      // The extra 3 bytes hold a sign, a decimal point and the terminator, so a precision of 18
      // gives 21 bytes. The slot never exceeds 64 bytes.
      b.element = static_cast<SQLLEN>(column_size + 3 > 64 ? 64 : column_size + 3);
      break;
    default:
      b.c_type = SQL_C_CHAR;
      b.element = static_cast<SQLLEN>(chars + 1);
      break;
  }
  b.data.resize(static_cast<std::size_t>(b.element) * rows);
  b.ind.resize(rows);
  return b;
}

// Every column as text, as generic tools bind them: room for the longest text form of a
// number, date or timestamp, or the column's characters.
Binding char_binding(SQLSMALLINT sql_type, SQLULEN column_size, SQLULEN rows) {
  // Only the indicator array of the natural binding is kept; type, width and data are replaced.
  // The 40-character minimum makes a BIGINT or VARCHAR(32) slot 41 bytes wide, while VARCHAR(100)
  // gets 101 and an unknown size 256.
  Binding b = natural_binding(sql_type, column_size, rows);
  const SQLULEN chars = column_size == 0 || column_size > 255 ? 255 : column_size;
  b.c_type = SQL_C_CHAR;
  b.element = static_cast<SQLLEN>(std::max<SQLULEN>(chars, 40) + 1);
  b.data.assign(static_cast<std::size_t>(b.element) * rows, 0);
  return b;
}

// Reads one value back for the checksum, choosing the representation by c_type so that fetch,
// fetchchar and getdata can add up the same columns. A type other than text, SBIGINT or SLONG
// yields 0, so a DOUBLE in column 1 or 2 adds nothing to the sums.
long long integer_at(const Binding &b, SQLULEN row) {
  const unsigned char *p = b.data.data() + static_cast<std::size_t>(b.element) * row;
  if (b.c_type == SQL_C_CHAR) {
    // Decimal digits with an optional sign, read the way an application's own loop would
    // (strtoll's locale handling would weigh more than the driver's part).
    const bool negative = *p == '-';
    long long v = 0;
    // Stops at the first character that is not a digit, so the terminator ends the loop, "12.50"
    // reads as 12 and an empty string as 0.
    for (p += negative ? 1 : 0; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
    return negative ? -v : v;
  }
  if (b.c_type == SQL_C_SBIGINT) {
    SQLBIGINT v;
    // Copied rather than read through a cast pointer, because the storage is a plain byte array
    // and not an SQLBIGINT object.
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  if (b.c_type == SQL_C_SLONG) {
    SQLINTEGER v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return 0;
}

// Connecting and setting the statement attributes happen before the clocks start. The timed part
// runs from SQLExecDirectW through describing, allocating and binding the columns and the fetch
// loop to SQLCloseCursor. The checksum work on each rowset is therefore included too.
int run_fetch(const std::string &connstr, const std::string &sql, SQLULEN array_size,
              bool all_char = false) {
  Session s(connstr);
  SQLHSTMT st = s.stmt();
  SQLULEN fetched = 0;
  // The driver writes one status per row of the rowset here and the row count into fetched, on
  // each SQLFetch. Both must outlive the fetch loop, and status needs at least array_size entries.
  std::vector<SQLUSMALLINT> status(array_size);
  check(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(array_size), 0),
        SQL_HANDLE_STMT, st, "SQL_ATTR_ROW_ARRAY_SIZE");
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
  // Peak memory never goes down, so this reading, taken before the query and its buffers, is the
  // baseline against which the final peak shows what the fetch added.
  const long rss_before = zbench::peak_rss_kb();

  const double t0 = zbench::now_seconds();
  const double cpu0 = zbench::cpu_seconds();
  auto text = wide(sql);
  check(SQLExecDirectW(st, text.data(), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT, st,
        "SQLExecDirectW");
  SQLSMALLINT ncols = 0;
  check(SQLNumResultCols(st, &ncols), SQL_HANDLE_STMT, st, "SQLNumResultCols");
  std::vector<Binding> cols;
  for (SQLSMALLINT c = 1; c <= ncols; ++c) {
    SQLWCHAR name[128];
    SQLSMALLINT name_len, sql_type, digits, nullable;
    SQLULEN size;
    check(SQLDescribeColW(st, static_cast<SQLUSMALLINT>(c), name, 128, &name_len, &sql_type, &size,
                          &digits, &nullable),
          SQL_HANDLE_STMT, st, "SQLDescribeColW");
    cols.push_back(all_char ? char_binding(sql_type, size, array_size)
                            : natural_binding(sql_type, size, array_size));
  }
  // Every SQLFetch from here on writes into these buffers, so cols must stay unchanged until the
  // cursor is closed.
  for (SQLSMALLINT c = 1; c <= ncols; ++c) {
    Binding &b = cols[static_cast<std::size_t>(c - 1)];
    check(SQLBindCol(st, static_cast<SQLUSMALLINT>(c), b.c_type, b.data.data(), b.element,
                     b.ind.data()),
          SQL_HANDLE_STMT, st, "SQLBindCol");
  }
  zbench::TableChecksum sum;
  long long row_errors = 0;
  // The limit on iterations ends the program even if SQL_NO_DATA is never returned.
  for (long long guard = 0; guard < 200000000LL; ++guard) {
    SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, st, "SQLFetch");
    // Only the first fetched rows are current, because the last rowset may be short: 2500 rows
    // with an array size of 1000 come as 1000, 1000 and 500, and the next call returns
    // SQL_NO_DATA.
    for (SQLULEN r = 0; r < fetched; ++r) {
      // SQLFetch can succeed as a whole while single rows fail, so each row's status is examined.
      // A failed row is still counted in rows.
      if (status[r] != SQL_ROW_SUCCESS && status[r] != SQL_ROW_SUCCESS_WITH_INFO) ++row_errors;
      ++sum.rows;
      if (ncols >= 1) sum.id_sum += integer_at(cols[0], r);
      if (ncols >= 2) sum.i32_sum += integer_at(cols[1], r);
      if (ncols >= 10 && cols[9].ind[r] == SQL_NULL_DATA) ++sum.nulls;
    }
  }
  SQLCloseCursor(st);
  const double seconds = zbench::now_seconds() - t0;
  const double cpu = zbench::cpu_seconds() - cpu0;
  std::printf(
      "seconds=%.6f rows_per_s=%.1f cpu_s=%.6f peak_rss_kb=%ld rss_before_kb=%ld row_errors=%lld",
      seconds, static_cast<double>(sum.rows) / seconds, cpu, zbench::peak_rss_kb(), rss_before,
      row_errors);
  sum.print(stdout);
  std::printf("\n");
  return 0;
}

// The column is bound once, since bindings survive both closing the cursor and executing again.
// Each repetition must close its cursor, or the next SQLExecDirectW would find it still open. An
// empty result also ends the program, because SQL_NO_DATA does not count as success in check.
int run_latency(const std::string &connstr, int reps) {
  Session s(connstr);
  SQLHSTMT st = s.stmt();
  SQLINTEGER value = 0;
  SQLLEN ind = 0;
  check(SQLBindCol(st, 1, SQL_C_SLONG, &value, 0, &ind), SQL_HANDLE_STMT, st, "SQLBindCol");
  auto text = wide("SELECT 1");
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(reps));
  const double start = zbench::now_seconds();
  for (int i = 0; i < reps; ++i) {
    const double t0 = zbench::now_seconds();
    check(SQLExecDirectW(st, text.data(), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT,
          st, "SQLExecDirectW");
    check(SQLFetch(st), SQL_HANDLE_STMT, st, "SQLFetch");
    check(SQLCloseCursor(st), SQL_HANDLE_STMT, st, "SQLCloseCursor");
    times.push_back(zbench::now_seconds() - t0);
    if (value != 1) {
      std::fprintf(stderr, "zbench-odbc: SELECT 1 gave %d\n", static_cast<int>(value));
      return 1;
    }
  }
  const double total = zbench::now_seconds() - start;
  // Times are kept in seconds and scaled to microseconds here. With 100 repetitions, p90 is the
  // sorted element 89: 0.9 * 99 + 0.5 = 89.6, cut to 89.
  std::printf("reps=%d seconds=%.6f median_us=%.1f p90_us=%.1f p99_us=%.1f\n", reps, total,
              zbench::median(times) * 1e6, zbench::percentile(times, 0.9) * 1e6,
              zbench::percentile(times, 0.99) * 1e6);
  return 0;
}

// Rows of a four-column table (BIGINT, INTEGER, DOUBLE, VARCHAR(32)) bound as parameter arrays
// of set_size sets; every execution inserts set_size rows.
int run_insert(const std::string &connstr, long long rows, SQLULEN set_size,
               const std::string &table) {
  Session s(connstr);
  // Any table already carrying this name is dropped, and the table is dropped again at the end, so
  // the name must not belong to data worth keeping. These statements run before the parameter set
  // size is raised, as that attribute would apply to them too.
  s.exec("DROP TABLE IF EXISTS " + table);
  s.exec("CREATE TABLE " + table +
         " (id BIGINT, i32 INTEGER, dbl DOUBLE PRECISION, s VARCHAR(32))");
  SQLHSTMT st = s.stmt();
  std::vector<SQLBIGINT> ids(set_size);
  std::vector<SQLINTEGER> ints(set_size);
  std::vector<SQLDOUBLE> dbls(set_size);
  const SQLLEN text_len = 32;
  std::vector<char> texts(set_size * static_cast<SQLULEN>(text_len));
  // SQL_NTS in every entry tells the driver to find each string's length by its terminator, so the
  // indicators need no update when the texts change.
  std::vector<SQLLEN> text_ind(set_size, SQL_NTS);
  SQLULEN processed = 0;
  check(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(set_size), 0),
        SQL_HANDLE_STMT, st, "SQL_ATTR_PARAMSET_SIZE");
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  // The driver keeps the addresses of these arrays and reads them at each SQLExecute. The loop
  // below therefore refills them in place and must not resize them.
  check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, ids.data(), 0,
                         nullptr),
        SQL_HANDLE_STMT, st, "SQLBindParameter");
  check(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ints.data(), 0,
                         nullptr),
        SQL_HANDLE_STMT, st, "SQLBindParameter");
  check(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, dbls.data(), 0,
                         nullptr),
        SQL_HANDLE_STMT, st, "SQLBindParameter");
  check(SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, texts.data(),
                         text_len, text_ind.data()),
        SQL_HANDLE_STMT, st, "SQLBindParameter");
  auto text = wide("INSERT INTO " + table + " VALUES (?, ?, ?, ?)");
  check(SQLPrepareW(st, text.data(), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT, st,
        "SQLPrepareW");
  // Preparation is already done, so the time covers filling the arrays and executing.
  const double t0 = zbench::now_seconds();
  long long done = 0;
  // Work proceeds in whole sets: 2500 rows with a set size of 1000 take three executions and leave
  // done at 3000. The printed rate and the final count check both use done.
  while (done < rows) {
    for (SQLULEN k = 0; k < set_size; ++k) {
      const long long id = done + static_cast<long long>(k) + 1;
      ids[k] = id;
      // The modulus keeps the value within SQLINTEGER however large id grows: id 1 gives 7, id
      // 200000 gives 1400000 - 1000003 = 399997.
      ints[k] = static_cast<SQLINTEGER>(id * 7 % 1000003);
      dbls[k] = static_cast<double>(id) / 8.0;
      // The longest text is "row " plus 19 digits and the terminator, 24 bytes, so it fits the
      // 32-byte slot.
      std::snprintf(&texts[k * static_cast<SQLULEN>(text_len)], static_cast<size_t>(text_len),
                    "row %lld", id);
    }
    check(SQLExecute(st), SQL_HANDLE_STMT, st, "SQLExecute");
    SQLFreeStmt(st, SQL_CLOSE);
    done += static_cast<long long>(set_size);
  }
  const double seconds = zbench::now_seconds() - t0;
  // Parameters are unbound and the set size goes back to 1, so that the COUNT query runs once as
  // an ordinary statement.
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  auto count_sql = wide("SELECT COUNT(*) FROM " + table);
  SQLBIGINT count = -1;
  SQLLEN ind = 0;
  check(SQLExecDirectW(st, count_sql.data(), static_cast<SQLINTEGER>(count_sql.size())),
        SQL_HANDLE_STMT, st, "SELECT COUNT(*)");
  SQLBindCol(st, 1, SQL_C_SBIGINT, &count, 0, &ind);
  check(SQLFetch(st), SQL_HANDLE_STMT, st, "SQLFetch");
  SQLCloseCursor(st);
  s.exec("DROP TABLE " + table);
  std::printf("rows=%lld seconds=%.6f rows_per_s=%.1f counted=%lld\n", done, seconds,
              static_cast<double>(done) / seconds, static_cast<long long>(count));
  // The exit status is 0 only when the table held exactly the rows sent, so a set that was partly
  // lost shows up as a failed run.
  return count == done ? 0 : 1;
}

// What an application that opens a connection per task does: connect, one small statement,
// disconnect. The client's CPU per cycle is the driver's and the Driver Manager's cost; the
// first and last 200 cycles show whether a cycle grows as connects accumulate in the process.
int run_connect(const std::string &connstr, int cycles) {
  SQLHENV env = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  auto text = wide(connstr);
  auto select1 = wide("SELECT 1");
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(cycles));
  const double cpu0 = zbench::cpu_seconds();
  const double start = zbench::now_seconds();
  for (int i = 0; i < cycles; ++i) {
    const double t0 = zbench::now_seconds();
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLWCHAR out[1024];
    SQLSMALLINT out_len = 0;
    check(SQLDriverConnectW(dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), out,
                            1024, &out_len, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "SQLDriverConnectW");
    SQLHSTMT st = SQL_NULL_HANDLE;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLExecDirectW(st, select1.data(), static_cast<SQLINTEGER>(select1.size())),
          SQL_HANDLE_STMT, st, "SQLExecDirectW");
    check(SQLFetch(st), SQL_HANDLE_STMT, st, "SQLFetch");
    // Freeing the statement also discards its open cursor, so nothing is pending on the connection
    // when SQLDisconnect is called.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    check(SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc, "SQLDisconnect");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    times.push_back(zbench::now_seconds() - t0);
  }
  const double seconds = zbench::now_seconds() - start;
  const double cpu = zbench::cpu_seconds() - cpu0;
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  // With fewer than 200 cycles both samples are the entire run, and below 400 they overlap, so the
  // two medians can differ fully only in longer runs.
  const std::size_t edge = std::min<std::size_t>(200, times.size());
  const std::vector<double> first(times.begin(), times.begin() + static_cast<long>(edge));
  const std::vector<double> last(times.end() - static_cast<long>(edge), times.end());
  // cpu_us is a mean over all cycles, whereas the other per-cycle figures are medians of wall
  // time.
  std::printf(
      "cycles=%d seconds=%.6f median_us=%.1f cpu_us=%.1f first_median_us=%.1f "
      "last_median_us=%.1f\n",
      cycles, seconds, zbench::median(times) * 1e6, cpu / cycles * 1e6, zbench::median(first) * 1e6,
      zbench::median(last) * 1e6);
  return 0;
}

// Row by row, every column read with SQLGetData in the C type pyodbc asks for.
int run_getdata(const std::string &connstr, const std::string &sql) {
  Session s(connstr);
  SQLHSTMT st = s.stmt();
  const double t0 = zbench::now_seconds();
  const double cpu0 = zbench::cpu_seconds();
  auto text = wide(sql);
  check(SQLExecDirectW(st, text.data(), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT, st,
        "SQLExecDirectW");
  SQLSMALLINT ncols = 0;
  check(SQLNumResultCols(st, &ncols), SQL_HANDLE_STMT, st, "SQLNumResultCols");
  std::vector<SQLSMALLINT> types;
  for (SQLSMALLINT c = 1; c <= ncols; ++c) {
    SQLWCHAR name[128];
    SQLSMALLINT name_len, sql_type, digits, nullable;
    SQLULEN size;
    check(SQLDescribeColW(st, static_cast<SQLUSMALLINT>(c), name, 128, &name_len, &sql_type, &size,
                          &digits, &nullable),
          SQL_HANDLE_STMT, st, "SQLDescribeColW");
    // Called only for its mapping from SQL type to C type; the one-row buffers it allocates are
    // dropped at once.
    types.push_back(natural_binding(sql_type, size, 1).c_type);
  }
  zbench::TableChecksum sum;
  unsigned char buffer[1024];
  for (long long guard = 0; guard < 200000000LL; ++guard) {
    SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, st, "SQLFetch");
    ++sum.rows;
    // Columns are read in ascending order, which is the order every ODBC driver has to support for
    // SQLGetData.
    for (SQLSMALLINT c = 1; c <= ncols; ++c) {
      SQLLEN ind = 0;
      const SQLSMALLINT type = types[static_cast<std::size_t>(c - 1)];
      rc = SQLGetData(st, static_cast<SQLUSMALLINT>(c), type, buffer, sizeof buffer, &ind);
      if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, st, "SQLGetData");
      // A NULL leaves no new value in buffer, which may still hold the previous column's bytes, so
      // the sums must be skipped.
      if (ind == SQL_NULL_DATA) {
        if (c == 10) ++sum.nulls;
        continue;
      }
      if (c <= 2) {
        // element can stay 0 because only row 0 is read, which starts at offset 0 whatever the
        // stride.
        Binding one;  // the value just read, as a one-element column
        one.c_type = type;
        one.data.assign(buffer, buffer + sizeof(SQLBIGINT));
        (c == 1 ? sum.id_sum : sum.i32_sum) += integer_at(one, 0);
      }
    }
  }
  SQLCloseCursor(st);
  const double seconds = zbench::now_seconds() - t0;
  const double cpu = zbench::cpu_seconds() - cpu0;
  std::printf("seconds=%.6f rows_per_s=%.1f cpu_s=%.6f values=%lld", seconds,
              static_cast<double>(sum.rows) / seconds, cpu, sum.rows * ncols);
  sum.print(stdout);
  std::printf("\n");
  return 0;
}

// Random jumps over a static cursor. The wall time of a jump includes the service's work for
// its page; the client's CPU is the driver's (and the Driver Manager's) own, which must not
// grow with the row's position: one page request per jump, whatever the row.
int run_absolute(const std::string &connstr, const std::string &sql, long long rows,
                 long long jumps) {
  Session s(connstr);
  SQLHSTMT st = s.stmt();
  // The cursor type has to be chosen before execution, and the default forward-only cursor does
  // not allow SQL_FETCH_ABSOLUTE.
  check(
      SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
      SQL_HANDLE_STMT, st, "SQL_ATTR_CURSOR_TYPE");
  auto text = wide(sql);
  check(SQLExecDirectW(st, text.data(), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT, st,
        "SQLExecDirectW");
  SQLSMALLINT ncols = 0;
  check(SQLNumResultCols(st, &ncols), SQL_HANDLE_STMT, st, "SQLNumResultCols");
  std::vector<Binding> cols;
  for (SQLSMALLINT c = 1; c <= ncols; ++c) {
    SQLWCHAR name[128];
    SQLSMALLINT name_len, sql_type, digits, nullable;
    SQLULEN size;
    check(SQLDescribeColW(st, static_cast<SQLUSMALLINT>(c), name, 128, &name_len, &sql_type, &size,
                          &digits, &nullable),
          SQL_HANDLE_STMT, st, "SQLDescribeColW");
    // cols may reallocate as it grows, but a Binding is then moved and its vectors keep their heap
    // storage, so addresses already given to SQLBindCol stay valid. The reference b, however, is
    // good only until the next push_back.
    cols.push_back(natural_binding(sql_type, size, 1));
    Binding &b = cols.back();
    check(SQLBindCol(st, static_cast<SQLUSMALLINT>(c), b.c_type, b.data.data(), b.element,
                     b.ind.data()),
          SQL_HANDLE_STMT, st, "SQLBindCol");
  }
  constexpr int kTenths = 10;
  std::vector<double> wall[kTenths], cpu[kTenths];
  // A fixed seed makes each run with the same rows and jumps visit the same rows in the same
  // order, so results can be compared between drivers.
  std::uint64_t state = 20270104;
  long long wrong = 0;
  for (long long j = 0; j < jumps; ++j) {
    // A linear congruential step that relies on unsigned arithmetic wrapping modulo 2^64. The
    // shift below drops the low bits, which repeat with short periods in such a generator.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const long long row =
        1 + static_cast<long long>((state >> 17) % static_cast<std::uint64_t>(rows));
    const double w0 = zbench::now_seconds(), c0 = zbench::cpu_seconds();
    check(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row)), SQL_HANDLE_STMT, st,
          "SQLFetchScroll(SQL_FETCH_ABSOLUTE)");
    const double w = zbench::now_seconds() - w0, c = zbench::cpu_seconds() - c0;
    // The benchmark table's id is 10,000,000,000 + its row number.
    if (ncols >= 1 && integer_at(cols[0], 0) != 10000000000LL + row) ++wrong;
    // Maps the 1-based row to 0 to 9. With 1000 rows, row 100 gives 990 / 1000 = 0, row 101 gives
    // 1 and row 1000 gives 9, so the index stays within the arrays.
    const int tenth = static_cast<int>((row - 1) * kTenths / rows);
    wall[tenth].push_back(w * 1e3);
    cpu[tenth].push_back(c * 1e3);
  }
  SQLCloseCursor(st);
  std::printf("jumps=%lld wrong=%lld", jumps, wrong);
  for (int t = 0; t < kTenths; ++t) {
    // A tenth that no jump landed in prints 0, since median returns 0 for an empty vector.
    std::printf(" wall_ms_%d=%.3f cpu_ms_%d=%.3f", t, zbench::median(wall[t]), t,
                zbench::median(cpu[t]));
  }
  std::printf("\n");
  return wrong == 0 ? 0 : 1;
}

}  // namespace

// Each mode is matched together with its exact argument count, so the argv entries it reads exist.
// An unknown mode or a wrong count falls through to the usage text and status 2, distinct from the
// 1 of a failed benchmark.
int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fetch" && argc == 5) {
    return run_fetch(argv[2], argv[3], static_cast<SQLULEN>(std::atol(argv[4])));
  }
  if (mode == "fetchchar" && argc == 5) {
    return run_fetch(argv[2], argv[3], static_cast<SQLULEN>(std::atol(argv[4])), true);
  }
  if (mode == "latency" && argc == 4) return run_latency(argv[2], std::atoi(argv[3]));
  if (mode == "insert" && argc == 6) {
    return run_insert(argv[2], std::atoll(argv[3]), static_cast<SQLULEN>(std::atol(argv[4])),
                      argv[5]);
  }
  if (mode == "connect" && argc == 4) return run_connect(argv[2], std::atoi(argv[3]));
  if (mode == "getdata" && argc == 4) return run_getdata(argv[2], argv[3]);
  if (mode == "absolute" && argc == 6) {
    return run_absolute(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]));
  }
  std::fprintf(stderr,
               "usage: zbench-odbc fetch CONNSTR SQL ARRAYSIZE\n"
               "       zbench-odbc fetchchar CONNSTR SQL ARRAYSIZE\n"
               "       zbench-odbc latency CONNSTR REPS\n"
               "       zbench-odbc insert CONNSTR ROWS SETSIZE TABLE\n"
               "       zbench-odbc connect CONNSTR CYCLES\n"
               "       zbench-odbc getdata CONNSTR SQL\n"
               "       zbench-odbc absolute CONNSTR SQL ROWS JUMPS\n");
  return 2;
}
