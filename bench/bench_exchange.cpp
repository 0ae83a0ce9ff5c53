// What one HTTP exchange costs on loopback, against what a plain TCP round trip costs on the same
// machine, and where the difference goes. Medians of many exchanges, all in one run:
//
//   tcp       a 100-byte ping answered by a 200-byte pong (one thread per side, blocking I/O)
//   raw       libcurl against a minimal HTTP server (one thread, blocking I/O, one write per
//             answer): libcurl's own cost on top of the round trip
//   driver    the driver's transport (HttpTransport) against the same server: the driver's cost
//   split     the same, the server writing each answer's head and body in two writes
//   httplib   the driver's transport against cpp-httplib as kyvo-local configured it before its
//             own HTTP layer (thread pool, keep-alive, TCP_NODELAY): that library's cost
//   service   the driver's transport against a running kyvo-local (GET of an unknown resource,
//             answered 404 without touching a session): the service's cost
//
//   zbench-exchange REPS [KYVO_PORT]
#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connection/http_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double time_us(const std::function<void()> &fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

int listen_loopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  *port = ntohs(a.sin_port);
  return fd;
}

void nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Answers every request on every connection with the same small JSON body, one write each.
class MinimalHttpServer {
 public:
  // split: the head and the body in two writes, as cpp-httplib writes them.
  explicit MinimalHttpServer(bool split = false) : split_(split) {
    fd_ = listen_loopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~MinimalHttpServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void run() {
    const std::string body = "{\"data\":{\"rows\":[[1]],\"totalRows\":1}}";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      nodelay(c);
      std::string in;
      char buf[8192];
      for (;;) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = in.find("\r\n\r\n")) != std::string::npos) {
          size_t length = 0;
          const size_t at = in.find("Content-Length: ");
          if (at != std::string::npos && at < end)
            length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
          if (in.size() < end + 4 + length) break;
          in.erase(0, end + 4 + length);
          if (split_) {
            const size_t head = answer.size() - body.size();
            int on = 1, off = 0;
            if (getenv("ZBENCH_CORK")) setsockopt(c, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
            if (send(c, answer.data(), head, MSG_NOSIGNAL) < 0 ||
                send(c, answer.data() + head, body.size(), MSG_NOSIGNAL) < 0)
              break;
            if (getenv("ZBENCH_CORK")) setsockopt(c, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
          } else if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
            break;
          }
        }
      }
      close(c);
    }
  }
  bool split_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double tcp_round_trip(int reps) {
  int port = 0;
  int lfd = listen_loopback(&port);
  std::thread server([lfd] {
    int c = accept(lfd, nullptr, nullptr);
    nodelay(c);
    char buf[256];
    const std::string pong(200, 'p');
    while (recv(c, buf, 100, MSG_WAITALL) == 100) send(c, pong.data(), pong.size(), MSG_NOSIGNAL);
    close(c);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) std::exit(1);
  nodelay(fd);
  const std::string ping(100, 'q');
  char buf[256];
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    t.push_back(time_us([&] {
      send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
      recv(fd, buf, 200, MSG_WAITALL);
    }));
  }
  close(fd);
  server.join();
  close(lfd);
  return median_us(t);
}

size_t discard(char *, size_t size, size_t count, void *) {
  return size * count;
}

double raw_libcurl(int port, int reps) {
  CURL *h = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  std::vector<double> t;
  for (int i = 0; i < reps + 10; ++i) {
    const double us = time_us([&] { curl_easy_perform(h); });
    if (i >= 10) t.push_back(us);  // the first ones connect
  }
  curl_easy_cleanup(h);
  return median_us(t);
}

double through_transport(int port, int reps, const std::string &path) {
  zodbc::HttpTransport transport;
  zodbc::TransportSettings settings;
  settings.use_ssl = false;
  if (transport.init_curl(settings) != 0) std::exit(1);
  transport.set_bearer_token("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::vector<double> t;
  for (int i = 0; i < reps + 10; ++i) {
    zodbc::HTTPRequestResponse exchange;
    zodbc::ODBCErrorContext errors;
    const double us =
        time_us([&] { transport.do_http(url, zodbc::HTTP_GET, exchange, errors, 1); });
    if (i >= 10) t.push_back(us);
  }
  return median_us(t);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zbench-exchange REPS [KYVO_PORT]\n");
    return 2;
  }
  const int reps = std::atoi(argv[1]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("%-8s %10s\n", "what", "median us");
  std::printf("%-8s %10.1f\n", "tcp", tcp_round_trip(reps));
  {
    MinimalHttpServer server;
    std::printf("%-8s %10.1f\n", "raw", raw_libcurl(server.port(), reps));
    std::printf("%-8s %10.1f\n", "driver", through_transport(server.port(), reps, "/x"));
  }
  {
    MinimalHttpServer server(true);
    std::printf("%-8s %10.1f\n", "split", through_transport(server.port(), reps, "/x"));
  }
  {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(30);
    server.set_tcp_nodelay(true);
    server.Get("/x", [](const httplib::Request &, httplib::Response &res) {
      res.set_content("{\"data\":{\"rows\":[[1]],\"totalRows\":1}}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("%-8s %10.1f\n", "httplib", through_transport(port, reps, "/x"));
    server.stop();
    t.join();
  }
  if (argc > 2) {
    std::printf("%-8s %10.1f\n", "service",
                through_transport(std::atoi(argv[2]), reps, "/api/connect/v1/none"));
  }
  return 0;
}
