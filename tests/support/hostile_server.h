#pragma once
// A raw HTTP/1.1 server on a free loopback port that speaks just enough of the service's
// protocol for one statement (gateway or direct login, prepare, execute, a one-row page of one
// LONG column, the releases and the logout) and then misbehaves wherever a test's script says:
// announce a body it never sends, stream without end, stall, trickle, or answer with values no
// honest service would send. Answers are written byte by byte, so they can be anything an
// ordinary server library would refuse to write.
//
// Everything is bounded: a script's streaming and trickling stop after a fixed byte count or
// when the server stops, every wait ends when the server stops, and the destructor stops it.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ztest {

struct HostileRequest {
  std::string method;
  std::string target;   // path and query as sent
  std::string headers;  // raw header block
  std::string body;
};

// What the server does with one request. The steps run in order; a script that does not end
// with a complete answer leaves the connection as it is (a stall) until the server stops.
struct HostileScript {
  struct Step {
    enum Kind { kSend, kRepeat, kTrickle, kHold, kClose } kind;
    std::string bytes;
    long count = 0;       // kRepeat: times the bytes are sent
    int interval_ms = 0;  // kTrickle: pause between single bytes
    int hold_ms = 0;      // kHold: how long nothing is sent (until the server stops at most)
  };
  std::vector<Step> steps;

  HostileScript &send(std::string bytes);
  HostileScript &repeat(std::string bytes, long count);
  HostileScript &trickle(std::string bytes, int interval_ms);
  HostileScript &hold(int ms);
  HostileScript &close();
  // A complete answer with Content-Length.
  static HostileScript answer(int status, const std::string &body,
                              const std::string &extra_headers = "");
};

class HostileServer {
 public:
  // Returns the script for a request, or an empty script for the protocol's normal answer.
  using Director = std::function<HostileScript(const HostileRequest &)>;
  explicit HostileServer(Director director);
  ~HostileServer();
  HostileServer(const HostileServer &) = delete;
  HostileServer &operator=(const HostileServer &) = delete;

  int port() const { return port_; }
  // "METHOD target" of every request received, in order.
  std::vector<std::string> requests() const;
  // Every raw header block received (for checking what the driver sent).
  std::vector<std::string> header_blocks() const;
  // Connections accepted so far, and those of them the client has closed.
  std::size_t connections() const;
  std::size_t closed_connections() const;

  // The protocol's normal answer for a request (what the director falls back to).
  static HostileScript normal_answer(const HostileRequest &request);

 private:
  void accept_loop();
  void serve(int fd);
  bool run(int fd, const HostileScript &script);
  bool wait_or_stop(int ms);  // false when the server is stopping

  Director director_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<int> client_fds_;
  std::size_t closed_ = 0;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
  std::vector<std::string> header_blocks_;
  std::thread acceptor_;
};

}  // namespace ztest
