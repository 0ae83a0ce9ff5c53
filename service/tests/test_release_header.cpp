// Releases sent along with a request of the session (Kyvo-Release), against the real binary.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::read_file;
using kyvo_test::ServiceProcess;
using kyvo_test::TempDir;

namespace {

int count_of(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

class ReleaseHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> args = {
        "--user", "alice:secret", "--log", dir_.path + "/req.log", "--max-cursors-per-session",
        "4"};
    for (const auto &a : extra_args()) args.push_back(a);
    svc_ = std::make_unique<ServiceProcess>(args);
    ASSERT_FALSE(svc_->url().empty()) << svc_->first_line();
    api_ = std::make_unique<Api>(svc_->url());
    ASSERT_TRUE(api_->login());
  }
  virtual std::vector<std::string> extra_args() { return {}; }

  // A page request of the cursor, carrying `releases` (nullptr: no header) and `token`.
  httplib::Result get_with(const std::string &resource, const char *releases,
                           const std::string &token) {
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    if (releases) h.emplace("Kyvo-Release", releases);
    return api_->client().Get((api_->base + resource).c_str(), h);
  }
  bool cursor_alive(const std::string &pid, const std::string &cid) {
    auto r = api_->get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=1");
    return r && r->status == 200;
  }
  std::string log() const { return read_file(dir_.path + "/req.log"); }
  // A login through the gateway, its answer as the service gave it.
  static std::string credentials() {
    Json::Value b;
    b["username"] = "alice";
    b["password"] = "secret";
    return kyvo_test::compact(b);
  }
  httplib::Result gateway_login() {
    return api_->client().Post("/api/oauth2/token?client_id=c&api=connect", credentials(),
                               "application/json");
  }

  TempDir dir_;
  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<Api> api_;
};

TEST_F(ReleaseHeaderTest, LoginsAnnounceIt) {
  auto gw = gateway_login();
  ASSERT_TRUE(gw);
  EXPECT_EQ(gw->get_header_value("Kyvo-Release-Header"), "1");
  auto direct =
      api_->client().Post("/connect/v1/authentication", credentials(), "application/json");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 201);
  EXPECT_EQ(direct->get_header_value("Kyvo-Release-Header"), "1");
}

// What each header value releases before the request itself is served, and how many entries
// the answer acknowledges. The request is a page of the cursor `keep`, which no entry names.
TEST_F(ReleaseHeaderTest, EntriesAreReleasedInTheRequestsSession) {
  const std::string pid = api_->prepare("select 1;");
  const std::string keep = api_->execute(pid);
  Api stranger(svc_->url());
  ASSERT_TRUE(stranger.login());
  // Ids count per session: the stranger's are made larger than any this test gives alice.
  for (int i = 0; i < 40; ++i) stranger.del("zdbc/prepared/" + stranger.prepare("select 3;"));
  const std::string s_pid = stranger.prepare("select 3;");
  const std::string s_cid = stranger.execute(s_pid);

  const std::string page = "zdbc/prepared/" + pid + "/cursors/" + keep + "?start=0&size=1";
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += (i ? "," : "") + std::string("zdbc/prepared/9999");
  struct Case {
    const char *what;
    std::string header;  // "@A" and "@B" stand for two fresh cursors of pid, "@Q" for other_pid
    std::string acknowledged;
    bool a_gone, b_gone, q_gone;
  } cases[] = {
      {"two cursors", "zdbc/prepared/" + pid + "/cursors/@A, zdbc/prepared/" + pid + "/cursors/@B",
       "2", true, true, false},
      {"a prepared statement with its cursors", "zdbc/prepared/@Q", "1", false, false, true},
      {"a cursor and entries that name nothing",
       "zdbc/prepared/" + pid + "/cursors/12345,zdbc/prepared/77,zdbc/prepared/" + pid +
           "/cursors/@A",
       "3", true, false, false},
      {"malformed entries are taken and name nothing",
       "bogus, zdbc/prepared/, zdbc/prepared/" + pid + "/rows/@A, ,zdbc/prepared/" + pid +
           "/cursors/@B/x,zdbc/prepared/" + pid + "/cursors/@B",
       "6", false, true, false},
      {"another session's cursor", "zdbc/prepared/" + s_pid + "/cursors/" + s_cid, "1", false,
       false, false},
      {"more entries than one request takes", seventy + ",zdbc/prepared/@Q", "64", false, false,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = api_->execute(pid), b = api_->execute(pid);
    // The other statement's cursor goes with it.
    const std::string q = api_->prepare("select 4;");
    const std::string q_cursor = api_->execute(q);
    std::string header = c.header;
    for (const auto &sub :
         {std::make_pair("@A", a), std::make_pair("@B", b), std::make_pair("@Q", q)}) {
      for (size_t at = header.find(sub.first); at != std::string::npos; at = header.find(sub.first))
        header.replace(at, 2, sub.second);
    }
    auto r = get_with(page, header.c_str(), api_->token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Kyvo-Released"), c.acknowledged);
    EXPECT_EQ(cursor_alive(pid, a), !c.a_gone);
    EXPECT_EQ(cursor_alive(pid, b), !c.b_gone);
    EXPECT_EQ(cursor_alive(q, q_cursor), !c.q_gone);
    EXPECT_TRUE(cursor_alive(pid, keep));
    // Only four cursors fit in a session: clear the room for the next case.
    for (const std::string &cid : {a, b})
      if (cursor_alive(pid, cid)) api_->del("zdbc/prepared/" + pid + "/cursors/" + cid);
    api_->del("zdbc/prepared/" + q);
  }
  auto r = stranger.get("zdbc/prepared/" + s_pid + "/cursors/" + s_cid + "?start=0&size=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << "a session released another session's cursor";
}

// The entries go before the request: an execute at the session's cursor limit succeeds when
// it carries the release of one of them.
TEST_F(ReleaseHeaderTest, ReleasesGoBeforeTheRequestTheyRideOn) {
  const std::string pid = api_->prepare("select 1;");
  std::vector<std::string> open;
  for (int i = 0; i < 4; ++i) open.push_back(api_->execute(pid));
  EXPECT_EQ(api_->post("zdbc/prepared/" + pid + "/cursors", "{}")->status, 429);
  httplib::Headers h = {{"Authorization", "Bearer " + api_->token},
                        {"Kyvo-Release", "zdbc/prepared/" + pid + "/cursors/" + open[0]}};
  auto r = api_->client().Post((api_->base + "zdbc/prepared/" + pid + "/cursors").c_str(), h, "{}",
                               "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Kyvo-Released"), "1");
  // The answer of a failing request acknowledges what it took as well.
  h = {{"Authorization", "Bearer " + api_->token},
       {"Kyvo-Release", "zdbc/prepared/" + pid + "/cursors/" + open[1]}};
  r = api_->client().Post((api_->base + "zdbc/prepared").c_str(), h, "{\"command\":\"selec\"}",
                          "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 207);
  EXPECT_EQ(r->get_header_value("Kyvo-Released"), "1");
  EXPECT_FALSE(cursor_alive(pid, open[1]));
}

// A request that does not authenticate takes nothing and acknowledges nothing; each release
// taken is a line of its own in the request log, escaped like every other.
TEST_F(ReleaseHeaderTest, UnauthenticatedRequestsTakeNoneAndTheLogShowsEachRelease) {
  const std::string pid = api_->prepare("select 1;");
  const std::string cid = api_->execute(pid);
  const std::string entry = "zdbc/prepared/" + pid + "/cursors/" + cid;
  auto r = get_with("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=0&size=1", entry.c_str(),
                    std::string(64, 'f'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_FALSE(r->has_header("Kyvo-Released"));
  EXPECT_TRUE(cursor_alive(pid, cid));

  const std::string other = api_->execute(pid);
  const std::string header = entry + ", zdbc/prepared/" + pid + "/cursors/" + other +
                             "x, $(id)`x`, zdbc/sessions/" + api_->token;
  r = api_->client().Post((api_->base + "zdbc/prepared").c_str(),
                          {{"Authorization", "Bearer " + api_->token}, {"Kyvo-Release", header}},
                          "{\"command\":\"select 5;\"}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Kyvo-Released"), "4");
  EXPECT_FALSE(cursor_alive(pid, cid));
  const std::string text = log();
  const std::string base = "DELETE /api/connect/v1/zdbc/prepared/" + pid + "/cursors/";
  EXPECT_EQ(count_of(text, base + cid + " 200 "), 1) << text;
  EXPECT_EQ(count_of(text, base + other + "x 404 "), 1) << text;
  EXPECT_EQ(count_of(text, "DELETE /api/connect/v1/\\x24(id)\\x60x\\x60 400 "), 1) << text;
  EXPECT_EQ(count_of(text, "(Kyvo-Release)"), 4) << text;
  EXPECT_EQ(text.find(api_->token), std::string::npos) << "the log shows a token";
  // Each release line comes before the line of the request it rode on.
  EXPECT_LT(text.find(base + cid + " 200 "), text.rfind("POST /api/connect/v1/zdbc/prepared 200"));
}

class NoReleaseHeaderTest : public ReleaseHeaderTest {
  std::vector<std::string> extra_args() override { return {"--no-release-header"}; }
};

TEST_F(NoReleaseHeaderTest, TheOptionTurnsItOff) {
  auto gw = gateway_login();
  ASSERT_TRUE(gw);
  EXPECT_FALSE(gw->has_header("Kyvo-Release-Header"));
  const std::string pid = api_->prepare("select 1;");
  const std::string cid = api_->execute(pid), keep = api_->execute(pid);
  auto r = get_with("zdbc/prepared/" + pid + "/cursors/" + keep + "?start=0&size=1",
                    ("zdbc/prepared/" + pid + "/cursors/" + cid).c_str(), api_->token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Kyvo-Released"));
  EXPECT_TRUE(cursor_alive(pid, cid));
}

}  // namespace
