// kyvo-local shared by several users: what one logged-in user, or someone without a
// password, sends to crash the service, starve it, read what is not theirs or lock others
// out. The real binary on a loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::compact;
using kyvo_test::parse_json;
using kyvo_test::ServiceProcess;

namespace {

struct Answer {
  int status = -1;
  std::string body;
};

Answer answer_of(const httplib::Result &r) {
  return r ? Answer{r->status, r->body} : Answer{};
}

// Prepares `sql`, executes it with `exec_body` and reads its first page: the answer of
// the first step that is not 200, or the page.
Answer run_sql(Api &api, const std::string &sql, const std::string &exec_body = "{}") {
  Json::Value b;
  b["command"] = sql;
  auto r = api.post("zdbc/prepared", compact(b));
  if (!r || r->status != 200) return answer_of(r);
  const std::string pid = parse_json(r->body)["data"]["rows"][0][5]["preparedId"].asString();
  r = api.post("zdbc/prepared/" + pid + "/cursors", exec_body);
  if (!r || r->status != 200) return answer_of(r);
  const std::string cid = parse_json(r->body)["data"]["rows"][0][5].asString();
  return answer_of(
      api.get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=100&wait=5000"));
}

// SQL that would leak an address, register a pointer to jump through, or show the server's
// file paths is refused; the neighbouring forms that stay inside the session still work.
TEST(HostileSql, RefusedFormsAndWhatStaysAllowed) {
  ServiceProcess svc(
      {"--user", "alice:secret", "--schema", "main=:memory:", "--schema", "extra=:memory:"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  ASSERT_EQ(run_sql(api, "create table t (a integer)").status, 200);
  struct Case {
    const char *sql;
    const char *exec_body;
    int status;
    const char *body_has;  // a piece of the answer, "" for none
  };
  const Case cases[] = {
      // The tokenizer function, in every form: a literal, bound parameters, inside SQL.
      {"select hex(fts3_tokenizer('simple'))", "{}", 207, "not authorized"},
      {"select fts3_tokenizer('evil', x'4141414141414141')", "{}", 207, "not authorized"},
      {"select fts3_tokenizer(?, ?)", R"({"positionalParameters":["evil","AAAAAAAA"]})", 207,
       "not authorized"},
      {"select fts3_tokenizer('simple', ?)", R"({"positionalParameters":["AAAAAAAA"]})", 207,
       "not authorized"},
      {"select * from t where a = fts3_tokenizer('porter')", "{}", 207, "not authorized"},
      {"create virtual table temp.e using fts3(tokenize=evil)", "{}", 207, "evil"},
      {"select load_extension('/tmp/evil.so')", "{}", 207, "not authorized"},
      // Paths of the schema files.
      {"pragma database_list", "{}", 207, "pragma_database_list lists the schemas"},
      {"PRAGMA main . Database_List", "{}", 207, "not allowed"},
      {"select file from pragma_database_list where file is not null", "{}", 200, R"("rows":[])"},
      {"select * from pragma_database_list", "{}", 200, R"([0,"main",null])"},
      {"select name from pragma_database_list order by seq", "{}", 200, R"(["extra"])"},
      // Allowed: the built-in tokenizers, VACUUM of the configured schemas.
      {"create virtual table temp.f using fts3(body, tokenize=porter)", "{}", 200, ""},
      {"vacuum", "{}", 200, ""},
      {"vacuum extra", "{}", 200, ""},
      // Still refused: other files, through VACUUM or ATTACH.
      {"vacuum into '/tmp/kyvo-hostile-copy.db'", "{}", 207, ""},
      {"attach '' as scratch", "{}", 207, ""},
  };
  for (const Case &c : cases) {
    const Answer a = run_sql(api, c.sql, c.exec_body);
    EXPECT_EQ(a.status, c.status) << c.sql << ": " << a.body;
    EXPECT_NE(a.body.find(c.body_has), std::string::npos) << c.sql << ": " << a.body;
    EXPECT_EQ(a.body.find("/tmp/"), std::string::npos) << c.sql << ": " << a.body;
  }
  // Nothing above reached the process: another user logs in and reads.
  Api other(svc.url());
  ASSERT_TRUE(other.login());
  EXPECT_EQ(other.query("select count(*) from t")["rows"][0][0].asInt(), 0);
}

// Wrong passwords for made-up names, sent from eight threads on the address every local
// client shares, never delay or refuse a user nobody guessed at.
TEST(HostileLogins, GuessesAtMadeUpNamesLeaveOtherUsersLoggingIn) {
  ServiceProcess svc({"--user", "alice:secret", "--user", "bob:builder"});
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 8; ++t)
    guessers.emplace_back([&, t] {
      Api g(svc.url());
      for (int i = 0; i < 2000 && !stop; ++i)
        if (!g.login("nobody" + std::to_string(t) + "_" + std::to_string(i), "guess")) ++refused;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the guesses pile up first
  Api real(svc.url());
  std::vector<std::string> failures;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < until; ++i)
    if (!real.login("alice", "secret")) failures.push_back(real.last_error);
  stop = true;
  for (auto &g : guessers) g.join();
  EXPECT_GT(refused.load(), 8);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  // bob, whose name was never tried, logs in at once after it all.
  Api bob(svc.url());
  EXPECT_TRUE(bob.login("bob", "builder")) << bob.last_error;
}

// Plain HTTP on an address other machines can reach is said at start; loopback, or TLS, is
// quiet. (The addresses below are never bound: the service stops for want of users first.)
TEST(HostileNetwork, PlainHttpOffLoopbackIsWarnedAbout) {
  struct Case {
    std::vector<std::string> args;
    bool warns;
  };
  const Case cases[] = {
      {{"--host", "192.0.2.1"}, true},
      {{"--host", "::"}, true},
      {{"--host", "0.0.0.0"}, true},
      {{"--host", "127.0.0.1"}, false},
      {{"--host", "127.1.2.3"}, false},
      {{"--host", "::1"}, false},
      {{"--host", "localhost"}, false},
      {{"--host", "192.0.2.1", "--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"},
       false},
  };
  for (const Case &c : cases) {
    std::string err;
    EXPECT_EQ(kyvo_test::run_to_exit(c.args, err), 2) << c.args[1];
    EXPECT_EQ(err.find("warning: serving plain HTTP") != std::string::npos, c.warns)
        << c.args[1] << ": " << err;
  }
}

}  // namespace
