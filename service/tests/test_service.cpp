// End-to-end tests of kyvo-local through HTTP: the real binary on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::parse_json;
using kyvo_test::read_file;
using kyvo_test::ServiceProcess;
using kyvo_test::TempDir;

namespace {

// The account most tests start the service with. Api::login() without arguments succeeds against
// it, so a change to the name or password here has to be matched by those defaults.
const std::vector<std::string> kUser = {"--user", "alice:secret"};

// Appends the account after the caller's options: {"--max-sessions", "2"} becomes --max-sessions 2
// --user and its value. The vector is taken by value, so a braced list can be passed straight in.
std::vector<std::string> with_user(std::vector<std::string> more) {
  more.insert(more.end(), kUser.begin(), kUser.end());
  return more;
}

// An httplib::Result is false when no HTTP answer came back at all. Mapping that to -1, which no
// server sends, turns a refused or dropped connection into an ordinary failed comparison instead
// of a dereference of an empty result.
int status_of(const httplib::Result &r) {
  return r ? r->status : -1;
}

TEST(Startup, FirstLineNamesTheBoundAddressAndSigtermEndsCleanly) {
  ServiceProcess svc(kUser);
  EXPECT_EQ(svc.first_line(),
            "kyvo-local listening on http://127.0.0.1:" + std::to_string(svc.port()));
  // The comparison above would also hold if both sides carried port 0, so the port is checked on
  // its own. The login that follows shows that the printed address really takes requests.
  EXPECT_GT(svc.port(), 0);
  Api api(svc.url());
  EXPECT_TRUE(api.login());
  EXPECT_EQ(svc.stop(), 0);
}

TEST(Startup, RefusesBadConfiguration) {
  std::string err;
  EXPECT_EQ(kyvo_test::run_to_exit({"--port", "0"}, err), 2);  // no users at all
  EXPECT_NE(err.find("no users"), std::string::npos) << err;
  // Each list breaks one rule: a hyphen in a schema name, two schema names that differ only in
  // case, a database in a directory that does not exist, a user without a colon, an unknown
  // option, and a certificate without its key. All of them must end the process with the same
  // status 2 as having no users.
  for (auto args : std::vector<std::vector<std::string>>{
           {"--user", "alice:secret", "--schema", "bad-name=:memory:"},
           {"--user", "alice:secret", "--schema", "a=:memory:", "--schema", "A=:memory:"},
           {"--user", "alice:secret", "--schema", "x=/nonexistent-dir/x.db"},
           {"--user", "nocolon"},
           {"--user", "alice:secret", "--bogus"},
           {"--user", "alice:secret", "--tls-cert", "/tmp/only-cert.pem"}}) {
    err.clear();
    EXPECT_EQ(kyvo_test::run_to_exit(args, err), 2) << args[2] << " " << err;
  }
}

TEST(Startup, VersionIsPrinted) {
  // The macro is joined to the option by literal concatenation, so it has to expand to a string
  // literal.
  FILE *p = popen(KYVO_LOCAL_BINARY " --version", "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  // pclose returns the wait status of the command; 0 means that it exited normally with code 0.
  EXPECT_EQ(pclose(p), 0);
  // rfind with position 0 can only match at the very start, which makes it a prefix test. The same
  // idiom is used for the hash and the URL further down.
  EXPECT_EQ(std::string(line).rfind("kyvo-local ", 0), 0u) << line;
  // Only the presence of a digit is required, so a new version number does not break the test.
  EXPECT_NE(std::strpbrk(line, "0123456789"), nullptr) << line;
}

// A certificate or key the service cannot use stops it at start (status 2), naming the
// file and the reason, instead of a bare "cannot use the TLS certificate or key".
TEST(Startup, UnusableTlsFilesAreNamedWithTheReason) {
  TempDir tmp;
  const std::string d = tmp.path;
  // Builds the inputs in one shell chain: key.pem and cert.pem belong together, other-key.pem is a
  // valid key for a different certificate, locked-key.pem is key.pem encrypted with a passphrase,
  // junk.pem is not PEM, and unreadable.pem is a good certificate with mode 000. Because of the &&
  // links a failing step gives a non-zero status, and the assertion below stops the test before it
  // works with half a set.
  const std::string make =
      "cd " + d +
      " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=a -keyout key.pem "
      "-out cert.pem 2>/dev/null && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
      "/CN=b -keyout other-key.pem -out other.pem 2>/dev/null && openssl rsa -in key.pem -aes256 "
      "-passout pass:x -out locked-key.pem 2>/dev/null && echo junk > junk.pem && "
      "cp cert.pem unreadable.pem && chmod 000 unreadable.pem";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // Each row has one bad file beside a good one: the first two spoil the certificate, the other
  // five the key. The message has to name the bad one. For a key that does not match, that is the
  // key, and in the last row it is the certificate passed where a key belongs.
  struct Case {
    std::string cert, key;
    std::string named;   // the file the message names
    std::string reason;  // part of the message
  } cases[] = {
      {d + "/missing.pem", d + "/key.pem", d + "/missing.pem", "No such file"},
      {d + "/junk.pem", d + "/key.pem", d + "/junk.pem", "not a PEM certificate"},
      {d + "/cert.pem", d + "/missing-key.pem", d + "/missing-key.pem", "No such file"},
      {d + "/cert.pem", d + "/junk.pem", d + "/junk.pem", "not an unencrypted PEM private key"},
      {d + "/cert.pem", d + "/locked-key.pem", d + "/locked-key.pem", "unencrypted"},
      {d + "/cert.pem", d + "/other-key.pem", d + "/other-key.pem", "does not belong"},
      {d + "/cert.pem", d + "/cert.pem", d + "/cert.pem", "private key"},
  };
  // Both the path and the reason are searched for in the error text, so a message that gives only
  // one of them fails the row.
  for (const auto &c : cases) {
    std::string err;
    EXPECT_EQ(kyvo_test::run_to_exit(with_user({"--tls-cert", c.cert, "--tls-key", c.key}), err), 2)
        << c.cert << " " << c.key;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  if (geteuid() != 0) {  // root reads any file
    std::string err;
    EXPECT_EQ(
        kyvo_test::run_to_exit(
            with_user({"--tls-cert", d + "/unreadable.pem", "--tls-key", d + "/key.pem"}), err),
        2);
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  }
}

TEST(Startup, UsersFileWithClearAndHashedPasswords) {
  // Locals are destroyed in reverse order, so the directory object outlives the service started
  // further down, which reads its users from a file in it.
  TempDir tmp;
  const std::string &dir = tmp.path;
  // The hashed form comes from the service itself.
  std::string hashed;
  {
    // echo adds a newline to the password. The later login without one succeeds, so the line end
    // must not become part of what is hashed.
    FILE *p = popen(
        ("echo 'hunter2' | " + std::string(KYVO_LOCAL_BINARY) + " --hash-password").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {0};
    // fgets keeps the newline of the output line, which is taken off below. If nothing was
    // printed, the string stays empty and the prefix assertion ends the test before pop_back,
    // which is undefined on an empty string.
    if (fgets(buf, sizeof buf, p)) hashed = buf;
    pclose(p);
  }
  ASSERT_EQ(hashed.rfind("pbkdf2-sha256$", 0), 0u) << hashed;
  hashed.pop_back();
  const std::string file = dir + "/users";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the service opens it. The comment line and the blank line are there on purpose:
  // the parser has to pass over both and still find bob and carol.
  std::ofstream(file) << "# users\nbob:builder\n\ncarol:" << hashed << "\n";
  ServiceProcess svc({"--users-file", file});
  Api a(svc.url()), b(svc.url()), c(svc.url());
  EXPECT_TRUE(a.login("bob", "builder"));
  EXPECT_TRUE(b.login("carol", "hunter2"));
  EXPECT_FALSE(c.login("carol", hashed));  // the stored hash is not a password
}

// Fixture with one service process and one logged-in client. GoogleTest builds a new object for
// each test, so each gets its own process, and many tests can create a table named t without
// meeting another's. svc_ is declared before api_, so the client is destroyed before the process
// it talks to.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ = std::make_unique<ServiceProcess>(with_user(extra_args()));
    // Without a URL there is nothing to connect to. The first output line is printed because it
    // may hold the reason why the start failed.
    ASSERT_FALSE(svc_->url().empty()) << svc_->first_line();
    api_ = std::make_unique<Api>(svc_->url());
    ASSERT_TRUE(api_->login());
  }
  // Derived fixtures override this to start the service with other options. It is called from
  // SetUp and not from a constructor, where the virtual call would still reach this empty version.
  virtual std::vector<std::string> extra_args() { return {}; }
  Api &api() { return *api_; }
  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<Api> api_;
};

TEST_F(ServiceTest, GatewayLoginAnswersTokenAndRejectsBadCredentials) {
  EXPECT_EQ(api().token.size(), 64u);  // 256 bits in hex
  Api other(svc_->url());
  ASSERT_TRUE(other.login());
  // A second login of the same user opens a session of its own and does not hand out the first
  // token again.
  EXPECT_NE(other.token, api().token);
  Api bad(svc_->url());
  EXPECT_FALSE(bad.login("alice", "wrong"));
  EXPECT_FALSE(bad.login("mallory", "secret"));
  // These requests go through client(), which takes a whole path, while post(), get() and del()
  // put the API base in front. A request of the wrong form gets 400, here an unsupported api value
  // despite right credentials, then a missing password. Only a well-formed request with a wrong
  // password gets 401.
  auto r =
      bad.client().Post("/api/oauth2/token?client_id=c&api=other",
                        "{\"username\":\"alice\",\"password\":\"secret\"}", "application/json");
  EXPECT_EQ(status_of(r), 400);
  r = bad.client().Post("/api/oauth2/token?api=connect", "{\"username\":\"alice\"}",
                        "application/json");
  EXPECT_EQ(status_of(r), 400);
  r = bad.client().Post("/api/oauth2/token?api=connect",
                        "{\"username\":\"alice\",\"password\":\"wrong\"}", "application/json");
  EXPECT_EQ(status_of(r), 401);
}

// Each failed login makes the next attempt for that user wait longer (20, 40, 80 ms ...);
// the right password still gets in, and then the delay is gone.
TEST_F(ServiceTest, FailedLoginsSlowTheNextAttemptsDown) {
  Api guesser(svc_->url());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(guesser.login("alice", "guess" + std::to_string(i)));
  EXPECT_TRUE(guesser.login("alice", "secret"));
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The second, third and fourth guesses wait 20, 40 and 80 ms and the right password waits 160
  // ms, 300 ms together. Only a lower bound is checked, so a slow machine cannot make this fail.
  EXPECT_GE(waited, std::chrono::milliseconds(20 + 40 + 80 + 160));
  Api again(svc_->url());
  EXPECT_TRUE(again.login("alice", "secret"));
}

TEST_F(ServiceTest, DirectLoginSessionIdIsTheBearerAndDeletingItEndsTheSession) {
  Api direct(svc_->url());
  // For a direct login the token field holds the session id, which is why it can be put into the
  // sessions/ path below as well as serve as bearer.
  ASSERT_TRUE(direct.login_direct());
  EXPECT_EQ(direct.token.size(), 64u);
  EXPECT_EQ(status_of(direct.post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 200);
  // The same session is reachable through the gateway layout too.
  direct.base = "/api/connect/v1/";
  EXPECT_EQ(status_of(direct.post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 200);
  // Back to the direct layout, under which the session is deleted.
  direct.base = "/connect/v1/";
  EXPECT_EQ(status_of(direct.del("sessions/" + direct.token)), 200);
  // The two answers differ on purpose: an ordinary request with the ended session's token is
  // unauthorised (401), while deleting that session a second time reports that there is no such
  // session (404).
  EXPECT_EQ(status_of(direct.post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 401);
  EXPECT_EQ(status_of(direct.del("sessions/" + direct.token)), 404);
}

TEST_F(ServiceTest, TokenDeletionEndsTheSession) {
  // The token to end is named in the path, and the request is sent without the API base because
  // the token endpoint lies outside it.
  auto r = api().client().Delete(
      ("/api/oauth2/token/" + api().token + "?client_id=c1&api=connect").c_str());
  EXPECT_EQ(status_of(r), 200);
  EXPECT_EQ(status_of(api().post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 401);
}

TEST_F(ServiceTest, ErrorAnswers) {
  Api anon(svc_->url());
  EXPECT_EQ(status_of(anon.post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 401);
  // The right length and alphabet, but never issued: a token has to be looked up, not just checked
  // for its form.
  anon.token = std::string(64, 'a');
  EXPECT_EQ(status_of(anon.post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 401);
  EXPECT_EQ(status_of(api().get("nothing/here")), 404);
  EXPECT_EQ(status_of(api().client().Get("/")), 404);
  // Three kinds of bad body: JSON that breaks off, JSON that is not an object, and a command that
  // is not a string.
  EXPECT_EQ(status_of(api().post("zdbc/prepared", "{\"command\": ")), 400);
  EXPECT_EQ(status_of(api().post("zdbc/prepared", "[1,2]")), 400);
  EXPECT_EQ(status_of(api().post("zdbc/prepared", "{\"command\": 5}")), 400);
  // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is not
  // one. The body is refused as a bad request before its text can turn into an SQL error with 207.
  EXPECT_EQ(status_of(api().post("zdbc/prepared", "{\"command\":\"select '\xC3\x28';\"}")), 400);
  // This session has prepared nothing yet, so not even id 1 exists for the lookups here.
  EXPECT_EQ(status_of(api().post("zdbc/prepared/999/cursors", "{}")), 404);
  EXPECT_EQ(status_of(api().del("zdbc/prepared/999")), 404);
  EXPECT_EQ(status_of(api().get("zdbc/prepared/1/cursors/999?start=0&size=10")), 404);
  const std::string pid = api().prepare("select 1;");
  // The statement is valid from here on, so the 400 answers come from the shape of the parameters:
  // a number where an array belongs, then a set that is not an object.
  EXPECT_EQ(
      status_of(api().post("zdbc/prepared/" + pid + "/cursors", "{\"positionalParameters\": 3}")),
      400);
  EXPECT_EQ(status_of(api().post("zdbc/prepared/" + pid + "/cursors", "{\"parameterSets\": [1]}")),
            400);
  const std::string cid = api().execute(pid);
  // A page must start at row 0 or later and ask for at least one row.
  EXPECT_EQ(status_of(api().get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=-1&size=10")),
            400);
  EXPECT_EQ(status_of(api().get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=0")),
            400);
  // Bodies nested far deeper than the protocol's are bad requests, wherever they arrive (a
  // login's is refused for its size before that).
  std::string arrays = "{\"command\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  // Both bodies are well-formed and balanced, so nothing but their depth is wrong. They are about
  // 200,000 and 600,000 bytes long: below the limit for ordinary requests, which answer 400 after
  // looking inside, but above the smaller one for logins, which answer 413.
  for (const std::string *deep : {&arrays, &objects}) {
    EXPECT_EQ(status_of(api().post("zdbc/prepared", *deep)), 400);
    EXPECT_EQ(status_of(api().post("zdbc/prepared/" + pid + "/cursors", *deep)), 400);
    EXPECT_EQ(
        status_of(api().client().Post("/api/oauth2/token?api=connect", *deep, "application/json")),
        413);
  }
  // A cursor is only found under its own prepared statement.
  const std::string other = api().prepare("select 2;");
  EXPECT_EQ(status_of(api().get("zdbc/prepared/" + other + "/cursors/" + cid + "?start=0&size=1")),
            404);
}

TEST_F(ServiceTest, SqlErrorsAnswer207WithExceptionMessage) {
  // 207 separates a failed statement from a failed request: the HTTP exchange and the JSON were
  // fine, and the database's own message travels in exceptionMessage.
  auto r = api().post("zdbc/prepared", "{\"command\":\"selec nothing;\"}");
  ASSERT_EQ(status_of(r), 207);
  EXPECT_NE(parse_json(r->body)["exceptionMessage"].asString().find("syntax error"),
            std::string::npos);
  r = api().post("zdbc/prepared", "{\"command\":\"select * from no_such_table;\"}");
  ASSERT_EQ(status_of(r), 207);
  EXPECT_NE(parse_json(r->body)["exceptionMessage"].asString().find("no_such_table"),
            std::string::npos);
  // An error that only shows while rows are produced comes with the page.
  const std::string pid = api().prepare("select abs(-9223372036854775807 - 1);");
  const std::string cid = api().execute(pid);
  r = api().get("zdbc/prepared/" + pid + "/cursors/" + cid +
                "?start=0&size=10&wait=5000&schema=true");
  ASSERT_EQ(status_of(r), 207);
  EXPECT_NE(parse_json(r->body)["exceptionMessage"].asString().find("overflow"), std::string::npos);
}

TEST_F(ServiceTest, PrepareDescribesTheStatement) {
  api().run("create table t (id integer primary key, name varchar(40) unique not null);");
  // The expected command types are 0 for a query, 1 for a statement that changes rows, 2 for a
  // table definition and 3 for transaction control.
  struct Case {
    const char *sql;
    int command_type;
    int params;
  } cases[] = {
      {"select * from t where id = ? and name = ?;", 0, 2},
      {"insert into t (name) values (?);", 1, 1},
      {"update t set name = ? where id = ?;", 1, 2},
      {"delete from t;", 1, 0},
      {"create table u (a int);", 2, 0},
      {"commit;", 3, 0},
  };
  for (const auto &c : cases) {
    Json::Value body;
    body["command"] = c.sql;
    auto r = api().post("zdbc/prepared", kyvo_test::compact(body));
    ASSERT_EQ(status_of(r), 200) << c.sql << (r ? r->body : "");
    const Json::Value d = parse_json(r->body)["data"];
    EXPECT_EQ(d["totalRows"].asInt(), 1) << c.sql;
    // Sixth column of the answer row. After a prepare it holds an object with the id and the
    // parameter count; after an execute the same column holds the cursor id or the map of failed
    // sets.
    const Json::Value info = d["rows"][0][5];
    EXPECT_FALSE(info["preparedId"].asString().empty());
    EXPECT_EQ(info["commandType"].asInt(), c.command_type) << c.sql;
    EXPECT_EQ(info["positionalParameterCount"].asInt(), c.params) << c.sql;
  }
  // Several statements: their number is the count, and they run in order.
  auto r = api().post("zdbc/prepared",
                      "{\"command\":\"create table v (a int); insert into v values (7);\"}");
  ASSERT_EQ(status_of(r), 200);
  const Json::Value d = parse_json(r->body)["data"];
  EXPECT_EQ(d["totalRows"].asInt(), 2);
  // One id stands for the whole batch. The insert names a table that only exists once the first
  // statement has run, so preparing the batch must not fail over it, and reading 7 back shows that
  // both ran in the order given.
  api().execute(d["rows"][0][5]["preparedId"].asString());
  EXPECT_EQ(api().query("select a from v;")["rows"][0][0].asInt(), 7);
}

TEST_F(ServiceTest, ParameterSetsWithAFailingSetRecordItAndRunTheOthers) {
  api().run("create table t (id integer primary key, name varchar(40) unique not null);");
  const std::string pid = api().prepare("insert into t (name) values (?);");
  // Set 0 inserts "a", set 1 repeats it against the unique column, set 2 puts null into a not null
  // column and set 3 inserts "b". With ReturnStatusMap the two bad sets do not fail the request.
  const std::string cid = api().execute(
      pid,
      "{\"parameterSets\":[{\"positionalParameters\":[\"a\"]},{\"positionalParameters\":[\"a\"]},"
      "{\"positionalParameters\":[null]},{\"positionalParameters\":[\"b\"]}],"
      "\"options\":{\"ReturnStatusMap\":\"true\"}}");
  ASSERT_FALSE(cid.empty());
  // Asked for without a size, the cursor answers with the status row instead of a page of results.
  // Its map is keyed by the zero-based position of the failed sets, hence "1" and "2" for the
  // second and third.
  auto r = api().get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0");
  ASSERT_EQ(status_of(r), 200);
  const Json::Value failed = parse_json(r->body)["data"]["rows"][0][5];
  EXPECT_EQ(failed.getMemberNames(), (std::vector<std::string>{"1", "2"}));
  EXPECT_NE(failed["1"].asString().find("UNIQUE"), std::string::npos);
  // The page of a command: no columns, no rows, the number of rows changed.
  const Json::Value page = api().page(pid, cid, 0, 200, true);
  // Only sets 0 and 3 changed a row.
  EXPECT_EQ(page["totalRows"].asInt(), 2);
  EXPECT_EQ(page["rows"].size(), 0u);
  EXPECT_EQ(page["schema"]["columns"].size(), 0u);
  const Json::Value rows = api().query("select name from t order by id;")["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].asString(), "a");
  EXPECT_EQ(rows[1][0].asString(), "b");
}

TEST_F(ServiceTest, FailuresOfSingleOrEverySetAre207AndLeaveNothingBehind) {
  api().run("create table t (name varchar(10) unique not null);");
  api().run("insert into t values ('a');");
  const std::string pid = api().prepare("insert into t values (?);");
  // The status map is asked for here too, but with a single set there is no other that could
  // succeed, so the whole request fails.
  auto r =
      api().post("zdbc/prepared/" + pid + "/cursors",
                 "{\"positionalParameters\":[\"a\"],\"options\":{\"ReturnStatusMap\":\"true\"}}");
  EXPECT_EQ(status_of(r), 207);
  // Both sets fail, one on the duplicate and one on the null, so again nothing succeeded.
  r = api().post(
      "zdbc/prepared/" + pid + "/cursors",
      "{\"parameterSets\":[{\"positionalParameters\":[\"a\"]},{\"positionalParameters\":[null]}]}");
  EXPECT_EQ(status_of(r), 207);
  r = api().post("zdbc/prepared/" + pid + "/cursors", "{\"positionalParameters\":[\"x\", \"y\"]}");
  EXPECT_EQ(status_of(r), 207);  // two values for one parameter
  r = api().post("zdbc/prepared/" + pid + "/cursors", "{}");
  EXPECT_EQ(status_of(r), 207);  // none for one parameter
  // A set of two statements that fails in its second leaves no row from its first.
  const std::string two = api().prepare("insert into t values (?); insert into t values (?);");
  // The values are dealt out across the statements in order: "new" goes to the first insert and
  // "a" to the second, where it collides with the existing row. The set has to be undone as a
  // whole.
  r = api().post("zdbc/prepared/" + two + "/cursors",
                 "{\"positionalParameters\":[\"new\", \"a\"]}");
  EXPECT_EQ(status_of(r), 207);
  // The one row is the "a" from the start. This count also covers all the failed requests above,
  // not just the last.
  EXPECT_EQ(api().query("select count(*) from t;")["rows"][0][0].asInt(), 1);
}

TEST_F(ServiceTest, ParametersAreBoundNeverSpliced) {
  api().run("create table t (s text, n integer, r real, b blob);");
  const std::string evil = "x'); DROP TABLE t; --";
  Json::Value body;
  body["positionalParameters"].append(evil);
  // This is 2^53 + 1, the first whole number a double cannot hold. Passing through one anywhere on
  // the way would bring it back as 9007199254740992.
  body["positionalParameters"].append(Json::Int64(9007199254740993LL));
  body["positionalParameters"].append(2.5);
  // A default Json::Value is JSON null and has to arrive as SQL NULL.
  body["positionalParameters"].append(Json::Value());
  api().run("insert into t values (?, ?, ?, ?);", kyvo_test::compact(body));
  // The same text is now bound as a search value. Finding the row shows that it was stored
  // unchanged and that the table is still there.
  const Json::Value d =
      api().query("select s, n, r, b from t where s = ?;",
                  "{\"positionalParameters\":[" + kyvo_test::compact(Json::Value(evil)) + "]}");
  ASSERT_EQ(d["rows"].size(), 1u);
  EXPECT_EQ(d["rows"][0][0].asString(), evil);
  EXPECT_EQ(d["rows"][0][1].asInt64(), 9007199254740993LL);
  EXPECT_EQ(d["rows"][0][2].asDouble(), 2.5);
  EXPECT_TRUE(d["rows"][0][3].isNull());
  auto r = api().post("zdbc/prepared/" + api().prepare("select ?;") + "/cursors",
                      "{\"positionalParameters\":[[1,2]]}");
  EXPECT_EQ(status_of(r), 207);  // arrays cannot be bound
}

TEST_F(ServiceTest, ValuesAndSchemaTypes) {
  api().run(
      "create table t (id integer primary key, name varchar(40) not null, amount decimal(12,4), "
      "ok boolean, at timestamp, raw blob, note text);");
  // The text cast stores the bytes 41 C3 28. C3 has no continuation byte after it, so it becomes
  // the replacement character while "A" and "(" survive, and the page stays valid UTF-8.
  api().run(
      "insert into t values (1, 'caf\xC3\xA9', 12.5, 1, '2021-03-04T05:06:07.250', x'00ff', "
      "cast(x'41c328' as text));");
  const Json::Value d = api().query("select t.*, 1 + 1 as two, 0.5 as half, 'x' as ex from t;");
  const Json::Value &row = d["rows"][0];
  EXPECT_EQ(row[1].asString(), "caf\xC3\xA9");
  EXPECT_EQ(row[2].asDouble(), 12.5);
  // SQLite stores the number 1. It can only become a JSON true through the declared column type.
  EXPECT_TRUE(row[3].isBool() && row[3].asBool());
  EXPECT_EQ(row[4].asString(), "2021-03-04T05:06:07.250");
  EXPECT_EQ(row[5].asString(), "00FF");
  EXPECT_EQ(row[6].asString(), "A\xEF\xBF\xBD(");  // invalid UTF-8 in storage
  // Seven table columns and three expressions. The expressions have no declared type, yet each
  // must still report one: an integer expression is LONG, where a declared integer column is
  // INTEGER.
  const Json::Value &cols = d["schema"]["columns"];
  ASSERT_EQ(cols.size(), 10u);
  // -1 stands for a member that is absent from the answer, because the lookups below use it as
  // their default. varchar(40) must give size 40 and no scale, decimal(12,4) both 12 and 4.
  struct Want {
    const char *name, *type;
    int size, scale;
  } want[] = {{"id", "INTEGER", -1, -1},  {"name", "STRING", 40, -1},  {"amount", "DECIMAL", 12, 4},
              {"ok", "BOOLEAN", -1, -1},  {"at", "DATE_TIME", -1, -1}, {"raw", "BYTES", -1, -1},
              {"note", "STRING", -1, -1}, {"two", "LONG", -1, -1},     {"half", "DOUBLE", -1, -1},
              {"ex", "STRING", -1, -1}};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(cols[i]["name"].asString(), want[i].name);
    EXPECT_EQ(cols[i]["dataType"]["type"].asString(), want[i].type) << want[i].name;
    EXPECT_EQ(cols[i]["dataType"].get("size", -1).asInt(), want[i].size) << want[i].name;
    EXPECT_EQ(cols[i]["dataType"].get("scale", -1).asInt(), want[i].scale) << want[i].name;
  }
  // id is not declared not null, but an integer primary key is SQLite's row id and cannot hold
  // null.
  EXPECT_FALSE(cols[0]["nullable"].asBool());
  EXPECT_FALSE(cols[1]["nullable"].asBool());
  EXPECT_TRUE(cols[2]["nullable"].asBool());
}

// Pages through a generated result of n rows in pages of `size`; returns the
// "totalRows" of each page.
std::vector<long> page_totals(Api &api, long n, long size, std::vector<long> *sizes = nullptr) {
  // The recursive part always yields x = 1, even for n = 0. The condition on the outer select
  // drops that row, so n = 0 gives a truly empty result.
  const std::string pid = api.prepare(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < " +
      std::to_string(n) + ") select x, 'row ' || x from c where x <= " + std::to_string(n) + ";");
  const std::string cid = api.execute(pid);
  std::vector<long> totals;
  long start = 0;
  // The bound ends the loop even if the service never reports an end; the check of start after the
  // loop then shows the shortfall.
  for (int i = 0; i < 100; ++i) {
    const Json::Value p = api.page(pid, cid, start, size, i == 0);
    totals.push_back(p["totalRows"].asInt64());
    if (sizes) sizes->push_back(static_cast<long>(p["rows"].size()));
    for (const auto &row : p["rows"]) {
      // Row values run from 1, so the row at offset start must hold start + 1. A gap, repeat or
      // swap within or between pages shows up here.
      EXPECT_EQ(row[0].asInt64(), start + 1);
      ++start;
    }
    // Stops on an empty page or once a known total is reached. A negative total means that the
    // count is not known yet, so it must not be compared with start.
    if (p["rows"].empty() || (p["totalRows"].asInt64() >= 0 && start >= p["totalRows"].asInt64()))
      break;
  }
  EXPECT_EQ(start, n);
  return totals;
}

TEST_F(ServiceTest, PagingCountsOnceTheEndIsReached) {
  std::vector<long> sizes;
  // The first three pages end at rows 300, 600 and 900 with more to come, so their total is -1.
  // The fourth meets the end after 100 rows and can report 1000.
  EXPECT_EQ(page_totals(api(), 1000, 300, &sizes), (std::vector<long>{-1, -1, -1, 1000}));
  EXPECT_EQ(sizes, (std::vector<long>{300, 300, 300, 100}));
  // Ending exactly on a page boundary: the last full page already knows the count.
  EXPECT_EQ(page_totals(api(), 600, 300), (std::vector<long>{-1, 600}));
  // An empty result is known to be empty on its first page: total 0, not -1.
  EXPECT_EQ(page_totals(api(), 0, 300), (std::vector<long>{0}));
}

TEST_F(ServiceTest, PagesCanBeRepeatedRewoundAndOverrun) {
  const std::string pid = api().prepare(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 50) select x from "
      "c;");
  const std::string cid = api().execute(pid);
  const Json::Value first = api().page(pid, cid, 0, 10, true);
  const Json::Value again = api().page(pid, cid, 0, 10, false);  // a retried request
  EXPECT_EQ(first["rows"], again["rows"]);
  const Json::Value second = api().page(pid, cid, 10, 10);
  EXPECT_EQ(second["rows"][0][0].asInt(), 11);
  // The cursor stood at row 20. Offsets count from 0, so start 35 has to pass over fifteen rows
  // and return 36 first.
  const Json::Value skip = api().page(pid, cid, 35, 10);  // a jump forward
  EXPECT_EQ(skip["rows"][0][0].asInt(), 36);
  const Json::Value rewind = api().page(pid, cid, 0, 5);  // back to the first row
  ASSERT_EQ(rewind["rows"].size(), 5u);
  EXPECT_EQ(rewind["rows"][0][0].asInt(), 1);
  // Past the end is not an error: the page is empty, and as the end has been reached on the way
  // the total is known.
  const Json::Value beyond = api().page(pid, cid, 500, 10);
  EXPECT_EQ(beyond["rows"].size(), 0u);
  EXPECT_EQ(beyond["totalRows"].asInt(), 50);
}

// A jump forward while the read-ahead is still stepping must not hand over rows that
// the jump skipped: each page starts exactly at its requested row.
TEST_F(ServiceTest, JumpsForwardDuringReadAheadStartAtTheRequestedRow) {
  // The padded 100-character column makes rows heavier, so that stepping through 20000 of them
  // takes a while and jumps can arrive in the middle of it.
  const std::string pid = api().prepare(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) select x, "
      "printf('%0100d', x) from c;");
  const std::string cid = api().execute(pid);
  long start = 0;
  for (int i = 0; i < 200 && start < 19900; ++i) {
    const Json::Value p = api().page(pid, cid, start, 10, i == 0);
    ASSERT_EQ(p["rows"].size(), 10u) << "page at " << start;
    ASSERT_EQ(p["rows"][0][0].asInt64(), start + 1) << "page at " << start;
    // The step runs through 10, 23, 36, 49, 62, 75 and 88, so one page in seven follows on
    // directly and the rest jump. 200 pages advance by 9722 rows, well inside the 20000, so each
    // page must be full.
    start += 10 + (i % 7) * 13;  // read on, or skip ahead by a varying step
  }
}

class CountUpfrontTest : public ServiceTest {
  // Private here, but still reached, because SetUp in the base class calls it through the virtual
  // function.
  std::vector<std::string> extra_args() override { return {"--count-upfront"}; }
};

TEST_F(CountUpfrontTest, FirstPageCarriesTheCount) {
  // The same result and page size as in the paging test above, where the first three totals are
  // -1. Here the count is known before any page is sent.
  EXPECT_EQ(page_totals(api(), 1000, 300), (std::vector<long>{1000, 1000, 1000, 1000}));
}

TEST_F(ServiceTest, PageWaitIsBoundedAndSlowRowsArriveLater) {
  // Each row takes 400 ms, so the first cannot be there before 400 ms and both need about 800 ms.
  const std::string pid = api().prepare("select column1, sleep(400) from (values (1), (2));");
  const std::string cid = api().execute(pid);
  const auto t0 = std::chrono::steady_clock::now();
  const Json::Value early = api().page(pid, cid, 0, 10, true, 100);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  // The wait was 100 ms. The limit of 350 ms leaves room for a slow machine but stays below the
  // 400 ms of the first row, so an answer that waited for the row would fail.
  EXPECT_LT(ms, 350);
  EXPECT_EQ(early["totalRows"].asInt(), -1);
  EXPECT_EQ(early["rows"].size(), 0u);
  // Starts at row 0 again. The empty page before must not have used up any position, and both rows
  // now arrive within the longer wait.
  const Json::Value late = api().page(pid, cid, 0, 10, false, 5000);
  EXPECT_EQ(late["rows"].size(), 2u);
  EXPECT_EQ(late["totalRows"].asInt(), 2);
}

TEST_F(ServiceTest, DeletingACursorStopsASlowQueryAndFreesIt) {
  const std::string pid = api().prepare("select sleep(60000);");
  const std::string cid = api().execute(pid);
  api().page(pid, cid, 0, 1, true, 50);  // starts the slow row
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(api().del("zdbc/prepared/" + pid + "/cursors/" + cid)), 200);
  // The row would take a minute, so an answer within two seconds means that the running statement
  // was interrupted and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(status_of(api().get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=1")),
            404);
  EXPECT_EQ(status_of(api().del("zdbc/prepared/" + pid + "/cursors/" + cid)), 404);
  // Releasing a prepared statement releases its cursors.
  const std::string cid2 = api().execute(pid);
  EXPECT_EQ(status_of(api().del("zdbc/prepared/" + pid)), 200);
  EXPECT_EQ(status_of(api().get("zdbc/prepared/" + pid + "/cursors/" + cid2 + "?start=0&size=1")),
            404);
  EXPECT_EQ(status_of(api().post("zdbc/prepared/" + pid + "/cursors", "{}")), 404);
}

TEST_F(ServiceTest, CommitAndRollbackWorkWithAndWithoutATransaction) {
  // SQLite itself reports an error for a commit or rollback with no open transaction. Clients may
  // send either at any time, so here both come before the first begin.
  api().run("commit;");
  api().run("rollback;");
  api().run("create table t (a int);");
  // begin, insert and rollback are separate requests, so the transaction has to live in the
  // session between them. The rollback leaves 0 rows, the later commit exactly 1.
  api().run("begin;");
  api().run("insert into t values (1);");
  api().run("rollback;");
  EXPECT_EQ(api().query("select count(*) from t;")["rows"][0][0].asInt(), 0);
  api().run("begin;");
  api().run("insert into t values (2);");
  api().run("commit;");
  EXPECT_EQ(api().query("select count(*) from t;")["rows"][0][0].asInt(), 1);
}

TEST_F(ServiceTest, SqlCannotReachOtherFiles) {
  for (const char *sql : {"attach database '/tmp/kyvo-evil.db' as evil;", "detach database main;",
                          "vacuum into '/tmp/kyvo-evil.db';", "pragma writable_schema = 1;",
                          "select load_extension('/tmp/evil.so');"}) {
    Json::Value b;
    b["command"] = sql;
    auto r = api().post("zdbc/prepared", kyvo_test::compact(b));
    ASSERT_TRUE(r);
    // A refusal may come at prepare, at execute or with the first page, depending on the
    // statement. Each one is followed as far as it gets, and the last answer must be the 207.
    if (r->status == 200) {
      const std::string pid = parse_json(r->body)["data"]["rows"][0][5]["preparedId"].asString();
      r = api().post("zdbc/prepared/" + pid + "/cursors", "{}");
      if (r && r->status == 200) {
        const std::string cid = parse_json(r->body)["data"]["rows"][0][5].asString();
        r = api().get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=1&wait=1000");
      }
    }
    EXPECT_EQ(status_of(r), 207) << sql;
  }
  // The statuses alone would not reveal a file created before the error. This relies on no file of
  // that name being there before the test runs.
  EXPECT_NE(access("/tmp/kyvo-evil.db", F_OK), 0);
}

// Pragmas that reach beyond the session (the process's heap, the file's locking and
// journal, memory sizes) are refused; a short list of harmless ones works.
TEST_F(ServiceTest, OnlyPragmasThatStayInsideTheSessionRun) {
  // Prepares and, if that worked, executes the statement, and returns the status of the last step
  // taken. No page is fetched, so a refusal has to come by the time of execution.
  auto outcome = [&](const std::string &sql) {
    Json::Value b;
    b["command"] = sql;
    auto r = api().post("zdbc/prepared", kyvo_test::compact(b));
    if (r && r->status == 200) {
      const std::string pid = parse_json(r->body)["data"]["rows"][0][5]["preparedId"].asString();
      r = api().post("zdbc/prepared/" + pid + "/cursors", "{}");
    }
    return status_of(r);
  };
  for (const char *sql :
       {"pragma hard_heap_limit = 1", "pragma soft_heap_limit = 1", "pragma hard_heap_limit",
        "pragma locking_mode = EXCLUSIVE", "pragma journal_mode = DELETE", "pragma journal_mode",
        "pragma cache_size = -100000000", "pragma mmap_size = 1000000000", "pragma synchronous = 0",
        "pragma main.max_page_count = 1", "pragma temp_store = MEMORY", "pragma threads = 8",
        "pragma schema_version = 1", "pragma writable_schema = 1", "pragma secure_delete = 1",
        "select * from pragma_hard_heap_limit(1)"}) {
    EXPECT_EQ(outcome(sql), 207) << sql;
  }
  api().run("create table t (a integer);");
  // schema_version may be read here although setting it is refused above, so the decision depends
  // on the argument as well as on the name.
  for (const char *sql : {"pragma table_info(t)", "pragma foreign_keys = ON",
                          "pragma user_version = 3", "pragma integrity_check",
                          "select * from pragma_index_list('t')", "pragma schema_version"}) {
    EXPECT_EQ(outcome(sql), 200) << sql;
  }
  // Another session still logs in and reads: nothing above reached it.
  Api other(svc_->url());
  ASSERT_TRUE(other.login());
  EXPECT_EQ(other.query("select count(*) from t;")["rows"][0][0].asInt(), 0);
}

// Limits small enough to reach within one test. The idle time of one second also means that tests
// on this fixture must not pause between requests unless they want the session to end.
class LimitsTest : public ServiceTest {
  std::vector<std::string> extra_args() override {
    return {"--max-cursors-per-session", "2", "--max-body-bytes", "2048",
            "--session-idle-seconds",    "1"};
  }
};

// Uses its own process because the fixture's login would already take one of the two places.
TEST(Limits, SessionsAndPreparedStatementsAreBounded) {
  ServiceProcess svc(with_user({"--max-sessions", "2", "--max-prepared-per-session", "2"}));
  Api a(svc.url()), b(svc.url()), c(svc.url());
  ASSERT_TRUE(a.login());
  // The second place is taken through the direct login, which shows that both kinds of session
  // count against the same limit.
  ASSERT_TRUE(b.login_direct());
  EXPECT_FALSE(c.login());
  EXPECT_NE(c.last_error.find("429"), std::string::npos) << c.last_error;
  a.prepare("select 1;");
  const std::string second = a.prepare("select 2;");
  EXPECT_EQ(status_of(a.post("zdbc/prepared", "{\"command\":\"select 3;\"}")), 429);
  // Releasing one makes room again, and ending a session frees its place.
  EXPECT_EQ(status_of(a.del("zdbc/prepared/" + second)), 200);
  EXPECT_EQ(status_of(a.post("zdbc/prepared", "{\"command\":\"select 3;\"}")), 200);
  EXPECT_EQ(status_of(b.del("sessions/" + b.token)), 200);
  EXPECT_TRUE(c.login());
}

// Follows the ids: the first execute inserts 1, the second 2, and the plain insert 3.
TEST_F(ServiceTest, StatementsThatWriteAndReturnRowsTakeEffectWhenExecuted) {
  api().run("create table t (id integer primary key, v text);");
  const std::string pid = api().prepare("insert into t (v) values ('x') returning id;");
  // The insert must not wait for a page request, or the count below would be 0.
  api().execute(pid);  // its rows are never read
  EXPECT_EQ(api().query("select count(*) from t;")["rows"][0][0].asInt(), 1);
  const std::string cid = api().execute(pid);
  api().run("insert into t (v) values ('y');");  // no transaction left open by the cursor
  // Still 2 after a later insert: the cursor returns the row made by its own execution. The final
  // count of 3 shows that fetching it twice inserted nothing.
  EXPECT_EQ(api().page(pid, cid, 0, 10)["rows"][0][0].asInt(), 2);
  EXPECT_EQ(api().page(pid, cid, 0, 10)["rows"][0][0].asInt(), 2);  // read again, not run again
  EXPECT_EQ(api().query("select count(*) from t;")["rows"][0][0].asInt(), 3);
  api().run("create table u (v text unique);");
  api().run("insert into u values ('dup');");
  // As the statement already runs at execute, the duplicate is reported there and not with a later
  // page.
  auto r = api().post(
      "zdbc/prepared/" + api().prepare("insert into u values ('dup') returning v;") + "/cursors",
      "{}");
  EXPECT_EQ(status_of(r), 207);
}

TEST_F(LimitsTest, CursorBoundBodyLimitAndIdleExpiry) {
  const std::string pid = api().prepare("select 1;");
  // Two cursors that are never read still fill the limit of 2, so the third is refused.
  api().execute(pid);
  api().execute(pid);
  EXPECT_EQ(status_of(api().post("zdbc/prepared/" + pid + "/cursors", "{}")), 429);
  // More than 4096 bytes against a limit of 2048. The size is answered with 413 although the SQL
  // itself would be valid.
  const std::string big = "{\"command\":\"select '" + std::string(4096, 'x') + "';\"}";
  EXPECT_EQ(status_of(api().post("zdbc/prepared", big)), 413);
  // A session left alone for longer than the idle time is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(status_of(api().post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 401);
}

TEST(Schemas, SeveralFilesAttachedUnderTheirNames) {
  TempDir tmp;
  const std::string &dir = tmp.path;
  {
    // The inner block ends this process before the second one below opens the same file, so what
    // that one reads must have reached the disk.
    ServiceProcess svc(
        with_user({"--schema", "sales=" + dir + "/sales.db", "--schema", "scratch=:memory:"}));
    Api a(svc.url()), b(svc.url());
    ASSERT_TRUE(a.login());
    ASSERT_TRUE(b.login());
    // The table is created without a schema name and then filled as sales.orders: unqualified
    // names go to the schema that was given first.
    a.run("create table orders (id integer primary key, amount real);");  // default schema
    a.run("create table scratch.notes (t text);");
    a.run("insert into sales.orders (amount) values (1.5);");
    b.run("insert into scratch.notes values ('shared');");  // memory schema seen by every session
    EXPECT_EQ(b.query("select amount from orders;")["rows"][0][0].asDouble(), 1.5);
    EXPECT_EQ(a.query("select t from scratch.notes;")["rows"][0][0].asString(), "shared");
  }
  // The file schema keeps its data across restarts.
  ServiceProcess svc(with_user({"--schema", "sales=" + dir + "/sales.db"}));
  Api a(svc.url());
  ASSERT_TRUE(a.login());
  EXPECT_EQ(a.query("select count(*) from sales.orders;")["rows"][0][0].asInt(), 1);
}

// Runs the service with a self-signed certificate that also serves as the client's trust anchor,
// so no system certificate store is involved.
TEST(Tls, ServesHttpsWithTheGivenCertificate) {
  TempDir tmp;
  const std::string &dir = tmp.path;
  // The client connects by IP address, which is checked against the subject alternative name, so
  // the certificate has to carry the address there and not only as common name.
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ServiceProcess svc(with_user({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem",
                                "--preferred-api-entry", "https://localhost:{port}"}));
  ASSERT_EQ(svc.url().rfind("https://127.0.0.1:", 0), 0u) << svc.first_line();
  Api api(svc.url(), dir + "/cert.pem");  // verifies the server against its certificate
  Json::Value b;
  b["username"] = "alice";
  b["password"] = "secret";
  // The login is sent by hand because the test needs the response headers. The token is then put
  // into the client, and query() works as after login().
  auto r = api.client().Post("/api/oauth2/token?client_id=c&consumer=k&api=connect",
                             kyvo_test::compact(b), "application/json");
  ASSERT_EQ(status_of(r), 200);
  // The {port} in the option has to be replaced with the port actually bound, which is not known
  // when the arguments are written.
  EXPECT_EQ(r->get_header_value("Zorvel-Apigw-PreferredApiEntry"),
            "https://localhost:" + std::to_string(svc.port()));
  api.token = parse_json(r->body)["access_token"].asString();
  EXPECT_EQ(api.query("select 40 + 2;")["rows"][0][0].asInt(), 42);
  // Plain HTTP sent to the TLS port must fail and not be served unencrypted.
  Api plain("http://127.0.0.1:" + std::to_string(svc.port()));
  EXPECT_FALSE(plain.login());
}

TEST(RequestLog, OneLinePerRequestWithoutSecrets) {
  TempDir tmp;
  const std::string &dir = tmp.path;
  // Kept outside the block so that the log can be searched for it after the service has ended.
  std::string token;
  {
    // The service ends with this block, so the log is complete before it is read.
    ServiceProcess svc({"--user", "alice:s3cr3t-pw", "--log", dir + "/requests.log"});
    Api api(svc.url());
    ASSERT_TRUE(api.login("alice", "s3cr3t-pw"));
    token = api.token;
    api.query("select 1;");
    api.client().Delete(("/api/oauth2/token/" + token + "?client_id=c1&api=connect").c_str());
    api.login("alice", "wrong");
  }
  const std::string log = read_file(dir + "/requests.log");
  // The path and query that Api::login() sends; a change there has to be repeated here.
  EXPECT_NE(log.find("POST /api/oauth2/token?client_id=c1&consumer=k1&api=connect 200"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("POST /api/connect/v1/zdbc/prepared 200"), std::string::npos) << log;
  // Prepared statements and cursors share one number sequence: the statement took 1, so its cursor
  // is 2. The size of 500 is the one query() asks for.
  EXPECT_NE(log.find("GET /api/connect/v1/zdbc/prepared/1/cursors/2?start=0&size=500"),
            std::string::npos)
      << log;
  // The deletion carries the token in its path, the one place where a request line would expose
  // it, so it is masked there while the rest of the line stays readable.
  EXPECT_NE(log.find("DELETE /api/oauth2/token/****?client_id=c1&api=connect 200"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" 401 "), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

// One session used from several threads at once: cursors reading ahead in their own jobs,
// pages fetched side by side and writes in between all share the session's connection,
// which only the service's own lock serialises.
TEST_F(ServiceTest, OneSessionServesCursorsAndWritesSideBySide) {
  api().run("create table t (id integer primary key, v text);");
  api().run(
      "insert into t (v) select 'v' || x from (with recursive c(x) as (select 1 union all "
      "select x + 1 from c where x < 20000) select x from c);");
  api().run("create table w (n integer);");
  constexpr int kReaders = 8;
  std::vector<std::thread> threads;
  std::atomic<int> rows{0};
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&] {
      Api a(svc_->url());
      // Each thread has its own client and copies the token instead of logging in. The shared
      // client's token is only read while the threads run.
      a.token = api().token;  // the same session
      const std::string pid = a.prepare("select id, v from t order by id;");
      const std::string cid = a.execute(pid);
      // Twenty pages of 1000. The writer adds rows to this same table meanwhile, but they get ids
      // above 20000 and sort behind everything read here, so each page stays predictable.
      for (long start = 0; start < 20000; start += 1000) {
        const Json::Value p = a.page(pid, cid, start, 1000);
        if (p["rows"].size() != 1000u || p["rows"][0][0].asInt64() != start + 1) {
          ADD_FAILURE() << "page at " << start << ": " << kyvo_test::compact(p).substr(0, 200);
          return;
        }
        rows += 1000;
      }
    });
  }
  threads.emplace_back([&] {
    Api a(svc_->url());
    a.token = api().token;
    for (int k = 0; k < 50; ++k) {
      a.run("insert into w values (" + std::to_string(k) + ");");
      a.run("insert into t (v) values ('more');");
    }
  });
  for (auto &t : threads) t.join();
  // 8 readers times 20000 rows is 160000. A reader that gave up early leaves the sum short.
  EXPECT_EQ(rows.load(), kReaders * 20000);
  // Column 1 is the sum of 0 to 49, which is 1225. A lost or doubled insert would change it,
  // except for the one that writes 0.
  EXPECT_EQ(api().query("select count(*), sum(n) from w;")["rows"][0][1].asInt(), 49 * 50 / 2);
}

TEST_F(ServiceTest, ManyConcurrentSessionsAndCursors) {
  api().run("create table t (id integer primary key, v text);");
  api().run(
      "insert into t (v) select 'v' || x from (with recursive c(x) as (select 1 union all "
      "select x + 1 from c where x < 2000) select x from c);");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      Api a(svc_->url());
      if (!a.login()) {
        ADD_FAILURE() << "login failed in thread " << i << ": " << a.last_error;
        return;
      }
      for (int k = 0; k < 5; ++k) {
        const Json::Value d =
            a.query("select count(*), sum(id) from t where id % 16 = " + std::to_string(i) + ";");
        // The ids 1 to 2000 spread evenly over the 16 remainders, 2000 / 16 = 125 each. 16 threads
        // with 5 queries each make the 80 expected below.
        if (d["rows"][0][0].asInt() == 125) ++good;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST_F(ServiceTest, ClientThatVanishesMidPageLeavesTheServiceHealthy) {
  // 100000 rows with a 100-character column come to over ten million bytes, so the service is
  // likely to be still sending when the client hangs up.
  const std::string pid = api().prepare(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 200000) "
      "select x, printf('%0100d', x) from c;");
  const std::string cid = api().execute(pid);
  // Ask for a large page on a raw socket and hang up after the first bytes.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(svc_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // Written by hand because an HTTP client would read the whole answer. The empty line at the end
  // completes the request; without it the service would go on waiting for headers.
  const std::string req = "GET /api/connect/v1/zdbc/prepared/" + pid + "/cursors/" + cid +
                          "?start=0&size=100000&wait=10000&schema=true HTTP/1.1\r\nHost: x\r\n"
                          "Authorization: Bearer " +
                          api().token + "\r\n\r\n";
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  char buf[256];
  // At least one byte has to arrive, so that the connection is dropped during the answer and not
  // before it.
  EXPECT_GT(read(fd, buf, sizeof buf), 0);
  close(fd);
  // The cursor is still there to be deleted, and the same session goes on answering: the lost
  // connection cost neither.
  EXPECT_EQ(status_of(api().del("zdbc/prepared/" + pid + "/cursors/" + cid)), 200);
  EXPECT_EQ(api().query("select 1;")["rows"][0][0].asInt(), 1);
}

}  // namespace

namespace {

// A cursor left open part-way through its rows must not stop other sessions from
// writing, whether the schema is a file or in memory.
void reader_does_not_block_writer(const std::string &schema_file) {
  // Names the schema main and leaves its storage to the caller, so the same steps run against
  // memory and a file.
  ServiceProcess svc(with_user({"--schema", "main=" + schema_file}));
  Api reader(svc.url()), writer(svc.url());
  ASSERT_TRUE(reader.login());
  ASSERT_TRUE(writer.login());
  writer.run("create table t (x integer);");
  writer.run(
      "insert into t with recursive c(x) as (select 1 union all select x + 1 from c where x < "
      "1000) "
      "select x from c;");
  const std::string pid = reader.prepare("select x from t;");
  const std::string cid = reader.execute(pid);
  // Ten of 1000 rows are taken, so the statement is still in the middle of its result when the
  // other session writes.
  ASSERT_EQ(reader.page(pid, cid, 0, 10)["rows"].size(), 10u);
  const auto t0 = std::chrono::steady_clock::now();
  writer.run("insert into t values (0);");
  // The time limit catches a writer that gets through only after waiting for a lock.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(writer.query("select count(*) from t;")["rows"][0][0].asInt(), 1001);
  // The reader goes on at row 11 as if nothing had been written.
  EXPECT_EQ(reader.page(pid, cid, 10, 10)["rows"][0][0].asInt(), 11);
}

TEST(Concurrency, OpenCursorDoesNotBlockWritersOfOtherSessions) {
  // A failed ASSERT inside the helper returns from the helper alone, so the file variant still
  // runs.
  reader_does_not_block_writer(":memory:");
  TempDir tmp;
  reader_does_not_block_writer(tmp.path + "/main.db");
}

}  // namespace

namespace {

TEST_F(ServiceTest, LargeParameterSetBodyFromLibcurl) {
  // libcurl asks "Expect: 100-continue" before large bodies; the bulk insert of many
  // sets must go through it and commit every row.
  api().run("create table t (a integer, b varchar(20), c double);");
  const std::string pid = api().prepare("insert into t values (?, ?, ?);");
  TempDir tmp;
  const std::string file = tmp.path + "/body.json";
  {
    // The inner block closes the stream, so the body is completely on disk before curl reads it.
    std::ofstream out(file);
    out << "{\"parameterSets\":[";
    // Set i is [i, "name i", i / 2], for example [3,"name 3",1.5]. 40000 of them make a body of
    // well over a megabyte.
    for (int i = 0; i < 40000; ++i)
      out << (i ? "," : "") << "{\"positionalParameters\":[" << i << ",\"name " << i << "\","
          << i * 0.5 << "]}";
    out << "],\"options\":{\"ReturnStatusMap\":\"true\"}}";
  }
  // curl writes the answer body to a file and only the status code to standard output, so the pipe
  // delivers just the three digits compared below.
  const std::string cmd = "curl -s -o " + tmp.path +
                          "/answer.json -w '%{http_code}' -X POST "
                          "-H 'Content-Type: application/json' -H 'Authorization: Bearer " +
                          api().token + "' --data-binary @" + file + " " + svc_->url() +
                          "/api/connect/v1/zdbc/prepared/" + pid + "/cursors";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char code[16] = {0};
  ASSERT_NE(fgets(code, sizeof code, p), nullptr);
  pclose(p);
  EXPECT_STREQ(code, "200");
  // The fifth column of the answer row is the number of rows changed over all sets.
  EXPECT_EQ(parse_json(read_file(tmp.path + "/answer.json"))["data"]["rows"][0][4].asInt(), 40000);
  // Column 1 is the sum of 0 to 39999, which is 799980000. It checks the stored values, where the
  // count in the answer only says how many there were.
  EXPECT_EQ(api().query("select count(*), sum(a) from t;")["rows"][0][1].asInt64(),
            39999LL * 40000 / 2);
}

}  // namespace
