// The service's HTTP/1.1 connections: the listening socket, one thread per connection being
// served (started as connections arrive, up to a limit), requests read with deadlines and
// framed on the connection's own buffer (pipelined requests are answered one after the other,
// in order), bodies capped per request before they are read, and answers written in one
// system call. When every place is taken, the connection idle the longest is closed for the
// newcomer, so that idle and silent connections never lock working clients out.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "elastic_pool.hpp"
#include "http_message.hpp"

namespace kyvo {

struct HttpSettings {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string tls_cert, tls_key;  // both or neither
  int threads = 256;              // started up front
  size_t max_connections = 1024;
  std::chrono::seconds header_timeout{10};  // from a request's first byte to its blank line
  std::chrono::seconds body_timeout{60};    // from the head to the body's last byte
  std::chrono::seconds idle_timeout{30};    // a keep-alive connection with no request
  std::chrono::seconds write_timeout{600};  // an answer's write making no progress
  size_t max_head_bytes = 16384;
};

struct HttpHandlers {
  // The largest body the request may carry, from its head alone.
  std::function<size_t(const HttpRequest &)> body_limit;
  // Answers the request. Exceptions become 500 answers.
  std::function<void(HttpRequest &, HttpResponse &)> handle;
  // After the answer is written (or the connection dropped), with the time taken.
  std::function<void(const HttpRequest &, const HttpResponse &, double millis)> done;
};

class HttpConnections {
 public:
  HttpConnections(HttpSettings settings, HttpHandlers handlers);
  ~HttpConnections();
  HttpConnections(const HttpConnections &) = delete;
  HttpConnections &operator=(const HttpConnections &) = delete;

  // Binds and listens; false with `error`. port() is the port bound.
  bool bind(std::string &error);
  int port() const { return port_; }
  // Accepts and serves until stop(); returns when every connection has ended.
  void run();
  // Stops accepting and closes every connection (requests being handled finish first).
  void stop();

 private:
  struct Conn;
  enum class Phase { Queued, Idle, Reading, Handling };

  void serve(int fd, const std::string &addr, int port);
  void set_phase(Conn &c, Phase p);
  // With the place table full, closes the connection idle the longest; false if none is.
  bool evict_idle_locked();

  HttpSettings settings_;
  HttpHandlers handlers_;
  int listen_fd_ = -1;
  int port_ = 0;
  SSL_CTX *tls_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Conn *> conns_;  // by descriptor; entries live while their thread serves
  size_t open_ = 0;              // accepted and not yet closed
  std::unique_ptr<ElasticPool> pool_;
};

}  // namespace kyvo
