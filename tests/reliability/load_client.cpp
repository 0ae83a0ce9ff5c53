// One client of the load test: connects through the Driver Manager and, for a bounded time and
// number of operations, inserts numbered rows of its own and runs queries over them and over a
// shared table, checking every answer. Prints "inserted N errors E" and writes one latency line
// per operation ("insert|count|range MICROSECONDS") to the given file. Exit status 0 when no
// operation failed.
//
//   zodbc_load_client DSN USER PASSWORD CLIENT_ID SECONDS MAX_OPERATIONS LATENCY_FILE
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The closing zero matters because callers pass the buffer with SQL_NTS, which makes ODBC look for
// the terminator. Each char becomes one SQLWCHAR.
std::vector<SQLWCHAR> wide(const std::string &s) {
  std::vector<SQLWCHAR> out(s.begin(), s.end());  // ASCII arguments only
  out.push_back(0);
  return out;
}

// Writes up to four diagnostic records to stderr. ODBC numbers records from 1, and the first call
// that fails, normally for want of another record, ends the loop.
void print_diag(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
  SQLCHAR state[6] = {0}, message[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; i < 5; ++i) {
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &len)))
      break;
    std::fprintf(stderr, "%s: %s %s\n", what, state, message);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s DSN USER PASSWORD CLIENT_ID SECONDS MAX_OPS LATENCY_FILE\n",
                 argv[0]);
    return 2;
  }
  const std::string dsn = argv[1], user = argv[2], password = argv[3];
  const int client = std::atoi(argv[4]);
  // Taken before connecting, so the time to connect and prepare counts against the budget. The
  // loop looks at it only between operations, so one already running is finished first.
  const auto deadline = Clock::now() + std::chrono::seconds(std::atoi(argv[5]));
  const long max_ops = std::atol(argv[6]);
  std::ofstream latencies(argv[7]);

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The ODBC version has to be set on the environment before a connection handle can be allocated
  // from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  auto d = wide(dsn), u = wide(user), p = wide(password);
  if (!SQL_SUCCEEDED(SQLConnectW(dbc, d.data(), SQL_NTS, u.data(), SQL_NTS, p.data(), SQL_NTS))) {
    print_diag(SQL_HANDLE_DBC, dbc, "connect");
    // A failed start still prints the summary line, so whoever parses stdout finds it on this path
    // too.
    std::printf("inserted 0 errors 1\n");
    return 1;
  }

  SQLHSTMT insert = SQL_NULL_HSTMT, count = SQL_NULL_HSTMT, range = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &insert);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &count);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &range);
  // Each statement is prepared once and executed again for every operation of its kind. The three
  // have separate handles, so closing the cursor of one leaves the others alone.
  auto ins_sql = wide("INSERT INTO ledger(client, seq, payload) VALUES (?, ?, ?)");
  auto cnt_sql = wide(
      "SELECT count(*), count(DISTINCT seq), coalesce(sum(seq), 0) FROM ledger "
      "WHERE client = ?");
  auto rng_sql = wide("SELECT id, triple, label FROM nums WHERE id BETWEEN ? AND ? ORDER BY id");
  long errors = 0;
  if (!SQL_SUCCEEDED(SQLPrepareW(insert, ins_sql.data(), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLPrepareW(count, cnt_sql.data(), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLPrepareW(range, rng_sql.data(), SQL_NTS))) {
    print_diag(SQL_HANDLE_STMT, insert, "prepare");
    std::printf("inserted 0 errors 1\n");
    return 1;
  }
  // Parameters are bound by address: the driver reads these variables at each SQLExecute, so the
  // loop only assigns new values. They must outlive the last execution.
  SQLINTEGER p_client = client, p_seq = 0, p_lo = 0, p_hi = 0;
  char payload[64];
  // SQL_NTS makes the driver measure the payload by its terminator at each execution, so the
  // length need not be updated as the text grows.
  SQLLEN payload_len = SQL_NTS;
  SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p_client, 0,
                   nullptr);
  SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p_seq, 0, nullptr);
  SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 63, 0, payload,
                   sizeof payload, &payload_len);
  SQLBindParameter(count, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p_client, 0,
                   nullptr);
  SQLBindParameter(range, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p_lo, 0, nullptr);
  SQLBindParameter(range, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p_hi, 0, nullptr);

  long inserted = 0;
  unsigned seed = 12345u + static_cast<unsigned>(client);
  // Out of six operations four insert, one counts and one reads a range: 0, 1, 3 and 4 insert, 2
  // counts, 5 reads a range, and 6 starts over.
  for (long op = 0; op < max_ops && Clock::now() < deadline; ++op) {
    const auto start = Clock::now();
    const char *kind = nullptr;
    if (op % 3 != 2) {
      kind = "insert";
      // The number of successful inserts is also the next seq. A failed insert does not advance
      // it, so the next attempt uses the same number again and the rows that succeeded are
      // numbered from 0 without a gap.
      p_seq = static_cast<SQLINTEGER>(inserted);
      std::snprintf(payload, sizeof payload, "client %d row %ld", client, inserted);
      SQLRETURN rc = SQLExecute(insert);
      if (SQL_SUCCEEDED(rc)) {
        ++inserted;
      } else {
        print_diag(SQL_HANDLE_STMT, insert, "insert");
        ++errors;
      }
      // Closes any cursor so the statement can be executed again; the prepared text and the
      // parameter bindings stay.
      SQLFreeStmt(insert, SQL_CLOSE);
    } else if (op % 2 == 0) {
      kind = "count";
      // A column that could not be read keeps -1, which no right answer can equal, so the
      // comparison below also catches a failed SQLGetData.
      SQLBIGINT rows = -1, distinct = -1, sum = -1;
      SQLLEN ind = 0;
      SQLRETURN rc = SQLExecute(count);
      if (SQL_SUCCEEDED(rc)) rc = SQLFetch(count);
      if (SQL_SUCCEEDED(rc)) {
        SQLGetData(count, 1, SQL_C_SBIGINT, &rows, 0, &ind);
        SQLGetData(count, 2, SQL_C_SBIGINT, &distinct, 0, &ind);
        SQLGetData(count, 3, SQL_C_SBIGINT, &sum, 0, &ind);
        // The sum of 0..inserted-1. After 4 inserts it is 4 * 3 / 2 = 6, that is 0 + 1 + 2 + 3.
        // Together with the two counts it shows up a wrong number that the counts alone would
        // miss.
        const SQLBIGINT want_sum = static_cast<SQLBIGINT>(inserted) * (inserted - 1) / 2;
        if (rows != inserted || distinct != inserted || sum != want_sum) {
          std::fprintf(stderr, "count: %lld rows (%lld distinct, sum %lld), %ld inserted\n",
                       (long long)rows, (long long)distinct, (long long)sum, inserted);
          ++errors;
        }
      } else {
        print_diag(SQL_HANDLE_STMT, count, "count");
        ++errors;
      }
      SQLFreeStmt(count, SQL_CLOSE);
    } else {
      kind = "range";
      // Unsigned arithmetic wraps around, and the start depends on the client number, so a client
      // asks for the same sequence of ranges in every run. The low 8 bits, the least random of
      // such a generator, are dropped.
      seed = seed * 1103515245u + 12345u;
      // The start lies in 1..900 and the range holds 50 rows, so the highest id asked for is 949.
      // The shared table must reach at least that far.
      p_lo = 1 + static_cast<SQLINTEGER>((seed >> 8) % 900);
      p_hi = p_lo + 49;
      SQLINTEGER id = 0;
      SQLBIGINT triple = 0;
      char label[16];
      SQLLEN i1 = 0, i2 = 0, i3 = 0;
      SQLRETURN rc = SQLExecute(range);
      SQLBindCol(range, 1, SQL_C_SLONG, &id, 0, &i1);
      SQLBindCol(range, 2, SQL_C_SBIGINT, &triple, 0, &i2);
      SQLBindCol(range, 3, SQL_C_CHAR, label, sizeof label, &i3);
      SQLINTEGER next = p_lo;
      // A failed execution skips the loop and falls through to the error branch. A wrong row
      // breaks out while rc still reports success, which the check below tells apart from a normal
      // end.
      while (SQL_SUCCEEDED(rc) && (rc = SQLFetch(range)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) break;
        if (id != next || triple != 3LL * next ||
            std::string(label) != "row-" + std::to_string(next))
          break;
        ++next;
      }
      // Only a cursor read to its end with all 50 rows passes. For 10..59 next must be 60: a
      // missing row leaves it lower, and an extra row 60 would take it to 61.
      if (rc != SQL_NO_DATA || next != p_hi + 1) {
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) print_diag(SQL_HANDLE_STMT, range, "range");
        std::fprintf(stderr, "range %d..%d stopped at %d\n", p_lo, p_hi, next);
        ++errors;
      }
      SQLFreeStmt(range, SQL_CLOSE);
      // The bound columns are locals of this block, so they are unbound before their storage goes
      // away. The next range query binds its own.
      SQLFreeStmt(range, SQL_UNBIND);
    }
    // Failed operations get a line as well. The time covers execution, fetching, checking and
    // closing the cursor.
    latencies << kind << ' '
              << std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()
              << '\n';
  }
  // Handles go in the reverse order of their creation: a connection must be disconnected before it
  // is freed, and the environment can go only after its connections.
  SQLFreeHandle(SQL_HANDLE_STMT, insert);
  SQLFreeHandle(SQL_HANDLE_STMT, count);
  SQLFreeHandle(SQL_HANDLE_STMT, range);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::printf("inserted %ld errors %ld\n", inserted, errors);
  return errors == 0 ? 0 : 1;
}
