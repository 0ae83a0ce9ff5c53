// The statement object without a service: what it refuses to send, the transitions that need no
// request, the accumulation of data-at-execution values, and page accessors on missing pages.

#include <gtest/gtest.h>

#include "connection/connection.h"
#include "descriptor/descriptor.h"
#include "driver/env.h"
#include "statement/statement.h"
#include "support/log_capture.h"

using namespace zodbc;

namespace {

// Gives a test a connection that is never connected and statements on it. Members are initialized
// in declaration order, so env must stay above conn, which is built from it. Each call of make()
// creates four new descriptors, two application ones followed by two implementation ones, so
// statements from one fixture don't share them.
struct Fixture {
  SPEnvironment env = std::make_shared<Environment>();
  SPConnection conn = std::make_shared<Connection>(env);
  std::shared_ptr<Statement> make() {
    return std::make_shared<Statement>(conn, std::make_shared<Descriptor>(conn, DT_APPLICATION),
                                       std::make_shared<Descriptor>(conn, DT_APPLICATION),
                                       std::make_shared<Descriptor>(conn, DT_IMPLEMENTATION),
                                       std::make_shared<Descriptor>(conn, DT_IMPLEMENTATION));
  }
};

TEST(StatementState, PrepareOnAConnectionThatIsNotConnectedIs08003AndSendsNothing) {
  // Declared before the fixture so that it is in place while the connection and statement are made
  // and is destroyed after them. The absence of a do_http() line is the evidence that no request
  // was sent.
  ztest::LogCapture log;
  Fixture f;
  auto stmt = f.make();
  EXPECT_EQ(stmt->prepare("SELECT 1"), SQL_ERROR);
  ASSERT_EQ(stmt->count_errors(), 1);
  EXPECT_STREQ(stmt->get_error_sqlstate(0), "08003");
  EXPECT_EQ(stmt->get_state(), SS_ALLOCATED);
  EXPECT_FALSE(log.has("do_http()"));
  EXPECT_EQ(stmt->exec_direct("SELECT 1"), SQL_ERROR);
  EXPECT_FALSE(log.has("do_http()"));
}

TEST(StatementState, TransitionsWithoutServerStateMakeNoRequest) {
  ztest::LogCapture log;
  Fixture f;
  auto stmt = f.make();
  EXPECT_EQ(stmt->goto_state(SS_ALLOCATED), SQL_SUCCESS);
  EXPECT_EQ(stmt->goto_state(SS_PREPARED), SQL_ERROR);  // only a prepare gets there
  EXPECT_EQ(stmt->count_errors(), 0);
  EXPECT_EQ(stmt->close_cursor(), SQL_SUCCESS);
  EXPECT_FALSE(stmt->has_open_cursor());
  // Destroying the statement here, not at the end of the scope, puts whatever its destructor logs
  // ahead of the two checks below.
  stmt.reset();  // a fresh statement is destroyed without a request
  EXPECT_FALSE(log.has("do_http()"));
  EXPECT_FALSE(log.has("Couldn't release statement's server state."));
}

TEST(StatementState, ExecutingAnUnpreparedStatementIsASequenceErrorNotACrash) {
  Fixture f;
  auto stmt = f.make();
  EXPECT_EQ(stmt->execute_sql(), SQL_ERROR);
  EXPECT_STREQ(stmt->get_error_sqlstate(0), "HY010");
  // Errors are read by index from 0, so the earlier one is cleared before the next call to keep
  // its SQLSTATE from being read again.
  stmt->clear_errors();
  EXPECT_EQ(stmt->fetch_rowset(0, -1), SQL_ERROR);
  EXPECT_STREQ(stmt->get_error_sqlstate(0), "24000");
  stmt->clear_errors();
  // Data at execution that never started.
  SQLPOINTER token = nullptr;
  EXPECT_EQ(stmt->param_data(&token), SQL_ERROR);
  EXPECT_EQ(stmt->put_data(nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_STREQ(stmt->get_error_sqlstate(0), "HY010");
}

// ODBC 3 makes SQLCancel on a statement with nothing running a no-op: neither the abort check
// of a later request nor the next calls may see it.
TEST(StatementState, CancelWithNothingRunningChangesNothing) {
  Fixture f;
  auto stmt = f.make();
  HTTPRequestResponse exchange;
  stmt->init_exchange(exchange);
  EXPECT_FALSE(exchange.progress_callback(exchange));
  stmt->cancel();
  stmt->cancel();
  EXPECT_FALSE(stmt->is_canceled());
  EXPECT_FALSE(exchange.progress_callback(exchange));
  SQLPOINTER token = nullptr;
  EXPECT_EQ(stmt->param_data(&token), SQL_ERROR);
  EXPECT_STREQ(stmt->get_error_sqlstate(0), "HY010");
  stmt->set_query_timeout(30);
  HTTPRequestResponse second;
  stmt->init_exchange(second);
  EXPECT_EQ(second.timeout, 30u);
  EXPECT_FALSE(second.progress_callback(second));
}

// Values fill sets in order; the places left for data-at-execution are asked for set by set,
// parameter by parameter, and their values land in their own places.
TEST(ParameterSetsTest, DeferredValuesAreAskedForInOrderAndLandInPlace) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  ParameterSets p;
  p.reset(2);
  p.append(0, Json::Value(1));
  p.append_deferred(0, 2);
  p.append_deferred(1, 1);
  p.append(1, Json::Value("b"));
  EXPECT_TRUE(p.has_deferred());
  EXPECT_FALSE(p.slot_open());
  std::vector<std::pair<SQLULEN, int>> asked;
  const char *supplied[] = {"first", "second"};
  for (int i = 0; p.open_next_slot(); ++i) {
    asked.emplace_back(p.slot().set, p.slot().parameter);
    EXPECT_TRUE(p.pieces().bytes.empty());
    p.pieces().bytes = "left over";
    p.supply(Json::Value(supplied[i]));
  }
  EXPECT_EQ(asked, (std::vector<std::pair<SQLULEN, int>>{{0, 2}, {1, 1}}));
  EXPECT_FALSE(p.open_next_slot());
  Json::Value body(Json::objectValue);
  p.move_into_body(body);
  EXPECT_EQ(Json::writeString(w, body), R"({"parameterSets":[{"positionalParameters":[1,"first"]},)"
                                        R"({"positionalParameters":["second","b"]}]})");

  ParameterSets one;
  one.reset(1);
  one.append(0, Json::Value());
  Json::Value single(Json::objectValue);
  one.move_into_body(single);
  EXPECT_EQ(Json::writeString(w, single), R"({"positionalParameters":[null]})");
}

TEST(StatementState, PageAccessorsReadNothingWithoutAPage) {
  Fixture f;
  auto stmt = f.make();
  EXPECT_EQ(stmt->rowset_size(), 0);
  EXPECT_EQ(stmt->schema_num_columns(), 0);
  EXPECT_EQ(stmt->get_current_row().size(), 0u);
  // With no page the total is -1, which a caller can tell apart from a result of 0 rows.
  EXPECT_EQ(stmt->get_total_rows(), -1);
  EXPECT_FALSE(stmt->has_schema());
  EXPECT_TRUE(stmt->has_data_result_set());
}

}  // namespace
