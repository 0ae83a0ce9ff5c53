// A server that costs almost nothing: it stands in front of kyvo-local, passes each request it
// has not seen before on to it and keeps the answer in memory, and answers every later request
// of the same method, target and body from memory with one write. A run made once through it
// records the answers; runs after that measure the client alone (the driver, or libcurl plus
// the page reader), with the service's own work taken out.
//
//   zbench-replay UPSTREAM_PORT     prints "zbench-replay listening on 127.0.0.1:PORT", then
//                                   serves until SIGTERM; on exit it prints how many answers
//                                   it recorded and replayed
//
// Releases (DELETE of a cursor, a prepared statement, a token or a session) are answered here
// and never passed on, so that the session, prepared statements and cursors of the recording
// run, whose ids the recorded answers carry, stay alive for the requests that later runs add
// (other page sizes of the same cursor, for instance).
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Answer {
  std::string head;  // status line and headers
  std::string body;
};

std::shared_ptr<const Answer> make_answer(int status, const std::string &type, std::string body) {
  auto a = std::make_shared<Answer>();
  a->head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  a->body = std::move(body);
  return a;
}

struct Request {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { close(fd_); }

  // One request; false at the end of the connection or on a malformed request.
  bool read_request(Request &r) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return false;
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    r.headers.clear();
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      r.headers[name] = line.substr(v);
    }
    const auto cl = r.headers.find("content-length");
    const std::size_t length =
        cl == r.headers.end() ? 0 : std::strtoull(cl->second.c_str(), nullptr, 10);
    while (buffer_.size() < length) {
      if (!fill()) return false;
    }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return true;
  }

  bool write_answer(const Answer &a) {
    iovec parts[2] = {{const_cast<char *>(a.head.data()), a.head.size()},
                      {const_cast<char *>(a.body.data()), a.body.size()}};
    std::size_t left = a.head.size() + a.body.size();
    int first = 0;
    while (left > 0) {
      const ssize_t n = writev(fd_, parts + first, 2 - first);
      if (n <= 0) return false;
      left -= static_cast<std::size_t>(n);
      std::size_t done = static_cast<std::size_t>(n);
      while (first < 2 && done >= parts[first].iov_len) done -= parts[first++].iov_len;
      if (first < 2) {
        parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + done;
        parts[first].iov_len -= done;
      }
    }
    return true;
  }

 private:
  bool fill() {
    char chunk[65536];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

class Recorder {
 public:
  explicit Recorder(int upstream_port) : upstream_port_(upstream_port) {}

  std::shared_ptr<const Answer> answer(const Request &req) {
    if (req.method == "DELETE") {
      static const auto logout = make_answer(200, "application/json", "{}");
      return logout;
    }
    const std::string key = req.method + ' ' + req.target + '\n' + req.body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = answers_.find(key);
      if (it != answers_.end()) {
        ++replayed_;
        return it->second;
      }
    }
    auto a = forward(req);
    ++recorded_;
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.emplace(key, a);
    return a;
  }

  void report() const {
    std::fprintf(stderr, "zbench-replay: %d answers recorded, %d replayed\n", recorded_.load(),
                 replayed_.load());
  }

 private:
  std::shared_ptr<const Answer> forward(const Request &req) {
    httplib::Client upstream("127.0.0.1", upstream_port_);
    upstream.set_read_timeout(1200, 0);
    httplib::Headers headers;
    for (const char *name : {"authorization", "accept", "accept-charset"}) {
      auto it = req.headers.find(name);
      if (it != req.headers.end()) headers.emplace(name, it->second);
    }
    auto type_it = req.headers.find("content-type");
    const std::string type = type_it == req.headers.end() ? "application/json" : type_it->second;
    auto send = [&]() -> httplib::Result {
      if (req.method == "GET") return upstream.Get(req.target.c_str(), headers);
      if (req.method == "DELETE")
        return upstream.Delete(req.target.c_str(), headers, req.body, type.c_str());
      if (req.method == "PUT")
        return upstream.Put(req.target.c_str(), headers, req.body, type.c_str());
      return upstream.Post(req.target.c_str(), headers, req.body, type.c_str());
    };
    const httplib::Result r = send();
    if (!r) return make_answer(502, "text/plain", "zbench-replay: the service did not answer");
    std::string content_type = r->get_header_value("Content-Type");
    if (content_type.empty()) content_type = "application/json";
    return make_answer(r->status, content_type, std::move(r->body));
  }

  const int upstream_port_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Answer>> answers_;
  std::atomic<int> recorded_{0};
  std::atomic<int> replayed_{0};
};

std::atomic<bool> g_stop{false};
int g_listener = -1;

void on_signal(int) {
  g_stop = true;
  shutdown(g_listener, SHUT_RDWR);
}

void serve(int fd, Recorder &recorder) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Connection conn(fd);
  Request req;
  while (!g_stop && conn.read_request(req)) {
    if (!conn.write_answer(*recorder.answer(req))) break;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zbench-replay UPSTREAM_PORT\n");
    return 2;
  }
  Recorder recorder(std::atoi(argv[1]));
  g_listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (g_listener < 0 || bind(g_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(g_listener, 64) != 0 ||
      getsockname(g_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    std::fprintf(stderr, "zbench-replay: cannot listen\n");
    return 1;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("zbench-replay listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  while (!g_stop) {
    const int fd = accept(g_listener, nullptr, nullptr);
    if (fd < 0) break;
    std::thread(serve, fd, std::ref(recorder)).detach();
  }
  recorder.report();
  return 0;
}
