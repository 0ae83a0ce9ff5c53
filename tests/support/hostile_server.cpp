/*
 * Listens on a loopback port and answers HTTP requests with scripted bytes, which may be repeated,
 * trickled, delayed or cut off. One thread accepts connections and starts a worker per client;
 * each worker parses a request, records it, asks the director for a script and plays its steps on
 * the socket. An empty script falls back to a built-in normal answer. The mutex guards the
 * recorded requests and the descriptor list, and the stop flag ends all loops when the destructor
 * runs.
 */
#include "support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace ztest {

namespace {

constexpr size_t kMaxRequestBytes = 1 << 20;

bool ends_with(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string path_of(const std::string &target) {
  return target.substr(0, target.find('?'));
}

size_t content_length(const std::string &headers) {
  std::string lower = headers;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading CRLF ties the match to the start of a header line, and 17 is the length of the
  // whole search string. strtoul skips the space after the colon and stops at the line's CR. A
  // missing header counts as an empty body.
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

HostileScript &HostileScript::send(std::string bytes) {
  steps.push_back({Step::kSend, std::move(bytes)});
  return *this;
}
// Stores the bytes once with a count, so a very large answer can be streamed without being built
// in memory.
HostileScript &HostileScript::repeat(std::string bytes, long count) {
  Step s{Step::kRepeat, std::move(bytes)};
  s.count = count;
  steps.push_back(std::move(s));
  return *this;
}
HostileScript &HostileScript::trickle(std::string bytes, int interval_ms) {
  Step s{Step::kTrickle, std::move(bytes)};
  s.interval_ms = interval_ms;
  steps.push_back(std::move(s));
  return *this;
}
HostileScript &HostileScript::hold(int ms) {
  Step s{Step::kHold, {}};
  s.hold_ms = ms;
  steps.push_back(std::move(s));
  return *this;
}
HostileScript &HostileScript::close() {
  steps.push_back({Step::kClose, {}});
  return *this;
}

// Each line in extra_headers must end with CRLF, because Content-Length is appended directly after
// it. The length is the body's size in bytes.
HostileScript HostileScript::answer(int status, const std::string &body,
                                    const std::string &extra_headers) {
  HostileScript script;
  script.send("HTTP/1.1 " + std::to_string(status) +
              " Scripted\r\nContent-Type: application/json\r\n" + extra_headers +
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  return script;
}

// Matches on the path without its query. DELETE is tested first and succeeds for every path;
// whatever matches no rule gets a 404.
HostileScript HostileServer::normal_answer(const HostileRequest &request) {
  const std::string path = path_of(request.target);
  if (request.method == "DELETE") return HostileScript::answer(200, "{}");
  if (request.method == "POST" && path.find("/oauth2/token") != std::string::npos)
    return HostileScript::answer(200, R"({"access_token":"tok-1","token_type":"Bearer"})");
  if (request.method == "POST" && ends_with(path, "/authentication"))
    return HostileScript::answer(201, "{}", "Location: /connect/v1/sessions/s1\r\n");
  if (request.method == "POST" && ends_with(path, "/zdbc/prepared")) {
    return HostileScript::answer(
        200, R"({"data":{"rows":[[0,"OK","PREPARE","1",0,{"preparedId":"p1","commandType":0,)"
             R"("positionalParameterCount":0}]],"totalRows":1}})");
  }
  if (request.method == "POST" && ends_with(path, "/cursors"))
    return HostileScript::answer(
        200, R"({"data":{"rows":[[0,"OK","EXECUTE","1",-1,"c1"]],"totalRows":1}})");
  if (request.method == "GET" && path.find("/cursors/") != std::string::npos) {
    return HostileScript::answer(200, R"({"data":{"rows":[[1]],"totalRows":1,"schema":{"columns":)"
                                      R"([{"name":"a","dataType":{"type":"LONG"}}]}}})");
  }
  return HostileScript::answer(404, R"({"error":"no such resource"})");
}

HostileServer::HostileServer(Director director) : director_(std::move(director)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    // No accept thread exists after a failed setup, which is why the destructor tests joinable().
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HostileServer::~HostileServer() {
  stopping_ = true;
  stop_cv_.notify_all();
  // Joined first, so that no new descriptor or worker can be added while the lists below are
  // walked.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes workers blocked in send or poll. The lock is released before the joins, since a worker
    // may need it to finish.
    for (int fd : client_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto &t : workers_) t.join();
  // Closed only after the joins, so a descriptor number cannot be reused while a worker still
  // holds it.
  for (int fd : client_fds_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::vector<std::string> HostileServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> HostileServer::header_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return header_blocks_;
}

std::size_t HostileServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_fds_.size();
}

std::size_t HostileServer::closed_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// Returns true when the full time has passed and false when the server is stopping. The mutex is
// released during the wait, so other workers can go on recording.
bool HostileServer::wait_or_stop(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return stopping_.load(); });
}

void HostileServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stopping_ even if nobody connects.
    if (poll(&p, 1, 100) != 1) continue;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileServer::serve(int fd) {
  std::string buffer;
  char chunk[65536];
  while (!stopping_) {
    // One request: the header block, then as many body bytes as it announces.
    size_t header_end = std::string::npos;
    size_t need = 0;
    bool have_request = false;
    while (!stopping_ && buffer.size() < kMaxRequestBytes) {
      header_end = buffer.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        // For "POST /a HTTP/1.1", "Content-Length: 2" and body "{}", header_end is 35, so need is
        // 35 + 4 + 2 = 41 bytes. The substring keeps the last header's CRLF.
        need = header_end + 4 + content_length(buffer.substr(0, header_end + 2));
        if (buffer.size() >= need) {
          have_request = true;
          break;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closed_;  // the client closed (or reset) the connection
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    // Reached on stopping or when the buffer hits the size limit; the descriptor stays open until
    // the destructor.
    if (!have_request) return;
    HostileRequest request;
    const std::string head = buffer.substr(0, header_end + 2);
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.headers = head.substr(line_end + 2);
    request.body = buffer.substr(header_end + 4, need - header_end - 4);
    // Bytes beyond this request stay in the buffer and begin the next one on the same connection.
    buffer.erase(0, need);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request.method + " " + request.target);
      header_blocks_.push_back(request.headers);
    }
    // Called without the mutex and on the worker's thread, so calls for different connections can
    // overlap.
    HostileScript script = director_(request);
    if (script.steps.empty()) script = normal_answer(request);
    if (!run(fd, script)) return;
  }
}

// Returns true if the connection may carry another request, false if serving must end: a failed
// send, a stop or a close step.
bool HostileServer::run(int fd, const HostileScript &script) {
  auto send_all = [fd](const char *data, size_t size) {
    while (size > 0) {
      // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
      // client into an error return instead of a SIGPIPE.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  };
  for (const HostileScript::Step &step : script.steps) {
    if (stopping_) return false;
    switch (step.kind) {
      case HostileScript::Step::kSend:
        if (!send_all(step.bytes.data(), step.bytes.size())) return false;
        break;
      case HostileScript::Step::kRepeat:
        for (long i = 0; i < step.count && !stopping_; ++i) {
          if (!send_all(step.bytes.data(), step.bytes.size())) return false;
        }
        break;
      case HostileScript::Step::kTrickle:
        for (char c : step.bytes) {
          // The pause follows every byte, the last included: 5 bytes at 100 ms take about 500 ms.
          if (!send_all(&c, 1) || !wait_or_stop(step.interval_ms)) return false;
        }
        break;
      case HostileScript::Step::kHold:
        if (!wait_or_stop(step.hold_ms)) return false;
        break;
      case HostileScript::Step::kClose:
        // Only shut down here; the descriptor remains in client_fds_, and the destructor closes it
        // once.
        shutdown(fd, SHUT_RDWR);
        return false;
    }
  }
  return true;
}

}  // namespace ztest
