// The fault-injection control resource, as the driver's retry, time-out and error
// tests will use it. Dropped connections are checked with the curl tool, whose exit
// codes are libcurl's error codes: what the driver's transport will see.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::parse_json;
using kyvo_test::ServiceProcess;

namespace {

// A result with no response, such as a dropped connection, becomes -1, which is no HTTP status, so
// lost connections can be compared like any other outcome.
int status_of(const httplib::Result &r) {
  return r ? r->status : -1;
}

const char *const kToken = "fault-control-token-for-tests";
const httplib::Headers kControl = {{"Authorization", std::string("Bearer ") + kToken}};

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ = std::make_unique<ServiceProcess>(std::vector<std::string>{
        "--user", "alice:secret", "--fault-injection", "--fault-token", kToken});
    api_ = std::make_unique<Api>(svc_->url());
    ASSERT_TRUE(api_->login());
  }
  int add_fault(const std::string &json) {
    return status_of(api_->client().Post("/_kyvo/faults", kControl, json, "application/json"));
  }
  int prepare_status() {
    return status_of(api_->post("zdbc/prepared", "{\"command\":\"select 1;\"}"));
  }
  // Exit code of curl for a prepare request (0 when an answer came).
  int curl_exit() {
    const std::string cmd =
        "curl -s -o /dev/null --max-time 10 -X POST -H 'Authorization: Bearer " + api_->token +
        "' -d '{\"command\":\"select 1;\"}' " + svc_->url() + "/api/connect/v1/zdbc/prepared";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<Api> api_;
};

TEST_F(FaultTest, StatusForTheNextNMatchingRequests) {
  // The rule is used up by two requests, so the third prepare is served normally.
  ASSERT_EQ(add_fault("{\"match\":\"/zdbc/prepared\",\"count\":2,\"status\":503}"), 200);
  EXPECT_EQ(prepare_status(), 503);
  EXPECT_EQ(prepare_status(), 503);
  EXPECT_EQ(prepare_status(), 200);
  // Only the method named, only the paths matched; the body is sent as given.
  ASSERT_EQ(add_fault("{\"match\":\"/cursors\",\"method\":\"POST\",\"status\":500,"
                      "\"body\":\"{\\\"exceptionMessage\\\":\\\"boom\\\"}\"}"),
            200);
  // This prepare is a POST too, but its path lacks "/cursors", so it neither fails nor uses up the
  // rule. The next POST takes it, and the execute after that succeeds because a rule without a
  // count applies once.
  const std::string pid = api_->prepare("select 1;");
  auto r = api_->post("zdbc/prepared/" + pid + "/cursors", "{}");
  ASSERT_EQ(status_of(r), 500);
  EXPECT_EQ(parse_json(r->body)["exceptionMessage"].asString(), "boom");
  EXPECT_FALSE(api_->execute(pid).empty());
  // A 207 through the fault resource lets error paths be forced without bad SQL.
  ASSERT_EQ(add_fault("{\"match\":\"zdbc/prepared\",\"status\":207,"
                      "\"body\":\"{\\\"exceptionMessage\\\":\\\"forced\\\"}\"}"),
            200);
  EXPECT_EQ(prepare_status(), 207);
}

TEST_F(FaultTest, DelayThenServeOrThenFail) {
  ASSERT_EQ(add_fault("{\"match\":\"zdbc/prepared\",\"delay_ms\":300}"), 200);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(prepare_status(), 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  ASSERT_EQ(add_fault("{\"match\":\"zdbc/prepared\",\"delay_ms\":200,\"status\":504}"), 200);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(prepare_status(), 504);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  // The rule was spent on the 504, so this request must be served in less than the 200 ms delay.
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(prepare_status(), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
}

TEST_F(FaultTest, BodyThatIsNotJson) {
  ASSERT_EQ(add_fault("{\"match\":\"zdbc/prepared\",\"action\":\"not_json\"}"), 200);
  auto r = api_->post("zdbc/prepared", "{\"command\":\"select 1;\"}");
  ASSERT_EQ(status_of(r), 200);
  bool ok = true;
  parse_json(r->body, &ok);
  EXPECT_FALSE(ok) << r->body;
}

TEST_F(FaultTest, DroppedConnectionsResetOrClose) {
  ASSERT_EQ(add_fault("{\"match\":\"zdbc/prepared\",\"action\":\"drop\"}"), 200);
  // Each call starts a new curl process and so a new connection. The single-use rule hits the
  // first, and the second gets its answer.
  EXPECT_EQ(curl_exit(), 56);  // CURLE_RECV_ERROR: connection reset, which the driver retries
  EXPECT_EQ(curl_exit(), 0);
  ASSERT_EQ(add_fault("{\"match\":\"zdbc/prepared\",\"action\":\"drop\",\"drop_mode\":\"close\"}"),
            200);
  EXPECT_EQ(curl_exit(), 52);  // CURLE_GOT_NOTHING: closed without an answer
  // A keep-alive client recovers on its next request.
  ASSERT_EQ(add_fault("{\"match\":\"zdbc/prepared\",\"action\":\"drop\"}"), 200);
  EXPECT_EQ(prepare_status(), -1);
  EXPECT_EQ(prepare_status(), 200);
}

TEST_F(FaultTest, ListResetAndRejectMalformedRules) {
  ASSERT_EQ(add_fault("[{\"match\":\"a\",\"count\":3},{\"match\":\"b\",\"action\":\"drop\"}]"),
            200);
  auto r = api_->client().Get("/_kyvo/faults", kControl);
  ASSERT_EQ(status_of(r), 200);
  const Json::Value list = parse_json(r->body)["faults"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["remaining"].asInt(), 3);
  EXPECT_EQ(status_of(api_->client().Delete("/_kyvo/faults", kControl)), 200);
  EXPECT_EQ(parse_json(api_->client().Get("/_kyvo/faults", kControl)->body)["faults"].size(), 0u);
  for (const char *bad : {"{\"status\":\"x\"}", "{\"action\":\"explode\"}", "{\"count\":0}",
                          "{\"delay_ms\":-5}", "{\"drop_mode\":\"maybe\"}", "not json", "[1]"}) {
    EXPECT_EQ(add_fault(bad), 400) << bad;
  }
  EXPECT_EQ(prepare_status(), 200);
}

// The resource can forge any session's answers: only the holder of the token may use it,
// and one request cannot flood it.
TEST_F(FaultTest, ControlNeedsTheTokenAndBoundsTheRules) {
  const std::string rule = "{\"match\":\"\",\"status\":500}";
  const httplib::Headers session = {{"Authorization", "Bearer " + api_->token}};
  const httplib::Headers wrong = {{"Authorization", "Bearer fault-control-token-for-test"}};
  for (const httplib::Headers *h :
       {static_cast<const httplib::Headers *>(nullptr), &session, &wrong}) {
    const httplib::Headers none;
    const httplib::Headers &use = h ? *h : none;
    EXPECT_EQ(status_of(api_->client().Post("/_kyvo/faults", use, rule, "application/json")), 401);
    EXPECT_EQ(status_of(api_->client().Get("/_kyvo/faults", use)), 401);
    EXPECT_EQ(status_of(api_->client().Delete("/_kyvo/faults", use)), 401);
  }
  EXPECT_EQ(prepare_status(), 200);  // nothing was added
  auto rules = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) list += std::string(i ? "," : "") + "{\"match\":\"/nowhere\"}";
    return list + "]";
  };
  EXPECT_EQ(add_fault(rules(101)), 400);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(add_fault(rules(100)), 200);
  EXPECT_EQ(add_fault(rules(1)), 429);  // 1,000 active rules at most
  EXPECT_EQ(prepare_status(), 200);
}

TEST(FaultsOff, ATokenIsRequiredToEnableTheResource) {
  std::string err;
  EXPECT_EQ(kyvo_test::run_to_exit({"--user", "alice:secret", "--fault-injection"}, err), 2);
  EXPECT_NE(err.find("--fault-token"), std::string::npos) << err;
}

TEST(FaultsOff, ControlResourceDoesNotExistWithoutTheOption) {
  ServiceProcess svc({"--user", "alice:secret"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  // Without the option the path is unknown and answers 404. The prepare that follows shows that
  // the posted rule had no effect.
  EXPECT_EQ(status_of(api.client().Post("/_kyvo/faults", "{\"match\":\"\",\"status\":500}",
                                        "application/json")),
            404);
  EXPECT_EQ(status_of(api.post("zdbc/prepared", "{\"command\":\"select 1;\"}")), 200);
}

}  // namespace
