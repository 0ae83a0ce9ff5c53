// Test helpers: start the real kyvo-local binary on a free loopback port, and talk to
// it through the HTTP library's client the way the driver does.
#pragma once

#include <httplib.h>
#include <json/json.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kyvo_test {

class ServiceProcess {
 public:
  // Starts kyvo-local with `args` (plus --port 0) and waits for its first line.
  explicit ServiceProcess(const std::vector<std::string> &args);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess &) = delete;
  ServiceProcess &operator=(const ServiceProcess &) = delete;

  const std::string &url() const { return url_; }
  const std::string &first_line() const { return first_line_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and returns the exit status (-1 if it had to be killed).
  int stop();

 private:
  pid_t pid_ = -1;
  std::string url_;
  std::string first_line_;
  int port_ = 0;
};

// Runs kyvo-local with `args` to completion (for start-up failures); returns its exit
// status and what it wrote to stderr.
int run_to_exit(const std::vector<std::string> &args, std::string &err);

Json::Value parse_json(const std::string &s, bool *ok = nullptr);
std::string compact(const Json::Value &v);
// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

// A client session, logged in through the gateway (or directly).
class Api {
 public:
  explicit Api(const std::string &url, const std::string &ca_file = "");
  bool login(const std::string &user = "alice", const std::string &password = "secret");
  bool login_direct(const std::string &user = "alice", const std::string &password = "secret");

  httplib::Result post(const std::string &resource, const std::string &body);
  httplib::Result get(const std::string &resource);
  httplib::Result del(const std::string &resource);

  // Each fails the current test (ADD_FAILURE) when the answer is not the expected one.
  std::string prepare(const std::string &sql);                                  // prepared id
  std::string execute(const std::string &pid, const std::string &body = "{}");  // cursor id
  Json::Value page(const std::string &pid, const std::string &cid, long start, long size,
                   bool schema = false, long wait_ms = 10000);
  // Prepares, executes and reads every row; returns the "data" of one combined page
  // ({"rows": [...], "totalRows": n, "schema": {...}}).
  Json::Value query(const std::string &sql, const std::string &exec_body = "{}");
  // Prepares and executes a command; returns the cursor id.
  std::string run(const std::string &sql, const std::string &exec_body = "{}");

  httplib::Client &client() { return *cli_; }
  std::string token;
  std::string last_error;  // why the last login failed
  std::string base = "/api/connect/v1/";

 private:
  httplib::Headers headers() const;
  std::unique_ptr<httplib::Client> cli_;
};

// The column names of a page's schema.
std::vector<std::string> column_names(const Json::Value &data);

// A private directory under /tmp, removed with everything in it when the object goes.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};

// A loopback TCP connection that sends raw bytes and reads raw answers; closed with the object.
// fd is -1 when the connection could not be made.
struct RawConnection {
  int fd = -1;
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection &) = delete;
  RawConnection &operator=(const RawConnection &) = delete;

  bool send_all(const std::string &bytes) const;
  bool send_byte(char c) const;
  // True when the service has closed (or reset) the connection.
  bool closed_by_peer() const;
  // What arrives until the connection closes, `want` answers are complete or the time is up.
  std::string read_answers(std::size_t want, std::chrono::milliseconds within) const;
};

// The complete HTTP/1.1 answers at the start of `in`, each as its status and body.
std::vector<std::pair<int, std::string>> split_answers(const std::string &in);

}  // namespace kyvo_test
