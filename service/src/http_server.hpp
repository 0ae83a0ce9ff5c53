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
#include "connection_watchdog.hpp"
#include "database.hpp"
#include "fault_injection.hpp"
#include "login_throttle.hpp"
#include "options.hpp"
#include "request_log.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kyvo {

class Service {
 public:
  Service(Options opts, std::unique_ptr<Database> db, UserStore users);
  ~Service();
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  // Creates the server and binds the socket; false with `error` on failure.
  bool bind(std::string &error);
  std::string url() const;
  // Serves until stop(); returns after every request thread has finished.
  void run();
  void stop();

 private:
  void handle(const httplib::Request &req, httplib::Response &res);
  void handle_control(const httplib::Request &req, httplib::Response &res);
  void handle_login(const httplib::Request &req, httplib::Response &res, bool gateway,
                    const std::string &prefix);
  void handle_zdbc(const httplib::Request &req, httplib::Response &res,
                   const std::string &resource);
  bool apply_fault(const httplib::Request &req, httplib::Response &res);
  // Waits until `until` unless the service stops first; false when it stopped.
  bool wait_until(std::chrono::steady_clock::time_point until);
  void reaper_loop();

  Options opts_;
  std::unique_ptr<Database> db_;
  UserStore users_;
  SessionRegistry sessions_;
  FaultInjector faults_;
  LoginThrottle login_throttle_;
  ConnectionWatchdog watchdog_;
  RequestLog log_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  int devnull_ = -1;

  std::mutex reaper_mu_;
  std::condition_variable reaper_cv_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace kyvo
