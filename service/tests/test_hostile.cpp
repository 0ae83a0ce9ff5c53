// kyvo-local shared by several users: what one logged-in user, or someone without a
// password, sends to crash the service, starve it, read what is not theirs or lock others
// out. The real binary on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::compact;
using kyvo_test::parse_json;
using kyvo_test::RawConnection;
using kyvo_test::ServiceProcess;
using kyvo_test::split_answers;
using kyvo_test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

long status_kib(pid_t pid, const char *field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

long rss_kib(pid_t pid) {
  return status_kib(pid, "VmRSS:");
}

std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  // An empty page of a result whose end is not known yet means "no rows yet, ask again" (a
  // loaded host may take longer than one wait to produce a large value): asked again, bounded.
  Answer page;
  for (int attempt = 0; attempt < 12; ++attempt) {
    page = answer_of(
        api.get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=100&wait=5000"));
    if (page.status != 200) break;
    const Json::Value data = parse_json(page.body)["data"];
    if (!(data["rows"].isArray() && data["rows"].empty() && data["totalRows"].asInt() == -1)) break;
  }
  return page;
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
    std::string exec_body;
    int status;
    const char *body_has;  // a piece of the answer, "" for none
  };
  const std::string long_text =
      R"({"positionalParameters":[")" + std::string((16 << 20) + 1, 'x') + R"("]})";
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
      // Values beyond the cell limit (16 MiB by default), however they are made.
      {"select randomblob(1e9)", "{}", 207, "too big"},
      {"select zeroblob(16777217)", "{}", 207, "too big"},
      {"select length(?)", long_text, 207, "too big"},
      {"select length(randomblob(16000000))", "{}", 200, "[16000000]"},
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

// Requests that break the framing, or would make the service hold or parse more than it
// should before it knows who is asking, are answered at once with the reason (and the
// connection closed), whatever follows them.
TEST(HostileHttp, MalformedAndOversizedRequestsAreRefusedBeforeTheirBodies) {
  ServiceProcess svc({"--user", "alice:secret"});
  const std::string login = "POST /api/oauth2/token?api=connect HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char *name;
    std::string bytes;
    int status;
    const char *body_has;
  };
  const Case cases[] = {
      {"a login body of 64 MB, announced", login + "Content-Length: 67108864\r\n\r\n", 413,
       "at most 8192 bytes"},
      {"a chunked login body over the cap",
       login + "Transfer-Encoding: chunked\r\n\r\n4000\r\n" + std::string(16384, ' ') + "\r\n", 413,
       "at most 8192 bytes"},
      {"a prepare over --max-body-bytes",
       "POST /connect/v1/zdbc/prepared HTTP/1.1\r\nContent-Length: 4096\r\n\r\n", 413,
       "at most 2048 bytes"},
      {"a GET with a body", "GET /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 413,
       "at most 8192"},
      {"both framings (smuggling)",
       login + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
       "both Content-Length"},
      {"two different lengths", login + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400,
       "Content-Length"},
      {"a length that is not a number", login + "Content-Length: 5x\r\n\r\n", 400,
       "Content-Length"},
      {"another transfer coding", login + "Transfer-Encoding: gzip\r\n\r\n", 501, "chunked"},
      {"a bad chunk size", login + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "chunked"},
      {"HTTP/2 text", "GET / HTTP/2.0\r\n\r\n", 505, "version"},
      {"a TLS handshake", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400,
       "not an HTTP request"},
      {"a control character in a header", "GET / HTTP/1.1\r\nX-A: a\x01b\r\n\r\n", 400, "control"},
      {"a head of 20 kB", "GET / HTTP/1.1\r\nX-A: " + std::string(20000, 'a') + "\r\n\r\n", 431,
       "16384"},
  };
  ServiceProcess small({"--user", "alice:secret", "--max-body-bytes", "2048"});
  for (const Case &c : cases) {
    const bool uses_small = std::string(c.name).find("max-body") != std::string::npos;
    RawConnection conn(uses_small ? small.port() : svc.port());
    ASSERT_TRUE(conn.send_all(c.bytes)) << c.name;
    const auto t0 = Clock::now();
    const auto answers = split_answers(conn.read_answers(1, std::chrono::seconds(5)));
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].first, c.status) << c.name << ": " << answers[0].second;
    EXPECT_NE(answers[0].second.find(c.body_has), std::string::npos)
        << c.name << ": " << answers[0].second;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << c.name;  // at once, no time-out
  }
  Api api(svc.url());
  EXPECT_TRUE(api.login());
}

// Requests refused for their size cost the service nothing that stays: a login announcing 64
// MB is refused before a byte of it is read, and a body of millions of tiny JSON values is
// refused before it is parsed; the memory they took is given back.
TEST(HostileHttp, RefusedBodiesLeaveTheMemoryAsItWas) {
  ServiceProcess svc({"--user", "alice:secret", "--threads", "4"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  const std::string pid = api.prepare("select ?");
  const long before = rss_kib(svc.pid());
  ASSERT_GT(before, 0);
  // 64 MB of "1,1,1,..." as the parameters of an execute: 32 million values.
  std::string values;
  values.reserve(64u << 20);
  values = "{\"positionalParameters\":[1";
  while (values.size() < (64u << 20) - 64) values += ",1";
  values += "]}";
  auto r = api.post("zdbc/prepared/" + pid + "/cursors", values);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_NE(r->body.find("more than 1000000 JSON values"), std::string::npos) << r->body;
  RawConnection conn(svc.port());
  conn.send_all("POST /api/oauth2/token?api=connect HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n");
  const auto answers = split_answers(conn.read_answers(1, std::chrono::seconds(5)));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 413);
  const long after = rss_kib(svc.pid());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's allocator holds freed memory in quarantine: nothing to measure there.)
  EXPECT_LT(after, before + 32 * 1024) << "RSS " << before << " kB before, " << after << " after";
#endif
  EXPECT_EQ(api.query("select 1")["rows"][0][0].asInt(), 1);
}

// 1,000 requests sent in one write on one connection are answered, all of them, in their
// order; the log has one line for each, and never the bearer token they carry.
TEST(HostileHttp, PipelinedRequestsAreAnsweredInOrder) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string log = dir.path + "/requests.log";
  std::string token, pid, cid;
  {
    ServiceProcess svc({"--user", "alice:secret", "--log", log});
    Api api(svc.url());
    ASSERT_TRUE(api.login());
    token = api.token;
    pid = api.prepare(
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < 999) "
        "select i from n");
    cid = api.execute(pid);
    std::string burst;
    for (int i = 0; i < 1000; ++i)
      burst += "GET /api/connect/v1/zdbc/prepared/" + pid + "/cursors/" + cid +
               "?start=" + std::to_string(i) + "&size=1&wait=5000 HTTP/1.1\r\nHost: x\r\n" +
               "Authorization: Bearer " + api.token + "\r\n\r\n";
    RawConnection conn(svc.port());
    ASSERT_TRUE(conn.send_all(burst));
    const auto answers = split_answers(conn.read_answers(1000, std::chrono::seconds(20)));
    ASSERT_EQ(answers.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(answers[i].first, 200) << i << ": " << answers[i].second;
      EXPECT_EQ(parse_json(answers[i].second)["data"]["rows"][0][0].asInt(), i);
    }
  }
  // Read once the service has stopped, with every line written.
  const std::string text = file_text(log);
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find(token.substr(0, 16)), std::string::npos);
  size_t lines = 0, cursor_lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line); ++lines)
    if (line.find(" GET /api/connect/v1/zdbc/prepared/" + pid + "/cursors/" + cid + "?start=") !=
            std::string::npos &&
        line.find(" 200 ") != std::string::npos)
      ++cursor_lines;
  EXPECT_EQ(cursor_lines, 1000u);
  EXPECT_EQ(lines, 1003u);  // the login, the prepare and the execute besides
}

size_t open_descriptors(pid_t pid) {
  size_t n = 0;
  for (const auto &e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// One user's logins cannot exhaust the service for the others: a login costs no descriptors
// until its session runs SQL, a user's sessions stop at their own limit, long before the
// descriptors do (the service is held to 512 here), with a refusal that says which limit, and
// another user still logs in and works.
TEST(HostileSessions, OneUsersSessionsStopAtTheirLimitAndOthersGoOn) {
  ServiceProcess svc({"--user", "alice:secret", "--user", "bob:builder", "--schema",
                      "main=:memory:", "--schema", "extra=:memory:", "--max-sessions-per-user",
                      "40"});
  rlimit low{512, 512};
  ASSERT_EQ(prlimit(svc.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  const size_t at_start = open_descriptors(svc.pid());
  std::vector<std::unique_ptr<Api>> idle;
  for (int i = 0; i < 30; ++i) {
    idle.push_back(std::make_unique<Api>(svc.url()));
    ASSERT_TRUE(idle.back()->login()) << i << ": " << idle.back()->last_error;
  }
  // Thirty logins that ran nothing hold their connections' sockets and nothing more.
  EXPECT_LE(open_descriptors(svc.pid()), at_start + 30 + 4);
  std::vector<std::unique_ptr<Api>> busy;
  std::string refusal;
  for (int i = 0; i < 20 && refusal.empty(); ++i) {
    auto api = std::make_unique<Api>(svc.url());
    if (!api->login()) {
      refusal = api->last_error;
      break;
    }
    EXPECT_EQ(api->query("select count(*) from extra.sqlite_schema")["rows"][0][0].asInt(), 0);
    busy.push_back(std::move(api));
  }
  EXPECT_EQ(busy.size(), 10u);
  EXPECT_NE(refusal.find("status 429"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("--max-sessions-per-user"), std::string::npos) << refusal;
  Api bob(svc.url());
  ASSERT_TRUE(bob.login("bob", "builder")) << bob.last_error;
  EXPECT_EQ(bob.query("select 42")["rows"][0][0].asInt(), 42);
  // An ended session makes room for its user again.
  auto ended = idle.front()->del("sessions/" + idle.front()->token);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 200);
  Api again(svc.url());
  EXPECT_TRUE(again.login()) << again.last_error;
}

// A result of large values comes in pages cut at the page byte limit, a row at least, and
// the rows still arrive whole and in order when read on.
TEST(HostileMemory, PagesAreCutAtThePageByteLimit) {
  ServiceProcess svc({"--user", "alice:secret", "--max-page-bytes", "4000000"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  const std::string pid = api.prepare(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 30) "
      "select i, randomblob(1000000) from n");
  const std::string cid = api.execute(pid);
  long start = 0;
  int pages = 0;
  while (start < 30 && pages < 60) {
    const Json::Value data = api.page(pid, cid, start, 100);
    const Json::Value &rows = data["rows"];
    ASSERT_GE(rows.size(), 1u) << start;
    EXPECT_LE(rows.size(), 2u) << start;  // 2 MB of hexadecimal text a row
    for (const auto &row : rows) EXPECT_EQ(row[0].asInt(), ++start);
    ++pages;
  }
  EXPECT_EQ(start, 30);
}

// Memory running out in the middle of a request (the service held to a little more address
// space than it has at start) fails that request with an error answer; the service goes on
// serving the same session and others.
TEST(HostileMemory, AllocationFailureFailsTheRequestNotTheService) {
  ServiceProcess svc({"--user", "alice:secret", "--threads", "4", "--max-cell-bytes", "400000000",
                      "--max-page-bytes", "4000000000"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  EXPECT_EQ(api.query("select 1")["rows"][0][0].asInt(), 1);
  const long size_kib = status_kib(svc.pid(), "VmSize:");
  ASSERT_GT(size_kib, 0);
  // A sanitizer's shadow memory reserves terabytes up front: a limit on the address space
  // says nothing about the service's own allocations there.
  if (size_kib > 64L * 1024 * 1024) GTEST_SKIP() << "address space " << size_kib << " kB";
  rlimit as{static_cast<rlim_t>(size_kib + 600 * 1024) * 1024,
            static_cast<rlim_t>(size_kib + 600 * 1024) * 1024};
  ASSERT_EQ(prlimit(svc.pid(), RLIMIT_AS, &as, nullptr), 0);
  std::vector<int> statuses;
  for (const char *sql : {"select randomblob(300000000)", "select hex(randomblob(200000000))",
                          "select randomblob(150000000), randomblob(150000000)",
                          "select group_concat(hex(randomblob(1000000)), '') from "
                          "(with recursive n(i) as (select 1 union all select i + 1 from n "
                          "where i < 400) select i from n)"}) {
    const Answer a = run_sql(api, sql);
    statuses.push_back(a.status);
    EXPECT_TRUE(a.status == 207 || a.status == 500)
        << sql << ": " << a.status << " " << a.body.substr(0, 200);
  }
  // The same session, and a new one, still work.
  EXPECT_EQ(api.query("select 2")["rows"][0][0].asInt(), 2);
  Api other(svc.url());
  ASSERT_TRUE(other.login());
  EXPECT_EQ(other.query("select 3")["rows"][0][0].asInt(), 3);
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  prlimit(svc.pid(), RLIMIT_AS, &unlimited, nullptr);
  EXPECT_EQ(svc.stop(), 0);
}

constexpr const char *kEndless =
    "with recursive n(i) as (select 1 union all select i + 1 from n) select i from n where i < 0";

// How many of the process's threads are running (or ready to run) now.
int running_threads(pid_t pid) {
  int n = 0;
  for (const auto &task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const std::string stat = file_text(task.path().string() + "/stat");
    const auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'R') ++n;
  }
  return n;
}

// Whether a thread of the process keeps running: in most of 50 looks over half a second
// (a statement stepping for ever is always running; the service's timers wake up briefly).
bool something_runs(pid_t pid) {
  int busy = 0;
  for (int i = 0; i < 50; ++i) {
    busy += running_threads(pid) > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return busy > 25;
}

// Waits up to `within` for `done`; whether it came.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds within) {
  const auto until = Clock::now() + within;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A query that steps for ever without a row does not hold its session: the session's
// prepares, its other cursors and its commands are answered meanwhile, and deleting the
// query's cursor stops it at once.
TEST(HostileCursors, AnEndlessQueryHoldsNeitherItsSessionNorACore) {
  ServiceProcess svc({"--user", "alice:secret"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  api.run("create table t (a integer)");
  api.run("insert into t values (1), (2), (3)");
  const std::string slow = api.prepare(kEndless);
  const std::string endless = api.execute(slow);
  auto r = api.get("zdbc/prepared/" + slow + "/cursors/" + endless + "?start=0&size=10&wait=200");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(parse_json(r->body)["data"]["rows"].size(), 0u);
  const auto t0 = Clock::now();
  EXPECT_EQ(api.query("select count(*) from t")["rows"][0][0].asInt(), 3);
  const std::string other = api.prepare("select a from t order by a");
  const std::string cid = api.execute(other);
  EXPECT_EQ(api.page(other, cid, 0, 10)["rows"].size(), 3u);
  EXPECT_EQ(api.del("zdbc/prepared/" + other + "/cursors/" + cid)->status, 200);
  api.run("insert into t values (4)");
  EXPECT_EQ(api.query("select count(*) from t")["rows"][0][0].asInt(), 4);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  // The endless query was stepping all along; its delete stops it.
  EXPECT_TRUE(something_runs(svc.pid()));
  r = api.del("zdbc/prepared/" + slow + "/cursors/" + endless);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(eventually([&] { return !something_runs(svc.pid()); }, std::chrono::seconds(5)));
}

// Statements nobody stops themselves: each is stopped by the statement time limit, with an
// error that names it, and a query whose pages nobody asks for is closed after the cursor
// idle time.
TEST(HostileCursors, TimeLimitsStopStatementsAndAbandonedCursors) {
  ServiceProcess svc(
      {"--user", "alice:secret", "--statement-timeout-seconds", "1", "--cursor-idle-seconds", "1"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  api.run("create table t (a integer)");
  for (const char *sql :
       {kEndless, "select sleep(5000)",
        "insert into t with recursive n(i) as (select 1 union all select i + 1 from n) "
        "select i from n where i < 0"}) {
    const auto t0 = Clock::now();
    const Answer a = run_sql(api, sql);
    EXPECT_EQ(a.status, 207) << sql << ": " << a.body;
    EXPECT_NE(a.body.find("statement time limit (1 s, --statement-timeout-seconds)"),
              std::string::npos)
        << sql << ": " << a.body;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4)) << sql;
  }
  EXPECT_EQ(api.query("select count(*) from t")["rows"][0][0].asInt(), 0);
  // Abandoned: an endless query executed, one page asked for, then nothing.
  ServiceProcess idle_svc({"--user", "alice:secret", "--cursor-idle-seconds", "1"});
  Api idle(idle_svc.url());
  ASSERT_TRUE(idle.login());
  const std::string pid = idle.prepare(kEndless);
  const std::string cid = idle.execute(pid);
  auto r = idle.get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=10&wait=100");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(something_runs(idle_svc.pid()));
  EXPECT_TRUE(eventually([&] { return !something_runs(idle_svc.pid()); }, std::chrono::seconds(6)));
  r = idle.get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=10");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

// A write that waits for another session's lock is stopped by the statement time limit like any
// other statement, not after the whole busy wait.
TEST(HostileCursors, TheTimeLimitEndsAWaitForAnotherSessionsLock) {
  ServiceProcess svc({"--user", "alice:secret", "--statement-timeout-seconds", "1"});
  Api holder(svc.url()), waiter(svc.url());
  ASSERT_TRUE(holder.login());
  ASSERT_TRUE(waiter.login());
  holder.run("create table t (a integer)");
  holder.run("begin immediate");
  holder.run("insert into t values (1)");
  const auto t0 = Clock::now();
  const Answer a = run_sql(waiter, "insert into t values (2)");
  EXPECT_EQ(a.status, 207) << a.body;
  EXPECT_NE(a.body.find("statement time limit (1 s, --statement-timeout-seconds)"),
            std::string::npos)
      << a.body;
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  holder.run("rollback");
  EXPECT_EQ(run_sql(waiter, "insert into t values (3)").status, 200);
}

// A log path another local user prepared (a link to the victim's file, a second name for it,
// a FIFO, a file someone else may write) is refused at start, naming the reason, and the file
// behind it is left as it was; a log the service creates is its owner's alone.
TEST(HostileLog, PlantedFilesAreRefusedAndANewLogIsPrivate) {
  TempDir dir;
  const std::string victim = dir.path + "/victim";
  std::ofstream(victim) << "export PATH=/usr/bin\n";
  struct Case {
    const char *name;
    std::function<void(const std::string &)> plant;
    const char *reason;  // "" when the service starts
  };
  const Case cases[] = {
      {"a symbolic link", [&](const std::string &p) { symlink(victim.c_str(), p.c_str()); },
       "symbolic link"},
      {"a hard link", [&](const std::string &p) { link(victim.c_str(), p.c_str()); }, "hard link"},
      {"a FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"a file others may write",
       [](const std::string &p) {
         std::ofstream(p) << "";
         chmod(p.c_str(), 0666);
       },
       "others can write"},
      {"a directory", [](const std::string &p) { mkdir(p.c_str(), 0700); }, "Is a directory"},
      {"nothing yet", [](const std::string &) {}, ""},
      {"an own file readable by all",
       [](const std::string &p) {
         std::ofstream(p) << "old line\n";
         chmod(p.c_str(), 0644);
       },
       ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string path = dir.path + "/log" + std::to_string(n++);
    c.plant(path);
    std::string err;
    if (*c.reason) {
      EXPECT_EQ(kyvo_test::run_to_exit({"--user", "alice:secret", "--log", path}, err), 2)
          << c.name;
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
      continue;
    }
    {
      ServiceProcess svc({"--user", "alice:secret", "--log", path});
      Api api(svc.url());
      EXPECT_TRUE(api.login()) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    EXPECT_NE(file_text(path).find("POST /api/oauth2/token"), std::string::npos) << c.name;
  }
  EXPECT_EQ(file_text(victim), "export PATH=/usr/bin\n");
}

// Whatever a request's method and target hold, its log line is one line of plain words: a
// shell reading the log runs nothing, a terminal showing it obeys nothing.
TEST(HostileLog, EveryLoggedValueIsEscaped) {
  TempDir dir;
  const std::string log = dir.path + "/requests.log";
  struct Case {
    std::string request_line;
    const char *logged;  // what the line holds for it
  };
  const Case cases[] = {
      {"GET /$(id>/tmp/kyvo-pwned) HTTP/1.1", "GET /\\x24(id>/tmp/kyvo-pwned) 404"},
      {"GET /`id`;'q'\"d\"\\x HTTP/1.1", "GET /\\x60id\\x60;\\x27q\\x27\\x22d\\x22\\x5cx 404"},
      {"GET /caf\xc3\xa9 HTTP/1.1", "GET /caf\\xc3\\xa9 404"},
      {"GET /a\x1b[2J HTTP/1.1", "Z - - 400"},  // refused before a word of it is taken
      {"G$T /x HTTP/1.1", "G\\x24T /x 404"},
      {"GET /x?token=abc&start=$HOME HTTP/1.1", "GET /x?token=****&start=\\x24HOME 404"},
  };
  {
    ServiceProcess svc({"--user", "alice:secret", "--log", log});
    for (const Case &c : cases) {
      RawConnection conn(svc.port());
      conn.send_all(c.request_line + "\r\nAuthorization: Bearer s3cr3t-b3ar3r\r\n\r\n");
      EXPECT_EQ(split_answers(conn.read_answers(1, std::chrono::seconds(5))).size(), 1u)
          << c.request_line;
    }
  }
  const std::string text = file_text(log);
  for (const Case &c : cases)
    EXPECT_NE(text.find(c.logged), std::string::npos) << c.logged << "\n" << text;
  EXPECT_EQ(text.find('$'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, std::size(cases));
}

// Connections that send nothing at all, more than the service serves at once, take the places
// of nobody who works: each newcomer closes the one idle the longest.
TEST(HostileHttp, SilentConnectionsBeyondTheLimitLeaveLoginsWorking) {
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  const rlim_t want = 4096;
  if (nofile.rlim_cur < want && nofile.rlim_max >= want) {
    nofile.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &nofile);  // for this process, and the service it starts
  }
  if (nofile.rlim_cur < want) GTEST_SKIP() << "needs " << want << " descriptors";
  ServiceProcess svc({"--user", "alice:secret"});
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 1100; ++i) {
    silent.push_back(std::make_unique<RawConnection>(svc.port()));
    ASSERT_GE(silent.back()->fd, 0) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 7; ++i) {
    const auto t0 = Clock::now();
    Api api(svc.url());
    EXPECT_TRUE(api.login()) << i << ": " << api.last_error;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3)) << i;
  }
}

}  // namespace
