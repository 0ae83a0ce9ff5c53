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

// The exchange is set up before cancel() and its callback still turns true afterwards, so the
// callback has to look at the statement's current flag and not at a copy taken by init_exchange().
TEST(StatementState, CancelFlagIsLockFreeAndClearedByTheNextPrepare) {
  Fixture f;
  auto stmt = f.make();
  HTTPRequestResponse exchange;
  stmt->init_exchange(exchange);
  EXPECT_FALSE(exchange.progress_callback(exchange));
  stmt->cancel();
  EXPECT_TRUE(stmt->is_canceled());
  EXPECT_TRUE(exchange.progress_callback(exchange));
  SQLPOINTER token = nullptr;
  EXPECT_EQ(stmt->param_data(&token), SQL_ERROR);
  EXPECT_NE(stmt->get_error_detail(0).find("Statement was canceled, leaving."), std::string::npos);
  stmt->set_query_timeout(30);
  HTTPRequestResponse second;
  stmt->init_exchange(second);
  EXPECT_EQ(second.timeout, 30u);
  stmt->prepare_sql("SELECT 1");  // fails (no session) but starts a new prepare
  EXPECT_FALSE(stmt->is_canceled());
}

TEST(StatementParametersTest, ValuesFillSetsInOrder) {
  StatementParameters p;
  // Values come as one flat sequence. The second value fills the first set, so the parameter index
  // returns to 0 and the set index moves to 1; the fourth value completes the 2 by 2 grid.
  p.reset(2, 2);
  p.add_param_value(Json::Value(1));
  EXPECT_EQ(p.get_parameter_index(), 1);
  p.add_param_value(Json::Value("a"));
  EXPECT_EQ(p.get_paramset_index(), 1);
  EXPECT_EQ(p.get_parameter_index(), 0);
  p.add_param_value(Json::Value(2));
  // A default Json::Value is a JSON null. It counts as a supplied value and keeps its position in
  // the output.
  p.add_param_value(Json::Value());
  EXPECT_TRUE(p.is_complete());
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  EXPECT_EQ(Json::writeString(w, p.get_paramsets()),
            R"([{"positionalParameters":[1,"a"]},{"positionalParameters":[2,null]}])");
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
