/*
 * Accepts GET, POST and DELETE on any path, copies the request into a record, and lets the test's
 * handler decide the answer. The constructor binds a port and runs the listener on its own thread;
 * the destructor stops it and joins. Requests are served on the library's threads, so the list of
 * records is guarded by mutex_, and requests() hands the test a copy.
 */
#include "support/capture_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace ztest {

// Returns an empty string both for a missing header and for an empty one; has_header tells them
// apart.
std::string CapturedRequest::header(const std::string &lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

CaptureServer::CaptureServer(Handler handler)
    : handler_(std::move(handler)), server_(std::make_unique<httplib::Server>()) {
  auto serve = [this](const httplib::Request &req, httplib::Response &res) {
    CapturedRequest captured;
    captured.method = req.method;
    captured.path = req.path;
    size_t q = req.target.find('?');
    captured.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    captured.body = req.body;
    for (const auto &h : req.headers) {
      std::string name = h.first;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      captured.headers.emplace(name, h.second);
    }
    {
      // Recorded before the handler runs, so a request whose answer has arrived is already in the
      // list. The lock ends with this block, so a slow handler or a delay does not hold it.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(captured);
    }
    CannedResponse answer = handler_(captured);
    if (answer.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    }
    res.status = answer.status;
    for (const auto &h : answer.headers) res.set_header(h.first.c_str(), h.second);
    res.set_content(answer.body, "application/json");
  };
  // Short keep-alive, so that stopping never waits long on a client's idle connection.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(1, 0);
  const char *pattern = ".*";
  server_->Get(pattern, serve);
  server_->Post(pattern, serve);
  server_->Delete(pattern, serve);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most 500 times 2 ms, about a second, for the listener to come up.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

CaptureServer::~CaptureServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<CapturedRequest> CaptureServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

}  // namespace ztest
