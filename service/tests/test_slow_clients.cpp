// Clients that send their requests a byte at a time must not lock others out: 300
// connections trickling a header byte every 2 s, while an ordinary client logs in and
// queries; the trickling connections are cut once their header deadline passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::RawConnection;
using kyvo_test::ServiceProcess;

namespace {

using Clock = std::chrono::steady_clock;

TEST(SlowClients, TricklingConnectionsNeitherLockOthersOutNorStayForever) {
  ServiceProcess svc({"--user", "alice:secret", "--header-timeout-seconds", "6"});
  ASSERT_GT(svc.port(), 0) << svc.first_line();
  constexpr int kSlow = 300;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(svc.port()));
    ASSERT_GE(slow.back()->fd, 0) << "connection " << i;
    ASSERT_TRUE(slow.back()->send_byte('G'));
  }
  // Each slow client sends the next byte of "GET / HTTP/1.1\r\nX: ..." every 2 s, for at
  // most 10 s.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string rest = "ET / HTTP/1.1\r\nX-Slow: aaaaaaaa";
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (size_t i = 0; i < rest.size() && !done && Clock::now() < until; ++i) {
      for (int k = 0; k < 20 && !done; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto &s : slow) s->send_byte(rest[i]);
    }
  });
  // An ordinary client is served meanwhile, well before any slow client is cut.
  Api api(svc.url());
  api.client().set_connection_timeout(4);
  api.client().set_read_timeout(4);
  const auto t0 = Clock::now();
  EXPECT_TRUE(api.login()) << api.last_error;
  EXPECT_EQ(api.query("select 40 + 2;")["rows"][0][0].asInt(), 42);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
  // Past the header deadline every trickling connection has been closed by the service.
  int closed = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(9);
  while (closed < kSlow && Clock::now() < deadline) {
    closed = 0;
    for (auto &s : slow) closed += s->closed_by_peer();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  done = true;
  trickle.join();
  EXPECT_EQ(closed, kSlow);
  EXPECT_EQ(api.query("select 1;")["rows"][0][0].asInt(), 1);
}

}  // namespace
