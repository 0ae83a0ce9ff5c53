// SQL errors as kyvo-local answers them: the SQLSTATE beside the message, messages that
// name what the application wrote, and the schema-prefix rewrite next to tables named
// like a schema.
#include <gtest/gtest.h>

#include "service_fixture.hpp"
#include "sql_error.hpp"

using kyvo_test::Api;
using kyvo_test::parse_json;
using kyvo_test::ServiceProcess;

namespace {

// "work" is the default schema (SQLite's "main"); "test" is attached under its own name.
class SqlErrorTest : public ::testing::Test {
 protected:
  // Each test starts its own service process with two in-memory databases, so tables made in one
  // test cannot be seen by the next and table names may repeat between tests.
  void SetUp() override {
    svc_ = std::make_unique<ServiceProcess>(std::vector<std::string>{
        "--user", "alice:secret", "--schema", "work=:memory:", "--schema", "test=:memory:"});
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use api_ without
    // checking that it was created.
    ASSERT_FALSE(svc_->url().empty()) << svc_->first_line();
    api_ = std::make_unique<Api>(svc_->url());
    ASSERT_TRUE(api_->login());
  }
  Api &api() { return *api_; }

  // The 207 answer of preparing `sql`, executing it with `body` or reading its first page,
  // whichever fails.
  Json::Value failure(const std::string &sql, const std::string &body = "{}") {
    // Walks the same three requests a client makes: prepare, open a cursor, read a page. A step
    // that does not answer 200 ends the walk, and its document is the one returned. A null value
    // means either that a request got no answer or that the last status was not 207, which
    // includes a statement that succeeded. Callers therefore check isObject() before they look at
    // the fields.
    Json::Value command;
    command["command"] = sql;
    auto r = api().post("zdbc/prepared", kyvo_test::compact(command));
    if (!r) return Json::Value();
    Json::Value doc = parse_json(r->body);
    // Prepared without error. Column 5 of the first row is an object holding the preparedId that
    // the cursor URL needs.
    if (r->status == 200) {
      const std::string pid = doc["data"]["rows"][0][5]["preparedId"].asString();
      r = api().post("zdbc/prepared/" + pid + "/cursors", body);
      if (!r) return Json::Value();
      doc = parse_json(r->body);
      // The statement ran. Here column 5 is the cursor id itself, a plain string rather than an
      // object as in the prepare answer.
      if (r->status == 200) {
        const std::string cid = doc["data"]["rows"][0][5].asString();
        // Some errors only arise while rows are produced, as with abs() of the smallest integer.
        // Without reading a page, such a statement would look like a success.
        r = api().get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=10&wait=5000");
        if (!r) return Json::Value();
        doc = parse_json(r->body);
      }
    }
    if (r->status != 207) return Json::Value();
    return doc;
  }

  // Members are destroyed in reverse order, so the client goes away before the service process it
  // talks to. Keep svc_ declared first.
  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<Api> api_;
};

TEST_F(SqlErrorTest, EveryErrorAnswerCarriesTheSqlstateOfItsCause) {
  api().run(
      "create table parent (id integer primary key, code text unique not null, "
      "qty integer check (qty >= 0));");
  api().run(
      "create table child (id integer primary key, parent_id integer references parent(id));");
  // Only a strict table refuses text that is no number. An ordinary integer column would store
  // 'text' as it is, and the 22018 case below would not fail.
  api().run("create table strict_t (n integer) strict;");
  // Exists so that the later "create index parent_qty" collides by name, although it indexes
  // another column.
  api().run("create index parent_qty on parent(qty);");
  // The row the uniqueness cases run into: (1, 'b', 1) repeats its primary key, (2, 'a', 1) its
  // unique code.
  api().run("insert into parent values (1, 'a', 1);");
  api().run("pragma foreign_keys = on;");
  struct Case {
    const char *sql;
    const char *body;
    const char *state;
    const char *message;  // a part of the message
  } cases[] = {
      {"insert into parent values (1, 'b', 1);", "{}", "23000", "UNIQUE constraint failed"},
      {"insert into parent values (2, 'a', 1);", "{}", "23000", "UNIQUE constraint failed"},
      {"insert into parent values (3, null, 1);", "{}", "23000", "NOT NULL constraint failed"},
      {"insert into parent values (4, 'd', -1);", "{}", "23000", "CHECK constraint failed"},
      {"insert into child values (1, 99);", "{}", "23000", "FOREIGN KEY constraint failed"},
      {"select * from no_such_table;", "{}", "42S02", "no such table: no_such_table"},
      {"drop view no_such_view;", "{}", "42S02", "no such view"},
      {"select no_such_column from parent;", "{}", "42S22", "no such column: no_such_column"},
      {"create table parent (x);", "{}", "42S01", "already exists"},
      {"create index parent_qty on parent(code);", "{}", "42S11", "already exists"},
      {"drop index no_such_index;", "{}", "42S12", "no such index"},
      {"alter table parent add column code text;", "{}", "42S21", "duplicate column name"},
      {"selec 1;", "{}", "42000", "syntax error"},
      {"select 'unterminated;", "{}", "42000", "unrecognized token"},
      {"select no_such_function(1);", "{}", "42000", "no such function"},
      {"select {fn no_such_escape(1)};", "{}", "42000", "no_such_escape"},
      {"insert into strict_t values ('text');", "{}", "22018", "cannot store TEXT value"},
      {"select 1 limit 'x';", "{}", "22018", "datatype mismatch"},
      {"rollback to no_such_savepoint;", "{}", "HY000", "no such savepoint"},
      {"insert into parent (id) values (?);", "{\"positionalParameters\":[]}", "07002",
       "has 0 values"},
      {"insert into parent (id) values (?);", "{\"positionalParameters\":[1,2]}", "07002",
       "the statement takes 1"},
      // Queries that fail while their rows are produced: the page carries the state.
      {"select abs(-9223372036854775807 - 1);", "{}", "HY000", "integer overflow"},
  };
  for (const Case &c : cases) {
    const Json::Value doc = failure(c.sql, c.body);
    // Stops the test when a statement unexpectedly succeeds, since there would be no state or
    // message to compare. The checks after it let the remaining cases run.
    ASSERT_TRUE(doc.isObject()) << c.sql << ": no 207 answer";
    EXPECT_EQ(doc["sqlState"].asString(), c.state) << c.sql;
    EXPECT_NE(doc["exceptionMessage"].asString().find(c.message), std::string::npos)
        << c.sql << ": " << doc["exceptionMessage"].asString();
  }
}

TEST_F(SqlErrorTest, TransactionStateErrorsAre25000) {
  // The transaction has to stay open between requests of this login, otherwise the second "begin;"
  // would simply start a new one.
  api().run("begin;");
  const Json::Value doc = failure("begin;");
  ASSERT_TRUE(doc.isObject());
  EXPECT_EQ(doc["sqlState"].asString(), "25000");
  EXPECT_NE(doc["exceptionMessage"].asString().find("within a transaction"), std::string::npos);
}

TEST_F(SqlErrorTest, FailedParameterSetsCarryTheirStatesBesideTheirMessages) {
  api().run("create table k (id integer primary key, v text not null);");
  const std::string pid = api().prepare("insert into k values (?, ?);");
  // Set 0 stores (1, "a"), set 1 repeats the key 1, and set 2 puts null into a not null column.
  // One success and two failures with different causes in a single execution.
  const std::string cid =
      api().execute(pid,
                    "{\"parameterSets\":[{\"positionalParameters\":[1,\"a\"]},"
                    "{\"positionalParameters\":[1,\"b\"]},{\"positionalParameters\":[2,null]}],"
                    "\"options\":{\"ReturnStatusMap\":\"true\"}}");
  auto r = api().get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0");
  ASSERT_TRUE(r);
  // Still 200 although two sets failed: with one set stored, the failures are reported inside the
  // row instead of as an error answer.
  ASSERT_EQ(r->status, 200);
  const Json::Value row = parse_json(r->body)["data"]["rows"][0];
  // Column 5 maps set positions, counted from 0, to messages, and column 6 maps the same positions
  // to states.
  EXPECT_NE(row[5]["1"].asString().find("UNIQUE"), std::string::npos) << r->body;
  EXPECT_NE(row[5]["2"].asString().find("NOT NULL"), std::string::npos) << r->body;
  EXPECT_EQ(row[6]["1"].asString(), "23000") << r->body;
  EXPECT_EQ(row[6]["2"].asString(), "23000") << r->body;
  // Exactly two entries, so the set that was stored has no state.
  EXPECT_EQ(row[6].size(), 2u) << r->body;

  // Every set failing is one 207 with the state of the first.
  const Json::Value doc = failure("insert into k values (?, ?);",
                                  "{\"parameterSets\":[{\"positionalParameters\":[1,\"c\"]},"
                                  "{\"positionalParameters\":[1,\"d\"]}]}");
  // Both sets use id 1, which the first execution left in the table, so neither can be stored.
  ASSERT_TRUE(doc.isObject());
  EXPECT_EQ(doc["sqlState"].asString(), "23000");
}

TEST_F(SqlErrorTest, MessagesNameWhatTheApplicationWrote) {
  struct Case {
    const char *sql;
    const char *message;  // the whole message
  } cases[] = {
      // The ";" every client adds is not the application's.
      {"select * from;", "incomplete input"},
      {"select * from", "incomplete input"},
      // A second one is: SQLite still sees it.
      {"select * from;;", "near \";\": syntax error"},
      // The default schema under the application's name, not SQLite's.
      {"drop table work.PKTEST;", "no such table: work.PKTEST"},
      {"select * from work.missing join test.missing2 using (id);", "no such table: work.missing"},
      {"select domain.x from (select 1 as x) as domain where work.y = 1;",
       "no such column: work.y"},
  };
  for (const Case &c : cases) {
    const Json::Value doc = failure(c.sql);
    ASSERT_TRUE(doc.isObject()) << c.sql << ": no 207 answer";
    // Compares the whole message, so a leftover "main." or an added ";" in it fails the case,
    // which a search for a part would let through.
    EXPECT_EQ(doc["exceptionMessage"].asString(), c.message) << c.sql;
  }
  // Statements that end in ";" or not, and bodies of triggers, still run.
  api().run("create table audit (n integer);");
  api().run("create table src (n integer);");
  // The body has a ";" of its own before "end;". Cutting the statement there would leave an
  // incomplete trigger.
  api().run(
      "create trigger src_audit after insert on src begin insert into audit values (new.n); "
      "end;");
  api().run("insert into src values (7)");
  // The 7 was inserted into src only, so finding it in audit shows that the trigger was stored
  // whole and fired.
  EXPECT_EQ(api().query("select n from audit;")["rows"][0][0].asInt(), 7);
}

// Tables named like each schema: a prefix is a schema only where it stands for one.
TEST_F(SqlErrorTest, TablesNamedLikeASchemaKeepTheirColumnQualifiers) {
  // Without a prefix the table lands in the default schema, so it can also be written work.work.
  api().run("create table work (id integer, x integer);");
  api().run("insert into work values (1, 10);");
  api().run("create table test.test (id integer, x integer);");
  api().run("insert into test.test values (2, 20);");
  api().run("create table test.t (x integer);");
  api().run("insert into test.t values (30);");
  // The stored values differ by table, so a qualifier resolved to the wrong one shows up in the
  // result. With "test.t as work", work.x must be 30 from the alias, not 10 from the table work.
  // The scalar subquery adds 10 and 20, and the join matches one pair because 1 + 1 = 2.
  struct Case {
    const char *sql;
    int value;
  } cases[] = {
      {"select work.id from work;", 1},
      {"select work.x from work.work;", 10},
      {"select work.work.x from work.work;", 10},
      {"select w.x from work.work w;", 10},
      {"select work.x from work.work as work;", 10},
      {"select test.id from test;", 2},  // "test" as a table: the attached schema's
      {"select test.test.id from test.test;", 2},
      {"select t.x from test.t t;", 30},
      {"select work.x from test.t as work;", 30},  // an alias named like the schema
      {"select (select work.x from work where work.id = 1) + test.x from test.test;", 30},
      {"select count(*) from work join test.test on work.id + 1 = test.test.id;", 1},
  };
  for (const Case &c : cases) {
    const Json::Value data = api().query(c.sql);
    ASSERT_EQ(data["rows"].size(), 1u) << c.sql;
    EXPECT_EQ(data["rows"][0][0].asInt(), c.value) << c.sql;
  }
  // Where the prefix can only be the schema, it still is.
  api().run("update work.work set x = 11 where work.id = 1;");
  api().run("insert into work.work (id, x) values (3, 12);");
  api().run("delete from work.work where id = 3;");
  EXPECT_EQ(api().query("select x from work.work where id = 1;")["rows"][0][0].asInt(), 11);
  // Row 3 was inserted and deleted again, which leaves only row 1.
  EXPECT_EQ(api().query("select count(*) from work.work;")["rows"][0][0].asInt(), 1);
}

TEST_F(SqlErrorTest, StringAggJoinsValuesWithTheSeparator) {
  api().run("create table s (g integer, v text, k integer);");
  // Group 1 is inserted as b, a, c while k orders it a, b, c, so a result in insertion order
  // cannot pass for a sorted one.
  api().run("insert into s values (1, 'b', 2), (1, 'a', 1), (1, 'c', 3), (2, 'x', 1);");
  // The orderings inside the call are worked out per row: "k desc" gives c (3), b (2), a (1), and
  // "g desc, k" puts x of group 2 before a, b, c of group 1.
  struct Case {
    const char *sql;
    const char *joined;
  } cases[] = {
      {"select string_agg(v, ';') from (select v from s where g = 1 order by k);", "a;b;c"},
      {"select STRING_AGG(v, ', ') from s where g = 2;", "x"},
      {"select string_agg(v, '-' order by k desc) from s where g = 1;", "c-b-a"},
      {"select string_agg(v, '' order by v) from s;", "abcx"},
      {"select string_agg(v, '/' order by g desc, k) from s;", "x/a/b/c"},
  };
  for (const Case &c : cases) {
    const Json::Value data = api().query(c.sql);
    ASSERT_EQ(data["rows"].size(), 1u) << c.sql;
    EXPECT_EQ(data["rows"][0][0].asString(), c.joined) << c.sql;
  }
  // No rows: NULL, as group_concat.
  EXPECT_TRUE(api().query("select string_agg(v, ',') from s where g = 9;")["rows"][0][0].isNull());
}

// Calls the mapping directly, since states such as a locked database or a failed write are hard to
// provoke through the service. The result code decides first: a trigger's constraint error stays
// 23000 even though its text begins like a missing table. For the plain SQLITE_ERROR the text
// tells the cases apart, with HY000 when nothing matches. Extended codes count too:
// SQLITE_BUSY_SNAPSHOT gets the same state as SQLITE_BUSY.
TEST(SqlStates, ResultCodesWithoutAMessageOfTheirOwn) {
  struct Case {
    int code;
    const char *message;
    const char *state;
  } cases[] = {
      {SQLITE_BUSY, "database is locked", "40001"},
      {SQLITE_BUSY_SNAPSHOT, "database is locked", "40001"},
      {SQLITE_LOCKED, "database table is locked", "40001"},
      {SQLITE_INTERRUPT, "interrupted", "HY008"},
      {SQLITE_READONLY, "attempt to write a readonly database", "25000"},
      {SQLITE_TOOBIG, "string or blob too big", "22001"},
      {SQLITE_AUTH, "not authorized", "42000"},
      {SQLITE_CONSTRAINT_TRIGGER, "no such table: made up by a trigger", "23000"},
      {SQLITE_IOERR_WRITE, "disk I/O error", "HY000"},
      {SQLITE_ERROR, "no such table: x", "42S02"},
      {SQLITE_ERROR, "table x already exists", "42S01"},
      {SQLITE_ERROR, "something else", "HY000"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(kyvo::sqlstate_for(c.code, c.message), c.state) << c.code << " " << c.message;
  // Each "main." that stands as a name of its own is replaced, also after a bracket, but
  // "domain.v" stays whole although it contains "main.v".
  EXPECT_EQ(kyvo::with_user_schema("no such table: main.t (main.u, domain.v)", "work"),
            "no such table: work.t (work.u, domain.v)");
  // When the application's own name for the schema is "main", the message comes back unchanged.
  EXPECT_EQ(kyvo::with_user_schema("no such table: main.t", "main"), "no such table: main.t");
}

}  // namespace
