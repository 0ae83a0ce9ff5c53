#pragma once
// A real HTTP server on a free loopback port whose answers the test scripts, and which records
// every request it receives (method, path, query, headers, body). For checking exactly what the
// driver sends, where the local service would hide it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ztest {

struct CapturedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without '?'
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string &lower_name) const;
  bool has_header(const std::string &lower_name) const { return headers.count(lower_name) > 0; }
};

struct CannedResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
};

class CaptureServer {
 public:
  using Handler = std::function<CannedResponse(const CapturedRequest &)>;
  explicit CaptureServer(Handler handler);
  ~CaptureServer();
  CaptureServer(const CaptureServer &) = delete;
  CaptureServer &operator=(const CaptureServer &) = delete;

  int port() const { return port_; }
  std::vector<CapturedRequest> requests() const;

 private:
  Handler handler_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<CapturedRequest> requests_;
};

}  // namespace ztest
