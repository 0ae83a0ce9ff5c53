// Read deadlines per connection. The HTTP library's read time-out restarts with every
// byte, so a client sending a header line or a body byte every few seconds could hold
// its connection (and thread) forever. The watchdog looks at the service's connections a
// few times a second and shuts down those whose request headers, or whose body, have
// taken longer than their deadline. Connections are known by their peer address and
// port; the server's hooks say when a request's headers and body have been read and
// when its answer went out, and the kernel's count of bytes received tells when the
// next request has begun.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kyvo {

class ConnectionWatchdog {
 public:
  ConnectionWatchdog(std::chrono::seconds header_deadline, std::chrono::seconds body_deadline)
      : header_deadline_(header_deadline), body_deadline_(body_deadline) {}
  ~ConnectionWatchdog() { stop(); }
  ConnectionWatchdog(const ConnectionWatchdog &) = delete;
  ConnectionWatchdog &operator=(const ConnectionWatchdog &) = delete;

  // Watches the TCP connections accepted on `port` until stop().
  void start(int port);
  void stop();

  // Hooks, called on the thread serving the connection.
  void headers_read(const std::string &peer_addr, int peer_port);
  void body_read(const std::string &peer_addr, int peer_port);
  void answered(const std::string &peer_addr, int peer_port);

 private:
  enum class Phase { Idle, Headers, Body, Handling };
  struct Conn {
    Phase phase = Phase::Idle;
    std::chrono::steady_clock::time_point since;
    uint64_t baseline = 0;  // bytes received when the connection last went idle
    bool take_baseline = false;
    bool present = false;  // seen by the current scan
  };
  using Peer = std::pair<std::string, int>;

  void loop();
  void scan();
  void set_phase(const std::string &addr, int port, Phase phase);

  const std::chrono::seconds header_deadline_;
  const std::chrono::seconds body_deadline_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<Peer, Conn> conns_;
  std::thread thread_;
};

}  // namespace kyvo
