// Prepare and execute through the Driver Manager against kyvo-local: the exact request bodies,
// parameter sets with their statuses, the service's SQL errors, malformed answers, and the
// requests each state transition makes.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

// Runs statements through the Driver Manager and checks both sides of each call: what the
// application gets back, and which requests reached the service. mark() starts a new observation
// window, and last_body_to(), sent() and seen_shapes() are read after the call under test.
// inject() makes the service give a prepared answer to a matching request, which is how faults and
// delays are produced. The table starts with the single row (2, 'two'), and several tests insert
// key 2 again to provoke a failure.
class ExecuteTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
    db.exec("INSERT INTO t VALUES (2, 'two')");
  }
};

TEST_F(ExecuteTest, PrepareBodyCarriesTheTextWithOneFinalSemicolon) {
  struct Case {
    const char *sql;
    const char *body;
  } cases[] = {
      {"SELECT id FROM t", R"({"command":"SELECT id FROM t;"})"},
      {"SELECT id FROM t;", R"({"command":"SELECT id FROM t;"})"},
      // Quotes and backslashes reach the service escaped, never as JSON syntax.
      {"SELECT 'a\"b\\c' AS x", R"({"command":"SELECT 'a\"b\\c' AS x;"})"},
  };
  // Each statement stays allocated while the next case runs, so that it keeps its prepared
  // statement and the next case of the same text sends its own prepare.
  std::vector<SQLHSTMT> held;
  for (const Case &c : cases) {
    SQLHSTMT s = alloc_stmt();
    held.push_back(s);
    mark();
    ASSERT_ODBC_OK(prepare(s, c.sql), SQL_HANDLE_STMT, s);
    EXPECT_EQ(last_body_to("/zdbc/prepared"), c.body) << c.sql;
  }
  for (SQLHSTMT s : held) SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ExecuteTest, ExecutionWithoutParametersSendsAnEmptyObjectThenAsksForTheFirstPage) {
  SQLHSTMT s = alloc_stmt();
  mark();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s);
  EXPECT_EQ(last_body_to("/cursors"), "{}");
  bool page = false;
  // The page request appears in seen_shapes() without its query, so the paging arguments have to
  // be looked for in the raw URLs.
  for (const auto &r : sent()) {
    if (r.url.find("?start=0&size=200&wait=1170000&schema=true") != std::string::npos) page = true;
  }
  EXPECT_TRUE(page);
  // Direct execution takes three steps: prepare the text, open a cursor on it, fetch the first
  // page. The later SQLFetch reads the row from there.
  EXPECT_EQ(seen_shapes(),
            (std::vector<std::string>{"POST zdbc/prepared", "POST zdbc/prepared/<id>/cursors",
                                      "GET zdbc/prepared/<id>/cursors/<id>"}));
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  ASSERT_ODBC_OK(SQLFetch(s), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &ind), SQL_HANDLE_STMT, s);
  EXPECT_EQ(id, 2);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A statement that is not a query returns from SQLExecute after its one execute request: the
// answer carries the rows changed, which is all its first page would say. What the
// application sees is what that page gave: the count, no columns, SQL_NO_DATA at a fetch, and
// a failure still at SQLExecute.
TEST_F(ExecuteTest, StatementsWithoutRowsNeedOnlyTheirExecuteRequest) {
  db().exec("INSERT INTO t VALUES (10, 'ten'), (11, 'eleven'), (12, 'twelve')");
  struct Case {
    const char *sql;
    bool prepared;  // SQLPrepare and SQLExecute, else SQLExecDirect
    SQLRETURN rc;
    SQLLEN count;
  } cases[] = {
      {"INSERT INTO t VALUES (20, 'twenty')", false, SQL_SUCCESS, 1},
      {"UPDATE t SET name = 'x' WHERE id >= 10 AND id < 20", true, SQL_SUCCESS, 3},
      {"UPDATE t SET name = 'y' WHERE id < 0", false, SQL_SUCCESS, 0},
      {"DELETE FROM t WHERE id >= 10 AND id < 20", true, SQL_SUCCESS, 3},
      {"CREATE TABLE u(a INTEGER)", false, SQL_SUCCESS, 0},
      {"INSERT INTO t VALUES (2, 'again')", true, SQL_ERROR, -1},  // the key exists
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    SQLHSTMT s = alloc_stmt();
    if (c.prepared) {
      ASSERT_ODBC_OK(prepare(s, c.sql), SQL_HANDLE_STMT, s);
    }
    mark();
    const SQLRETURN rc = c.prepared ? SQLExecute(s) : exec_direct(s, c.sql);
    ASSERT_EQ(rc, c.rc) << diag_text(SQL_HANDLE_STMT, s);
    if (c.rc == SQL_ERROR) {
      EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "23000")) << diag_text(SQL_HANDLE_STMT, s);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      continue;
    }
    std::vector<std::string> expected;
    if (!c.prepared) expected.push_back("POST zdbc/prepared");
    expected.push_back("POST zdbc/prepared/<id>/cursors");
    EXPECT_EQ(seen_split().requests, expected);
    SQLLEN count = -7;
    ASSERT_ODBC_OK(SQLRowCount(s, &count), SQL_HANDLE_STMT, s);
    EXPECT_EQ(count, c.count);
    SQLSMALLINT columns = -1;
    ASSERT_ODBC_OK(SQLNumResultCols(s, &columns), SQL_HANDLE_STMT, s);
    EXPECT_EQ(columns, 0);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA) << diag_text(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  EXPECT_EQ(db().scalar("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)"), "2,20");
}

TEST_F(ExecuteTest, OneParameterSetGoesAsPositionalParametersWithOptions) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_HANDLE_STMT, s);
  // Starting at -1 makes a count that was not written differ from any real one.
  SQLSMALLINT n = -1;
  ASSERT_ODBC_OK(SQLNumParams(s, &n), SQL_HANDLE_STMT, s);
  EXPECT_EQ(n, 2);
  SQLINTEGER id = 7;
  char name[] = "q\"uote";
  // Bound buffers and indicators are read at SQLExecute, not at the bind call, so id, name and nts
  // must live until then.
  SQLLEN nts = SQL_NTS;
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
      SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name,
                                  sizeof name, &nts),
                 SQL_HANDLE_STMT, s);
  mark();
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  // The integer goes out as a JSON number and the text as a string with its quote escaped; the row
  // read back from the database shows that the escaping was undone correctly.
  EXPECT_EQ(last_body_to("/cursors"),
            R"({"options":{"ReturnStatusMap":"true"},"positionalParameters":[7,"q\"uote"]})");
  EXPECT_EQ(db().scalar("SELECT name FROM t WHERE id = 7"), "q\"uote");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ExecuteTest, ThreeParameterSetsReportTheFailedSecondSet) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO t(id) VALUES (?)"), SQL_HANDLE_STMT, s);
  SQLINTEGER ids[3] = {1, 2, 3};  // 2 exists already: the second set fails
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLULEN processed = 0;
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_HANDLE_STMT,
                 s);
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
      SQL_HANDLE_STMT, s);
  mark();
  // The failed set is a warning with the service's reason, not a silent success.
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_STMT, s);
  auto recs = diag_records(SQL_HANDLE_STMT, s);
  ASSERT_EQ(recs.size(), 1u) << diag_text(SQL_HANDLE_STMT, s);
  // The service's SQLSTATE for the set's cause; the native error says "error in row".
  EXPECT_EQ(recs[0].sqlstate, "23000");
  EXPECT_EQ(recs[0].native, 6);
  EXPECT_NE(recs[0].message.find("Parameter set 1 failed:  UNIQUE constraint failed"),
            std::string::npos)
      << recs[0].message;
  SQLLEN row = 0;
  ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, s, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(row, 2);  // the second set, counted from 1
  // For clients that never read a warning's records, the log says it at its default level.
  EXPECT_NE(driver_log().find("[WARN ] Parameter set 1 failed:  UNIQUE constraint failed"),
            std::string::npos);
  EXPECT_EQ(
      last_body_to("/cursors"),
      R"({"options":{"ReturnStatusMap":"true"},"parameterSets":[{"positionalParameters":[1]},)"
      R"({"positionalParameters":[2]},{"positionalParameters":[3]}]})");
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_ERROR);
  EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
  EXPECT_EQ(processed, 3u);
  SQLLEN changed = -1;
  ASSERT_ODBC_OK(SQLRowCount(s, &changed), SQL_HANDLE_STMT, s);
  EXPECT_EQ(changed, 2);
  // One request for all sets, then the status request; the execute answer gave the count, so
  // no page is asked for.
  EXPECT_EQ(seen_shapes(),
            (std::vector<std::string>{"POST zdbc/prepared/<id>/cursors",
                                      "GET zdbc/prepared/<id>/cursors/<id>?start=0"}));
  EXPECT_EQ(db().scalar("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)"), "1,2,3");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ExecuteTest, AFailedSetWithoutAUsableSqlstateIsAnErrorInRow) {
  struct Case {
    const char *states;  // element 6 of the status row, or nothing
    const char *sqlstate;
  } cases[] = {
      {"", "01S01"},
      {R"(,{"1":"22018"})", "22018"},
      {R"(,{"1":"bad"})", "01S01"},
      {R"(,{"1":22018})", "01S01"},
      {R"(,{"0":"22018"})", "01S01"},  // another set's
      {R"(,"22018")", "01S01"},
  };
  for (const Case &c : cases) {
    Json::Value rule;
    rule["match"] = "?start=0";
    rule["method"] = "GET";
    rule["action"] = "status";
    rule["status"] = 200;
    rule["body"] = std::string(R"({"data":{"rows":[[0,"OK","STATUS","1",1,{"1":"boom"})") +
                   c.states + "]],\"totalRows\":1}}";
    inject(rule);
    SQLHSTMT s = alloc_stmt();
    ASSERT_ODBC_OK(prepare(s, "INSERT INTO t(id) VALUES (?)"), SQL_HANDLE_STMT, s);
    SQLINTEGER ids[2] = {0, 0};
    ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0), SQL_HANDLE_STMT, s);
    ASSERT_ODBC_OK(
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
        SQL_HANDLE_STMT, s);
    ids[0] = 100;
    ids[1] = 101;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS_WITH_INFO) << c.states;
    auto recs = diag_records(SQL_HANDLE_STMT, s);
    ASSERT_EQ(recs.size(), 1u) << c.states << ": " << diag_text(SQL_HANDLE_STMT, s);
    EXPECT_EQ(recs[0].sqlstate, c.sqlstate) << c.states;
    EXPECT_NE(recs[0].message.find("Parameter set 1 failed:  boom"), std::string::npos);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    db().exec("DELETE FROM t WHERE id >= 100");
  }
}

TEST_F(ExecuteTest, AFailedSetIsReportedEvenWithoutAStatusArray) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO t(id) VALUES (?)"), SQL_HANDLE_STMT, s);
  SQLINTEGER ids[3] = {5, 2, 6};  // 2 exists already
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
      SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "23000")) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(db().scalar("SELECT count(*) FROM t WHERE id IN (5, 6)"), "2");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A query's execution answers for all its sets (one result), so it asks for no status and
// marks each set done.
TEST_F(ExecuteTest, QueryCommandMakesNoStatusRequestAndMarksItsSetDone) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "SELECT name FROM t WHERE id = ?"), SQL_HANDLE_STMT, s);
  SQLINTEGER id = 2;
  SQLUSMALLINT status[1] = {77};
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
      SQL_HANDLE_STMT, s);
  mark();
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  for (const auto &shape : seen_shapes()) EXPECT_EQ(shape.find("?start=0"), std::string::npos);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ExecuteTest, ServiceSqlErrorsCarryTheServiceSqlstateAndMessage) {
  struct Case {
    const char *sql;
    const char *sqlstate;
    const char *message;  // a part of it
  } cases[] = {
      {"SELEKT nothing", "42000", "Couldn't prepare SQL:  near \"SELEKT\": syntax error"},
      {"SELECT * FROM no_such_table", "42S02", "Couldn't prepare SQL:  no such table"},
      {"SELECT no_such_column FROM t", "42S22", "Couldn't prepare SQL:  no such column"},
      {"CREATE TABLE t(x)", "42S01", "already exists"},
      {"INSERT INTO t VALUES (2, 'again')", "23000", "Couldn't execute SQL:  UNIQUE constraint"},
      // An error while the rows are produced comes with the first page.
      {"SELECT abs(-9223372036854775807 - 1)", "HY000", "Couldn't fetch rowset:  integer overflow"},
  };
  for (const Case &c : cases) {
    SQLHSTMT s = alloc_stmt();
    EXPECT_EQ(exec_direct(s, c.sql), SQL_ERROR) << c.sql;
    auto recs = diag_records(SQL_HANDLE_STMT, s);
    ASSERT_EQ(recs.size(), 1u) << c.sql << ": " << diag_text(SQL_HANDLE_STMT, s);
    EXPECT_EQ(recs[0].sqlstate, c.sqlstate) << c.sql;
    EXPECT_EQ(recs[0].native, 42) << c.sql;  // the native error stays the driver's
    EXPECT_NE(recs[0].message.find(c.message), std::string::npos) << recs[0].message;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// The SQLSTATE member is optional: a service may send none, or one that cannot be an error's.
TEST_F(ExecuteTest, AnErrorAnswerWithoutAUsableSqlstateIs42000) {
  struct Case {
    const char *body;
    const char *sqlstate;
  } cases[] = {
      {R"({"exceptionMessage":"refused"})", "42000"},
      {R"({"exceptionMessage":"refused","sqlState":"HY008"})", "HY008"},
      {R"({"exceptionMessage":"refused","sqlState":"2300"})", "42000"},
      {R"({"exceptionMessage":"refused","sqlState":"230000"})", "42000"},
      {R"({"exceptionMessage":"refused","sqlState":"42s02"})", "42000"},
      {R"({"exceptionMessage":"refused","sqlState":"42S0\u0000"})", "42000"},
      {R"({"exceptionMessage":"refused","sqlState":23000})", "42000"},
      {R"({"exceptionMessage":"refused","sqlState":"00000"})", "42000"},
      {R"({"exceptionMessage":"refused","sqlState":"01004"})", "42000"},
  };
  for (const char *match : {"/zdbc/prepared", "/cursors", "schema=true"}) {
    for (const Case &c : cases) {
      Json::Value rule;
      rule["match"] = match;
      rule["method"] = std::string(match) == "schema=true" ? "GET" : "POST";
      rule["action"] = "status";
      rule["status"] = 207;
      rule["body"] = c.body;
      inject(rule);
      SQLHSTMT s = alloc_stmt();
      EXPECT_EQ(exec_direct(s, "SELECT id FROM t"), SQL_ERROR) << match << " " << c.body;
      auto recs = diag_records(SQL_HANDLE_STMT, s);
      ASSERT_EQ(recs.size(), 1u) << match << " " << c.body;
      EXPECT_EQ(recs[0].sqlstate, c.sqlstate) << match << " " << c.body;
      EXPECT_NE(recs[0].message.find("refused"), std::string::npos) << recs[0].message;
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
  }
}

TEST_F(ExecuteTest, TwoStatementsInOneTextAreRefusedAndLeaveNothingPrepared) {
  SQLHSTMT s = alloc_stmt();
  EXPECT_EQ(prepare(s, "SELECT 1; SELECT 2"), SQL_ERROR);
  auto recs = diag_records(SQL_HANDLE_STMT, s);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().sqlstate, "42000");
  EXPECT_NE(recs.back().message.find("Must prepare exactly one SQL statement; got 2"),
            std::string::npos);
  // Freeing a handle that holds a prepared statement sends a DELETE. Silence here proves that the
  // refused text left nothing to release.
  mark();
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(seen_shapes().empty());
}

// A service that holds two prepared statements per session at most: a prepare the driver
// refuses must still give back what the service prepared, or the next prepares hit that limit.
class RefusedPrepareTest : public ExecuteTest {
 protected:
  void adjust_service(KyvoOptions &options) override {
    options.extra_args = {"--max-prepared-per-session", "2"};
  }
};

TEST_F(RefusedPrepareTest, RefusedPreparesGiveBackWhatTheServicePrepared) {
  SQLHSTMT s = alloc_stmt();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(prepare(s, "SELECT 1; SELECT 2"), SQL_ERROR);
    EXPECT_EQ(diag_records(SQL_HANDLE_STMT, s).back().sqlstate, "42000")
        << diag_text(SQL_HANDLE_STMT, s);
  }
  ASSERT_ODBC_OK(exec_direct(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);

  // More markers than a 16-bit parameter number reaches: the service (a remote one may take
  // them) named a prepared statement, which is released like the others.
  Json::Value rule;
  rule["match"] = "/zdbc/prepared";
  rule["method"] = "POST";
  rule["action"] = "status";
  rule["status"] = 200;
  rule["count"] = 1;
  rule["body"] = R"({"data":{"totalRows":1,"rows":[[0,"OK","PREPARE","77",0,)"
                 R"({"preparedId":"77","commandType":0,"positionalParameterCount":40000}]]}})";
  inject(rule);
  s = alloc_stmt();
  mark();
  EXPECT_EQ(prepare(s, "SELECT id FROM t WHERE id = ?"), SQL_ERROR);
  EXPECT_NE(diag_text(SQL_HANDLE_STMT, s).find("more than the 32767"), std::string::npos)
      << diag_text(SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(exec_direct(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s);
  // Beside it goes the release of the first statement's cursor.
  const auto split = seen_split(2);
  EXPECT_NE(std::find(split.releases.begin(), split.releases.end(), "DELETE zdbc/prepared/<id>"),
            split.releases.end())
      << ::testing::PrintToString(split.releases);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ExecuteTest, MalformedAnswersAre08S01AndKeepTheStatementUsable) {
  // The table covers two stages: the GET cases spoil the first page after a good execution, the
  // POST cases spoil the answer to the execution itself. A null body stands for the deeply nested
  // text built below.
  struct Case {
    const char *what;
    const char *match;  // which request gets the canned answer
    const char *method;
    const char *body;
  } cases[] = {
      {"page data a string", "schema=true", "GET", R"({"data":"rows"})"},
      {"page rows not an array", "schema=true", "GET", R"({"data":{"rows":5,"totalRows":1}})"},
      {"page without totalRows", "schema=true", "GET", R"({"data":{"rows":[]}})"},
      {"schema without columns", "schema=true", "GET",
       R"({"data":{"rows":[],"totalRows":0,"schema":{"columns":3}}})"},
      {"page body an array", "schema=true", "GET", "[1,2]"},
      {"page nested beyond the limit", "schema=true", "GET", nullptr},
      {"execute without element 5", "/cursors", "POST", R"({"data":{"rows":[[1,2,3]]}})"},
      {"execute id not text", "/cursors", "POST", R"({"data":{"rows":[[0,0,0,0,0,{"a":1}]]}})"},
  };
  // 100,000 opening and as many closing brackets: well-formed JSON, but deep enough to exhaust the
  // stack of a recursive parser that sets no limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const Case &c : cases) {
    Json::Value rule;
    rule["match"] = c.match;
    rule["method"] = c.method;
    rule["action"] = "status";
    // With status 200 the request counts as successful, so the error can come only from reading
    // the body.
    rule["status"] = 200;
    rule["body"] = c.body ? c.body : deep;
    inject(rule);
    SQLHSTMT s = alloc_stmt();
    EXPECT_EQ(exec_direct(s, "SELECT id FROM t"), SQL_ERROR) << c.what;
    EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "08S01"))
        << c.what << ": " << diag_text(SQL_HANDLE_STMT, s);
    // The fault is used up: the same statement runs normally afterwards.
    EXPECT_ODBC_OK(exec_direct(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

TEST_F(ExecuteTest, MalformedPrepareAnswersAre08S01) {
  // The rows go wrong step by step: three elements and hence no index 5, text at index 5 where an
  // object belongs, an object with an unusable commandType. The last two bodies have no row at all
  // or are not an object.
  const char *bodies[] = {
      R"({"data":{"totalRows":1,"rows":[[1,2,3]]}})",
      R"({"data":{"totalRows":1,"rows":[[0,0,0,0,0,"text"]]}})",
      R"({"data":{"totalRows":1,"rows":[[0,0,0,0,0,{"preparedId":"p","commandType":"x"}]]}})",
      R"({"data":{"rows":[]}})",
      R"("just a string")",
  };
  for (const char *body : bodies) {
    Json::Value rule;
    rule["match"] = "/zdbc/prepared";
    rule["method"] = "POST";
    rule["action"] = "status";
    rule["status"] = 200;
    rule["body"] = body;
    inject(rule);
    SQLHSTMT s = alloc_stmt();
    // The prepare uses up the injected rule, so the next round starts with only its own.
    EXPECT_EQ(prepare(s, "SELECT id FROM t"), SQL_ERROR) << body;
    EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "08S01")) << body;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

TEST_F(ExecuteTest, StateTransitionsReleaseWhatTheyReplace) {
  const std::string cursor_release = "DELETE zdbc/prepared/<id>/cursors/<id>";
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s);

  mark();  // re-execute: the old cursor is released
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  auto seen = seen_split(1);
  EXPECT_EQ(seen.releases, (std::vector<std::string>{cursor_release}));
  EXPECT_EQ(seen.requests, (std::vector<std::string>{"POST zdbc/prepared/<id>/cursors",
                                                     "GET zdbc/prepared/<id>/cursors/<id>"}));

  // Re-prepare: the cursor is released beside the new prepare; the prepared statement is kept
  // by the connection for its text.
  mark();
  ASSERT_ODBC_OK(prepare(s, "SELECT name FROM t"), SQL_HANDLE_STMT, s);
  seen = seen_split(1);
  EXPECT_EQ(seen.releases, (std::vector<std::string>{cursor_release}));
  EXPECT_EQ(seen.requests, (std::vector<std::string>{"POST zdbc/prepared"}));

  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  mark();  // freeing an executed statement releases its cursor and keeps its prepared statement
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLHSTMT next = alloc_stmt();
  // The first text again: its kept statement runs, nothing is prepared.
  ASSERT_ODBC_OK(exec_direct(next, "SELECT id FROM t"), SQL_HANDLE_STMT, next);
  seen = seen_split(1);
  EXPECT_EQ(seen.releases, (std::vector<std::string>{cursor_release}));
  EXPECT_EQ(seen.requests, (std::vector<std::string>{"POST zdbc/prepared/<id>/cursors",
                                                     "GET zdbc/prepared/<id>/cursors/<id>"}));
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  ASSERT_ODBC_OK(SQLFetch(next), SQL_HANDLE_STMT, next);
  ASSERT_ODBC_OK(SQLGetData(next, 1, SQL_C_SLONG, &id, 0, &ind), SQL_HANDLE_STMT, next);
  EXPECT_EQ(id, 2);

  mark();
  SQLFreeHandle(SQL_HANDLE_STMT, next);
  SQLHSTMT fresh = alloc_stmt();
  SQLFreeHandle(SQL_HANDLE_STMT, fresh);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // What `next` held is released by the disconnect at the latest; a fresh statement holds
  // nothing; the kept prepared statements end with the session at the logout.
  EXPECT_EQ(seen_shapes(), (std::vector<std::string>{cursor_release}));
}

// The same text run again on the connection executes the prepared statement its earlier
// statement left, without a prepare. When the service answers that it no longer knows that
// statement, the text is prepared again and executed once more: the application sees the
// result and no record of the attempt; a second refusal is reported.
TEST_F(ExecuteTest, AKeptPreparedStatementTheServiceForgotIsPreparedAgain) {
  auto run = [&](SQLRETURN expected) {
    SQLHSTMT s = alloc_stmt();
    SQLRETURN rc = exec_direct(s, "SELECT name FROM t WHERE id = 2");
    EXPECT_EQ(rc, expected) << diag_text(SQL_HANDLE_STMT, s);
    if (rc == SQL_SUCCESS) {
      char name[16] = {0};
      SQLLEN ind = 0;
      EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
      EXPECT_EQ(SQLGetData(s, 1, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS);
      EXPECT_STREQ(name, "two");
    }
    auto records = diag_records(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return records;
  };
  auto forget_next = [&](int times) {
    Json::Value rule;
    rule["match"] = "/cursors";
    rule["method"] = "POST";
    rule["action"] = "status";
    rule["status"] = 404;
    rule["body"] = R"({"error":"no prepared statement"})";
    rule["count"] = times;
    inject(rule);
  };
  run(SQL_SUCCESS);
  mark();
  run(SQL_SUCCESS);  // the kept statement runs
  EXPECT_EQ(seen_split().requests,
            (std::vector<std::string>{"POST zdbc/prepared/<id>/cursors",
                                      "GET zdbc/prepared/<id>/cursors/<id>"}));

  forget_next(1);
  mark();
  EXPECT_TRUE(run(SQL_SUCCESS).empty());
  EXPECT_EQ(seen_split().requests,
            (std::vector<std::string>{"POST zdbc/prepared/<id>/cursors", "POST zdbc/prepared",
                                      "POST zdbc/prepared/<id>/cursors",
                                      "GET zdbc/prepared/<id>/cursors/<id>"}));

  forget_next(2);
  mark();
  const auto records = run(SQL_ERROR);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].sqlstate, "08S01");
  EXPECT_EQ(seen_split().requests,
            (std::vector<std::string>{"POST zdbc/prepared/<id>/cursors", "POST zdbc/prepared",
                                      "POST zdbc/prepared/<id>/cursors"}));
  run(SQL_SUCCESS);  // and the next run prepares afresh
}

// A kept statement runs the text as it reads now: a table dropped and made again with other
// columns gives the new columns, not those of the first run.
TEST_F(ExecuteTest, AKeptPreparedStatementFollowsATableThatChanged) {
  db().exec("CREATE TABLE shape(a INTEGER)");
  db().exec("INSERT INTO shape VALUES (1)");
  auto columns = [&]() {
    SQLHSTMT s = alloc_stmt();
    EXPECT_EQ(exec_direct(s, "SELECT * FROM shape"), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(s, &n), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return n;
  };
  EXPECT_EQ(columns(), 1);
  SQLHSTMT ddl = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(ddl, "DROP TABLE shape"), SQL_HANDLE_STMT, ddl);
  ASSERT_ODBC_OK(exec_direct(ddl, "CREATE TABLE shape(a INTEGER, b TEXT, c REAL)"), SQL_HANDLE_STMT,
                 ddl);
  ASSERT_ODBC_OK(exec_direct(ddl, "INSERT INTO shape VALUES (1, 'x', 2.5)"), SQL_HANDLE_STMT, ddl);
  SQLFreeHandle(SQL_HANDLE_STMT, ddl);
  EXPECT_EQ(columns(), 3);
}

// Releases never fail the application's call: a release the service refuses is tried again
// once the connection has exchanged with the service since (a few times at most), and later
// releases wait behind it, in order, while the statement goes on.
TEST_F(ExecuteTest, FailedReleasesAreRetriedAndNeverFailACall) {
  const std::string cursor_release = "DELETE zdbc/prepared/<id>/cursors/<id>";
  auto fail_next = [&](const char *match, int times) {
    Json::Value rule;
    rule["match"] = match;
    rule["method"] = "DELETE";
    rule["action"] = "status";
    rule["status"] = 409;
    rule["count"] = times;
    inject(rule);
  };
  SQLHSTMT s = alloc_stmt();
  SQLHSTMT other = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(exec_direct(other, "SELECT name FROM t"), SQL_HANDLE_STMT, other);
  fail_next("/cursors/", 1);
  mark();
  // Two cursor releases queued; the first is refused.
  ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLFreeStmt(other, SQL_CLOSE), SQL_HANDLE_STMT, other);
  EXPECT_EQ(prepare(s, "SELECT name FROM t"), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  // The refused cursor release stays at the head and goes again: the other waits behind it.
  EXPECT_EQ(seen_split(3).releases,
            (std::vector<std::string>{cursor_release, cursor_release, cursor_release}));
  std::vector<std::string> released;
  for (const auto &r : seen()) {
    if (r.method == "DELETE") released.push_back(r.target);
  }
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0], released[1]);
  EXPECT_NE(released[2], released[0]);
  SQLFreeHandle(SQL_HANDLE_STMT, other);

  // Refused every time: given up after three attempts, and the calls succeed throughout.
  fail_next("/cursors/", 3);
  mark();
  ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
  // The releases the service has seen after each statement: each of the statement's two
  // requests lets the sender try the refused release again (three tries in all), then the
  // closes queued behind it go, one per statement. Requests made while a try is still out
  // grant it a single further try, so each step waits for the sender to get there.
  const std::size_t seen_after[] = {2, 3 + 1, 3 + 2, 3 + 3};
  for (int i = 0; i < 4; ++i) {
    ASSERT_ODBC_OK(exec_direct(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s) << i;
    ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
    EXPECT_EQ(seen_split(seen_after[i]).releases.size(), seen_after[i]) << i;
  }
  int cursor_deletes = 0;
  for (const auto &shape : seen_split(3 + 3).releases)
    if (shape == cursor_release) ++cursor_deletes;
  // 3 tries of the refused one, then one for each close in the loop but the last, whose release
  // waits for the connection's next exchange.
  EXPECT_EQ(cursor_deletes, 3 + 3);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ExecuteTest, CancelEndsARunningExecutionWithHY008AndTheStatementRunsAgain) {
  Json::Value rule;
  rule["match"] = "/cursors";
  rule["method"] = "POST";
  rule["action"] = "delay";
  // The cancel comes after 500 ms and the call must be back within 4 s. Both lie below the 5 s
  // delay, so a driver that merely waited for the answer would fail the time check.
  rule["delay_ms"] = 5000;
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "SELECT id FROM t"), SQL_HANDLE_STMT, s);
  inject(rule);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SQLCancel(s);
  });
  const auto t0 = std::chrono::steady_clock::now();
  SQLRETURN rc = SQLExecute(s);
  // Joined before the checks, because the thread uses s by reference and destroying a std::thread
  // that is still joinable ends the process.
  canceller.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "HY008")) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ExecuteTest, DescribingAPreparedInsertRunsItOnceForTheFollowingExecute) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO t VALUES (40, 'forty')"), SQL_HANDLE_STMT, s);
  SQLSMALLINT cols = -1;
  // Asking for the column count makes the driver run the INSERT at this point. mark() follows it,
  // so the empty request list shows that SQLExecute handed over the result already obtained, and
  // the count of 1 that the row was inserted once.
  ASSERT_ODBC_OK(SQLNumResultCols(s, &cols), SQL_HANDLE_STMT, s);
  mark();
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  EXPECT_TRUE(seen_shapes().empty());
  EXPECT_EQ(db().scalar("SELECT count(*) FROM t WHERE id = 40"), "1");
  // A second SQLExecute runs it again, as asked.
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);  // the key exists now
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
