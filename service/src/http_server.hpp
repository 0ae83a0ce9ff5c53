// HTTP front of the service: routes every URL layout clients use (the gateway's
// OAuth token endpoint, /api/connect/vN/... through the gateway and /connect/vN/...
// directly) on one port, and applies test faults before routing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "auth.hpp"
#include "database.hpp"
#include "fault_injection.hpp"
#include "http_message.hpp"
#include "login_throttle.hpp"
#include "options.hpp"
#include "request_log.hpp"

namespace kyvo {

class HttpConnections;

class Service {
 public:
  Service(Options opts, std::unique_ptr<Database> db, UserStore users);
  ~Service();
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  // Opens the --log file, if any; false with `error` when it cannot be used safely.
  bool open_log(std::string &error);
  // Creates the server and binds the socket; false with `error` on failure.
  bool bind(std::string &error);
  std::string url() const;
  // Serves until stop(); returns after every request thread has finished.
  void run();
  void stop();

 private:
  void handle(const HttpRequest &req, HttpResponse &res);
  void handle_control(const HttpRequest &req, HttpResponse &res);
  void handle_login(const HttpRequest &req, HttpResponse &res, bool gateway,
                    const std::string &prefix);
  void handle_zdbc(const HttpRequest &req, HttpResponse &res, const std::string &prefix,
                   const std::string &resource);
  // Releases the cursors and prepared statements the request names in Kyvo-Release headers
  // (as the DELETEs of them would), logs each, and says in the answer how many it took.
  void take_releases(const HttpRequest &req, HttpResponse &res, Session &session,
                     const std::string &prefix);
  // The largest body a request may carry, by its route, from its head alone.
  size_t body_limit(const HttpRequest &req) const;
  bool apply_fault(const HttpRequest &req, HttpResponse &res);
  // Waits until `until` unless the service stops first; false when it stopped.
  bool wait_until(std::chrono::steady_clock::time_point until);
  void reaper_loop();

  Options opts_;
  std::unique_ptr<Database> db_;
  UserStore users_;
  SessionRegistry sessions_;
  FaultInjector faults_;
  LoginThrottle login_throttle_;
  RequestLog log_;
  std::unique_ptr<HttpConnections> connections_;
  int port_ = 0;

  std::mutex reaper_mu_;
  std::condition_variable reaper_cv_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace kyvo
