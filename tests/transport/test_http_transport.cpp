// The HTTP transport over real HTTP(S) on 127.0.0.1: each test starts a cpp-httplib server in a
// background thread with the handlers it needs (status sequences, delays, headers, redirects)
// and drives HttpTransport against it. CTest runs every test in its own process, so the tests
// that open the log file meet a fresh Logger.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection/http_transport.h"
#include "connection/secret_mask.h"
#include "connection/transport_failures.h"
#include "diag/errors.h"
#include "driver/log.h"

using namespace zodbc;
using std::chrono::steady_clock;

namespace {

// Built from pointer and size, so a body with zero bytes in it is compared in full.
std::string text(const LargeText &body) {
  return std::string(body.data(), body.size());
}

double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Reads from byte `from` to the end, which lets LogCapture skip what was logged before it. A file
// that cannot be opened gives an empty string.
std::string read_file(const std::string &path, std::streamoff from = 0) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(from);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch directory removed with the object.
class TempDir {
 public:
  // When mkdtemp fails, path_ stays empty and the destructor runs no command. Callers that depend
  // on the directory can test for that, as TransportTls does.
  TempDir() {
    char tmpl[] = "/tmp/zodbc-transport-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A port on 127.0.0.1 that nobody listens on (bound and released at once).
int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port, and getsockname then writes the pick back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // The socket was bound but never listened, so once it is closed a connection to this port is
  // refused. Nothing reserves the number afterwards, so it is meant for use straight away.
  close(fd);
  return ntohs(addr.sin_port);
}

// A TCP port that completes the handshake (the kernel does) but never says a word.
class SilentListener {
 public:
  // There is no accept() here: connections wait in the kernel's queue of 8, established but
  // unanswered. If a step fails, port_ stays -1, which the test checks before it connects.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        listen(fd_, 8) == 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  SilentListener(const SilentListener &) = delete;
  SilentListener &operator=(const SilentListener &) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Answers one connection with a fixed byte stream, for responses no ordinary server writes
// (interim 1xx answers, odd spacing). Bounded: gives up after a few seconds without a client.
class RawServer {
 public:
  // The thread starts only once the socket listens, so a client may connect as soon as the
  // constructor returns. If a step fails, there is no thread and port_ stays -1.
  explicit RawServer(std::string response) : response_(std::move(response)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        listen(fd_, 1) == 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
      thread_ = std::thread([this] { serve(); });
    }
  }
  // Joins before closing, because serve() still uses fd_. The wait ends by itself: serve() gives
  // up after 5 seconds without a client and after 5 seconds without further request bytes.
  ~RawServer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  RawServer(const RawServer &) = delete;
  RawServer &operator=(const RawServer &) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the request headers before answering. Closing a socket
    // with unread input can reset the connection and cost the client the answer. A request body is
    // not waited for, so this server suits GET.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client, POLLIN, 0};
      if (poll(&c, 1, 5000) != 1) break;
      ssize_t n = recv(client, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // MSG_NOSIGNAL turns a client that has already gone into an error return; a SIGPIPE would end
    // the whole test process.
    if (send(client, response_.data(), response_.size(), MSG_NOSIGNAL) < 0) perror("send");
    shutdown(client, SHUT_WR);
    close(client);
  }

  std::string response_;
  int fd_ = -1;
  int port_ = -1;
  std::thread thread_;
};

// A copy of what a handler received, kept after httplib's own request object is gone. header()
// returns an empty string both for an absent header and for an empty one, so tests use has() where
// the difference matters; of repeated headers it returns one value.
struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string &name) const {
    auto it = headers.find(name);  // httplib compares names ignoring case
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string &name) const { return headers.find(name) != headers.end(); }
};

// A real HTTP server on 127.0.0.1 in a background thread. Register handlers, then start().
class LocalServer {
 public:
  explicit LocalServer(std::unique_ptr<httplib::Server> server = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {
    // An idle kept-alive connection is given up after one second, which limits how long stop()
    // waits for a worker that still expects another request on it.
    server_->set_keep_alive_timeout(1);
    server_->set_keep_alive_max_count(100);  // the default 5 would close shared connections
  }
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer &) = delete;
  LocalServer &operator=(const LocalServer &) = delete;

  using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
  // Handlers that record every request they see before answering.
  void on(const std::string &method, const std::string &pattern, Handler handler) {
    // The handler is captured by value because the registered function outlives this call. The
    // request is recorded before the handler runs, so it counts in seen() even while its answer is
    // still held back.
    auto wrapped = [this, handler](const httplib::Request &req, httplib::Response &res) {
      {
        // The lock ends before the handler is called. A handler may call hold(), which takes the
        // same mutex, and locking it twice in one thread would hang.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(SeenRequest{req.method, req.path, req.headers, req.body});
      }
      handler(req, res);
    };
    // Only these three methods are known; with any other name nothing is registered.
    if (method == "GET") server_->Get(pattern, wrapped);
    if (method == "POST") server_->Post(pattern, wrapped);
    if (method == "DELETE") server_->Delete(pattern, wrapped);
  }
  void on_any(const std::string &pattern, Handler handler) {
    for (const char *m : {"GET", "POST", "DELETE"}) on(m, pattern, handler);
  }
  // Answers every request with the next status of the list (the last one repeats).
  void on_statuses(const std::string &method, const std::string &pattern,
                   std::vector<int> statuses) {
    // The counter sits behind a shared_ptr because the lambda is copied when it is stored, and
    // every copy must count the same requests. It is atomic since httplib may run handlers on
    // several threads.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    on(method, pattern, [statuses, next](const httplib::Request &, httplib::Response &res) {
      size_t n = (*next)++;
      // With {503, 200} request 0 gets 503, request 1 gets 200, and request 2 is clamped to index
      // 1 and gets 200 again. The list must not be empty, because size() - 1 would then wrap
      // around.
      res.status = statuses[std::min(n, statuses.size() - 1)];
      // The body numbers the answers from 1, so a test can tell which attempt's body ended up in
      // the exchange.
      res.set_content("{\"answer\":" + std::to_string(n + 1) + "}", "application/json");
    });
  }

  // Binding comes first and on this thread, so port() and url() are valid when start() returns.
  // Tests that put the port into a URL or an expected record therefore do so after this call.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The socket listens from here on; connections queue until the thread accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it (bounded).
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(server_->is_running());
  }
  // The flag is set and announced before the server is stopped: joining the thread waits for
  // running handlers, and one inside hold() would otherwise sleep out its full time. A second call
  // finds nothing to join, so the destructor may follow an explicit stop().
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  // Keeps a handler busy for up to the given time; returns early when the server stops.
  void hold(std::chrono::milliseconds duration) {
    // The wait releases the mutex, so other requests are still recorded while this handler is
    // held. The predicate covers a stop that came before the wait began, and spurious wake-ups.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, duration, [this] { return stopping_; });
  }

  int port() const { return port_; }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, so a test can walk through it while handlers are still
  // adding requests.
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
};

using Records = std::vector<std::pair<std::string, std::string>>;

// (SQLSTATE, message without the common prefix) of every record.
// The texts with "{place}" standing for the server's "127.0.0.1:PORT".
Records placed(Records expected, int port) {
  // Expected records are written in static tables before a port exists, so the address is filled
  // in here.
  const std::string place = "127.0.0.1:" + std::to_string(port);
  for (auto &record : expected) {
    const size_t at = record.second.find("{place}");
    // 7 is the length of "{place}". Only the first occurrence in a record is replaced.
    if (at != std::string::npos) record.second.replace(at, 7, place);
  }
  return expected;
}

// Flattens the error context into pairs that compare with one EXPECT_EQ, so a test checks number,
// order, state and wording of the records together. The common prefix is removed only where a
// message starts with it; a message without it is kept as it is.
Records records(const ODBCErrorContext &errors) {
  Records out;
  const std::string prefix = kMessagePrefix;
  for (int i = 0; i < errors.count_errors(); ++i) {
    std::string text = errors.get_error_detail(i);
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    out.emplace_back(errors.get_error_sqlstate(i), text);
  }
  return out;
}

// Records without libcurl's detailed text, whose wording depends on the libcurl build.
Records without_details(const Records &all) {
  Records out;
  for (const auto &r : all) {
    // rfind with position 0 can match only at the start, so it works as "starts with".
    if (r.second.rfind("libcurl detailed error message:  ", 0) != 0) out.push_back(r);
  }
  return out;
}

// No SSL version is set: with use_ssl false an empty version is accepted, which the
// EmptySslVersionWithoutSsl case checks.
TransportSettings plain_settings() {
  TransportSettings s;
  s.use_ssl = false;
  s.ssl_verify_server = true;
  return s;
}

// The log file at TRACE level; text() is what was written since construction.
class LogCapture {
 public:
  // The first capture in a process opens the log file; later ones find it open and only note its
  // present end. Create the capture before the calls whose lines are wanted, since text() starts
  // at that offset.
  LogCapture() {
    Logger &logger = Logger::singleton();
    if (!logger.is_file_open()) {
      static TempDir dir;  // outlives every test of the process
      logger.set_logfile_path(dir.path() + "/zodbc.log");
      logger.set_log_level(LL_TRACE);
      logger.finish_init();
    }
    // Set again because the file may have been opened elsewhere with another level. Flushing after
    // every write matters because text() reads the file through a separate stream and would miss
    // buffered lines.
    logger.set_log_level(LL_TRACE);
    logger.set_flush_after_writes(true);
    path_ = logger.get_logfile_path();
    offset_ = static_cast<std::streamoff>(read_file(path_).size());
  }
  bool ok() const { return Logger::singleton().is_file_open(); }
  std::string text() const { return read_file(path_, offset_); }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
};

// The server is declared first so that it outlives the transport: the transport's keep-alive
// connection closes before the server stops.
class TransportTest : public ::testing::Test {
 protected:
  // Each test starts with a handle for plain HTTP without a proxy. A test that needs other
  // settings calls init_curl again.
  void SetUp() override { ASSERT_EQ(transport.init_curl(plain_settings()), 0); }

  // The exchange and the error context are members and keep their contents between calls, so a
  // test that loops has to clear both. The default of one attempt means a failing status brings no
  // retry pause.
  SQLRETURN run(const std::string &url, HTTPMethod method, int max_attempts = 1) {
    return transport.do_http(url, method, exchange, errors, max_attempts);
  }

  LocalServer server;
  HttpTransport transport;
  ODBCErrorContext errors;
  HTTPRequestResponse exchange;
};

// ---- The exchange ----

TEST(TransportExchange, ClearKeepsRequestSettingsAndTimeoutIsStrict) {
  HTTPRequestResponse ex;
  EXPECT_EQ(ex.status_code, -1);
  EXPECT_EQ(ex.timeout, 0u);
  EXPECT_FALSE(ex.timed_out);
  EXPECT_EQ(ex.progress_callback, nullptr);

  int context = 0;
  ex.request_body = "{}";
  ex.timeout = 10;
  // Pretends that the operation began 4 seconds ago, so the time-out arithmetic can be checked
  // without waiting.
  ex.start_time = time(nullptr) - 4;
  ex.progress_callback = [](HTTPRequestResponse &) { return false; };
  ex.progress_context = &context;
  ex.status_code = 503;
  ex.response_data.push_back('x');  // an answer left from before
  ex.response_headers = "HTTP/1.1 503\r\n";
  ex.response_header_mmap.emplace("A", "b");
  ex.timed_out = true;
  ex.num_connects = 1;

  ex.clear(false);  // between attempts: the body stays
  EXPECT_EQ(ex.request_body, "{}");
  EXPECT_EQ(ex.status_code, -1);
  EXPECT_TRUE(ex.response_data.empty());
  EXPECT_TRUE(ex.response_headers.empty());
  EXPECT_TRUE(ex.response_header_mmap.empty());
  EXPECT_FALSE(ex.timed_out);
  EXPECT_EQ(ex.num_connects, 0);
  EXPECT_EQ(ex.timeout, 10u);
  EXPECT_NE(ex.progress_callback, nullptr);
  EXPECT_EQ(ex.progress_context, &context);

  // Elapsed 4 (or 5 if a second ticks over): 4 + 5 is not above 10, 4 + 7 is.
  EXPECT_FALSE(ex.operation_timed_out(5));
  EXPECT_TRUE(ex.operation_timed_out(7));
  // A time-out of 0 means no limit, however long the extra delay is.
  ex.timeout = 0;
  EXPECT_FALSE(ex.operation_timed_out(1000000));

  ex.clear(true);
  EXPECT_TRUE(ex.request_body.empty());
}

// ---- What is sent ----

struct HeaderCase {
  const char *name;
  HTTPMethod method;
  // An empty token means that no Authorization header may be sent, not one with an empty value.
  const char *token;
  const char *body;
};
// GoogleTest finds this overload through the argument's type and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const HeaderCase &c, std::ostream *os) {
  *os << c.name;
}

class TransportRequestHeaders : public TransportTest,
                                public ::testing::WithParamInterface<HeaderCase> {};

// Sends one request per case and checks the headers as the server saw them. Content-Type belongs
// to POST alone, even when its body is empty, so GET and DELETE are checked for having neither it
// nor a body.
TEST_P(TransportRequestHeaders, SendsTheServiceHeaders) {
  const HeaderCase &c = GetParam();
  server.on_any("/r", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  transport.set_bearer_token(c.token);
  exchange.request_body = c.body;

  ASSERT_EQ(run(server.url("/r"), c.method), SQL_SUCCESS)
      << ::testing::PrintToString(records(errors));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  const SeenRequest &r = seen[0];
  // Indexed by the enum value, so the order of names here has to match the order GET, POST, DELETE
  // in HTTPMethod.
  const char *methods[] = {"GET", "POST", "DELETE"};
  EXPECT_EQ(r.method, methods[c.method]);
  EXPECT_EQ(r.header("User-Agent"), "ZorvelODBC/2.1.5-RELEASE");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Accept-Charset"), "utf-8");
  if (*c.token != '\0') {
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + c.token);
  } else {
    EXPECT_FALSE(r.has("Authorization"));
  }
  if (c.method == HTTP_POST) {
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, c.body);
  } else {
    EXPECT_FALSE(r.has("Content-Type"));
    EXPECT_TRUE(r.body.empty());
  }
  // libcurl can add "Expect: 100-continue" to a POST by itself and then wait for an interim answer
  // before it sends the body.
  EXPECT_FALSE(r.has("Expect"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportRequestHeaders,
    ::testing::Values(HeaderCase{"GetWithoutToken", HTTP_GET, "", ""},
                      HeaderCase{"GetWithToken", HTTP_GET, "tok-1", ""},
                      HeaderCase{"PostWithToken", HTTP_POST, "tok-2",
                                 "{\"command\":\"SELECT 1;\"}"},
                      HeaderCase{"PostEmptyBodyWithoutToken", HTTP_POST, "", ""},
                      HeaderCase{"DeleteWithToken", HTTP_DELETE, "tok-3", ""}),
    [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

// All requests share one libcurl handle, whose options persist from one transfer to the next. The
// sequence puts GET after DELETE and after a POST with a body, and DELETE after GET, so a method
// or body left set by the previous step would show in what the server recorded.
TEST_F(TransportTest, MethodsDoNotLeakIntoLaterRequestsAndTheConnectionIsReused) {
  server.on_any("/r", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  struct Step {
    HTTPMethod method;
    const char *body;
  } steps[] = {{HTTP_DELETE, ""}, {HTTP_GET, ""},    {HTTP_POST, "{\"a\":1}"},
               {HTTP_GET, ""},    {HTTP_DELETE, ""}, {HTTP_POST, ""}};
  int64_t connects = 0;
  for (const Step &s : steps) {
    // Clears the body too; with clear(false) the POST's body would still be in the exchange for
    // the GET that follows.
    exchange.clear(true);
    exchange.request_body = s.body;
    ASSERT_EQ(run(server.url("/r"), s.method), SQL_SUCCESS);
    // num_connects counts the new connections of one request, so it is added up: 1 for the first
    // request and 0 for the five that reuse its connection.
    connects += exchange.num_connects;
  }
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 6u);
  std::vector<std::string> methods;
  for (const auto &r : seen) methods.push_back(r.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"DELETE", "GET", "POST", "GET", "DELETE", "POST"}));
  EXPECT_TRUE(seen[1].body.empty());
  EXPECT_TRUE(seen[3].body.empty());
  EXPECT_EQ(seen[2].body, "{\"a\":1}");
  // One handle, one kept-alive connection for all six requests.
  EXPECT_EQ(connects, 1);
}

TEST_F(TransportTest, LargeBodiesTravelWhole) {
  std::string big_request(3 * 1024 * 1024, 'q');
  std::string big_response;
  // Each row carries its own number, so a lost, doubled or misplaced block changes the text and
  // not only its length. The loop stops at the first size of at least 5 MiB.
  for (int i = 0; big_response.size() < 5 * 1024 * 1024; ++i) {
    big_response += "[" + std::to_string(i) + ",\"row\"],";
  }
  server.on("POST", "/up", [](const httplib::Request &req, httplib::Response &res) {
    res.set_content("{\"got\":" + std::to_string(req.body.size()) + "}", "application/json");
  });
  server.on("GET", "/down", [&](const httplib::Request &, httplib::Response &res) {
    res.set_content(big_response, "application/json");
  });
  server.on("GET", "/chunked", [&](const httplib::Request &, httplib::Response &res) {
    // The second way to deliver the same body: chunked transfer announces no total length, so the
    // transport cannot know the size in advance. httplib calls the provider repeatedly with the
    // offset reached so far.
    res.set_chunked_content_provider(
        "application/json", [&](size_t offset, httplib::DataSink &sink) {
          if (offset < big_response.size()) {
            // Pieces of 100000 bytes, the last one shorter. At offset == size the provider calls
            // done(), which ends the chunked body.
            size_t n = std::min<size_t>(100000, big_response.size() - offset);
            sink.write(big_response.data() + offset, n);
          } else {
            sink.done();
          }
          return true;
        });
  });
  server.start();

  exchange.request_body = big_request;
  ASSERT_EQ(run(server.url("/up"), HTTP_POST), SQL_SUCCESS);
  EXPECT_EQ(text(exchange.response_data), "{\"got\":" + std::to_string(big_request.size()) + "}");
  // At 3 MiB the body is large enough for libcurl to add an Expect header of its own accord, which
  // makes this check stricter than the one with small bodies.
  EXPECT_FALSE(server.seen().at(0).has("Expect"));

  for (const char *path : {"/down", "/chunked"}) {
    exchange.clear(true);
    ASSERT_EQ(run(server.url(path), HTTP_GET), SQL_SUCCESS) << path;
    EXPECT_EQ(exchange.response_data.size(), big_response.size()) << path;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 5 MiB.
    EXPECT_TRUE(text(exchange.response_data) == big_response) << path;
    EXPECT_EQ(exchange.content_type, "application/json") << path;
  }
}

// ---- Statuses without pauses ----

struct StatusCase {
  const char *name;
  std::vector<int> statuses;
  // An upper limit only. The 404 and 401 cases allow 5 attempts and still expect one request,
  // because these statuses are not retried.
  int max_attempts;
  SQLRETURN rc;
  Records expected;
  size_t requests;
};
void PrintTo(const StatusCase &c, std::ostream *os) {
  *os << c.name;
}

class TransportStatus : public TransportTest, public ::testing::WithParamInterface<StatusCase> {};

// Checks the return code, the records, the number of requests and the answer left in the exchange
// for one list of statuses. Since the server numbers its answers, a body of {"answer":1} after one
// request shows that the last answer was kept.
TEST_P(TransportStatus, OutcomeAndRecords) {
  const StatusCase &c = GetParam();
  server.on_statuses("GET", "/s", c.statuses);
  server.start();
  auto start = steady_clock::now();
  EXPECT_EQ(run(server.url("/s"), HTTP_GET, c.max_attempts), c.rc);
  EXPECT_EQ(records(errors), placed(c.expected, server.port()));
  EXPECT_EQ(server.seen().size(), c.requests);
  EXPECT_EQ(exchange.status_code, c.statuses.back());
  EXPECT_EQ(text(exchange.response_data), "{\"answer\":" + std::to_string(c.requests) + "}");
  // The first retry pause lasts 5 seconds, so anything under 3 proves that none took place.
  EXPECT_LT(seconds_since(start), 3.0);  // nothing here may pause
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportStatus,
    ::testing::Values(
        StatusCase{"Ok", {200}, 5, SQL_SUCCESS, {}, 1},
        StatusCase{"CreatedIsSuccess", {201}, 1, SQL_SUCCESS, {}, 1},
        StatusCase{"MultiStatusIsSuccess", {207}, 1, SQL_SUCCESS, {}, 1},
        StatusCase{
            "NotFoundIsNotRetried",
            {404},
            5,
            SQL_ERROR,
            {{"08S01",
              "The service at {place} refused the request: HTTP 404 \"Not Found\" (it gave no "
              "reason)"},
             {"08S01", "HTTP response contained a non-2xx status value of 404 (attempt 1)."}},
            1},
        StatusCase{
            "UnauthorizedIsNotRetried",
            {401},
            5,
            SQL_ERROR,
            {{"08S01",
              "The service at {place} refused the request: HTTP 401 \"Unauthorized\" (it gave no "
              "reason)"},
             {"08S01", "HTTP response contained a non-2xx status value of 401 (attempt 1)."}},
            1},
        StatusCase{
            "ServerErrorOnTheLastAttempt",
            {503},
            1,
            SQL_ERROR,
            {{"08S01",
              "The service at {place} refused the request: HTTP 503 \"Service Unavailable\" (it "
              "gave no reason)"},
             {"08S01", "HTTP response contained a non-2xx status value of 503 (attempt 1)."}},
            1}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

// The first record of a refused request carries the status's name and the service's own words,
// as far as they are a message and not a page of HTML; a known secret in them stays masked.
TEST_F(TransportTest, ARefusalShowsTheServicesReasonFirst) {
  // The long HTML page is not quoted. CR and LF each become a space, so "bad\r\nX-Injected" turns
  // into "bad" and two spaces. A reason of 2000 characters is cut to 500 followed by "...". Status
  // 418 is shown without a name, and JSON without a known message member counts as giving no
  // reason.
  struct Case {
    int status;
    const char *content_type;
    std::string body;
    std::string expected;  // after "refused the request: HTTP "
  } cases[] = {
      {429, "application/json", R"({"exceptionMessage":"too many sessions for user alice"})",
       "429 \"Too Many Requests\": too many sessions for user alice"},
      {500, "text/plain", "database is locked\n",
       "500 \"Internal Server Error\": database is locked"},
      {413, "application/json", R"({"error":"request body over 65536 bytes"})",
       "413 \"Content Too Large\": request body over 65536 bytes"},
      {502, "text/html", "<html><body>" + std::string(400, 'x') + "</body></html>",
       "502 \"Bad Gateway\" (it gave no reason)"},
      {400, "application/json", R"({"exceptionMessage":"bad\r\nX-Injected: 1"})",
       "400 \"Bad Request\": bad  X-Injected: 1"},
      {403, "application/json", R"({"exceptionMessage":"token tok-reason-9 is not yours"})",
       "403 \"Forbidden\": token ******** is not yours"},
      {400, "application/json", R"({"exceptionMessage":")" + std::string(2000, 'y') + "\"}",
       "400 \"Bad Request\": " + std::string(500, 'y') + "..."},
      {418, "application/json", R"({"other":1})", "418 (it gave no reason)"},
  };
  auto next = std::make_shared<std::atomic<size_t>>(0);
  server.on("GET", "/refuse", [&](const httplib::Request &, httplib::Response &res) {
    // The case is chosen by counting requests, so each pass of the loop below must send exactly
    // one. A retry would shift every later case and finally index past the array.
    const Case &c = cases[(*next)++];
    res.status = c.status;
    res.set_content(c.body, c.content_type);
  });
  server.start();
  // Makes the token a known secret, so the 403 case can expect it masked inside the service's own
  // words.
  transport.set_bearer_token("tok-reason-9");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    // Records pile up in the context, so a fresh one is needed for the count of two to hold in
    // each pass.
    errors = ODBCErrorContext();
    exchange.clear(true);
    EXPECT_EQ(run(server.url("/refuse"), HTTP_GET, 1), SQL_ERROR);
    const Records r = records(errors);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (std::pair<std::string, std::string>(
                        "08S01", "The service at 127.0.0.1:" + std::to_string(server.port()) +
                                     " refused the request: HTTP " + c.expected)));
  }
}

// A second server stands at the redirect's target and answers anything with success. If the
// transport followed the Location header, the call would succeed and that server would have
// recorded a request; both are checked.
TEST_F(TransportTest, RedirectIsNotFollowed) {
  LocalServer elsewhere;
  elsewhere.on_any(".*", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("{\"stolen\":true}", "application/json");
  });
  elsewhere.start();
  server.on("GET", "/moved", [&](const httplib::Request &, httplib::Response &res) {
    res.status = 302;
    res.set_header("Location", elsewhere.url("/steal"));
  });
  server.start();
  transport.set_bearer_token("tok-redirect");

  // Three attempts are allowed, yet the records name only attempt 1: a redirect status is a final
  // refusal.
  EXPECT_EQ(run(server.url("/moved"), HTTP_GET, 3), SQL_ERROR);
  EXPECT_EQ(
      records(errors),
      placed({{"08S01",
               "The service at {place} refused the request: HTTP 302 \"Found\" (it gave no "
               "reason)"},
              {"08S01", "HTTP response contained a non-2xx status value of 302 (attempt 1)."}},
             server.port()));
  EXPECT_EQ(exchange.num_redirects, 0);
  // Not following the redirect does not hide it: the caller can still read where it pointed.
  EXPECT_EQ(find_header(exchange, "location"), std::vector<std::string>{elsewhere.url("/steal")});
  EXPECT_TRUE(elsewhere.seen().empty());
}

// ---- Response headers ----

TEST_F(TransportTest, ResponseHeadersAreParsedAndFoundIgnoringCase) {
  server.on("GET", "/h", [](const httplib::Request &, httplib::Response &res) {
    res.status = 201;
    res.set_header("Location", " /a/b ");  // goes out as "Location:  /a/b "
    res.headers.emplace("X-Multi", "one");
    res.headers.emplace("X-Multi", "two");
    res.set_header("Zorvel-Apigw-PreferredApiEntry", "https://hostB");
    // The value contains colons itself, so only the first colon of the line may separate name from
    // value.
    res.set_header("X-Colon", "a:b: c");
    res.set_content("{}", "application/json; charset=utf-8");
  });
  server.start();
  ASSERT_EQ(run(server.url("/h"), HTTP_GET), SQL_SUCCESS);

  EXPECT_EQ(exchange.status_code, 201);
  EXPECT_EQ(exchange.content_type, "application/json; charset=utf-8");
  // Stored as received, trimmed.
  auto loc = exchange.response_header_mmap.equal_range("Location");
  ASSERT_NE(loc.first, loc.second);
  EXPECT_EQ(loc.first->second, "/a/b");
  EXPECT_EQ(find_header(exchange, "X-Colon"), std::vector<std::string>{"a:b: c"});
  // Looked up ignoring case.
  for (const char *name : {"Location", "location", "LOCATION"}) {
    EXPECT_EQ(find_header(exchange, name), std::vector<std::string>{"/a/b"}) << name;
  }
  EXPECT_EQ(find_header(exchange, "zorvel-apigw-preferredapientry"),
            std::vector<std::string>{"https://hostB"});
  // A repeated header keeps all its values, in the order received.
  EXPECT_EQ(find_header(exchange, "x-multi"), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(find_header(exchange, "X-Absent").empty());
  // The status line and the blank line stay only in the raw text.
  for (const auto &entry : exchange.response_header_mmap) {
    EXPECT_EQ(entry.first.find("HTTP/"), std::string::npos) << entry.first;
    EXPECT_FALSE(entry.first.empty());
  }
  EXPECT_EQ(exchange.response_headers.rfind("HTTP/1.1 201", 0), 0u) << exchange.response_headers;
  // The raw text keeps both the second space after the colon and the trailing one, while the
  // parsed value above is trimmed to "/a/b".
  EXPECT_NE(exchange.response_headers.find("Location:  /a/b \r\n"), std::string::npos);
  EXPECT_EQ(exchange.response_headers.substr(exchange.response_headers.size() - 4), "\r\n\r\n");
}

TEST(TransportHeaders, InterimResponseHeadersAreNotTakenForTheFinalOnes) {
  // Two answers arrive on one connection, and each has a Location. The final status line has a
  // colon in its reason phrase, so a parser that takes every line with a colon for a header would
  // store "HTTP/1.1 200 OK" as a name.
  RawServer raw(
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\nLocation: /early\r\n\r\n"
      "HTTP/1.1 200 OK: fine\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Location:  /a/b \r\nConnection: close\r\n\r\n{}");
  HttpTransport transport;
  ASSERT_EQ(transport.init_curl(plain_settings()), 0);
  ODBCErrorContext errors;
  HTTPRequestResponse ex;
  ASSERT_EQ(transport.do_http(raw.url(), HTTP_GET, ex, errors, 1), SQL_SUCCESS)
      << ::testing::PrintToString(records(errors));
  EXPECT_EQ(ex.status_code, 200);
  EXPECT_EQ(text(ex.response_data), "{}");
  // Exactly one value: "/early" from the interim answer would show up here if its headers were
  // kept. Link, which only the interim answer has, checks the same from the other side.
  EXPECT_EQ(find_header(ex, "Location"), std::vector<std::string>{"/a/b"});
  EXPECT_TRUE(find_header(ex, "Link").empty());
  for (const auto &entry : ex.response_header_mmap) {
    EXPECT_EQ(entry.first.find("HTTP/"), std::string::npos) << entry.first;  // "OK: fine"
  }
  // The raw text keeps everything, as received.
  EXPECT_EQ(ex.response_headers.rfind("HTTP/1.1 103 Early Hints\r\n", 0), 0u);
  EXPECT_NE(ex.response_headers.find("HTTP/1.1 200 OK: fine\r\n"), std::string::npos);
}

// ---- Values that would add a header line ----

// A URL or a token with a line break (from a setting or from the service) never reaches the
// wire: the request is refused before anything is sent.
TEST_F(TransportTest, LineBreaksInTheUrlOrTheTokenAreRefusedBeforeSending) {
  server.on_any(".*", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  struct Case {
    const char *name;
    std::string url;
    std::string token;
    // Each case breaks either the URL or the token and leaves the other valid, so this word shows
    // which of the two was refused.
    const char *words;
  } cases[] = {
      {"CR/LF in the path", server.url("/a\r\nX-Injected: yes"), "", "URL"},
      {"space in the path", server.url("/a b"), "", "URL"},
      {"CR/LF in the token", server.url("/a"), "tok\r\nX-Injected: yes", "bearer token"},
      {"space in the token", server.url("/a"), "tok en", "bearer token"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear_errors();
    transport.set_bearer_token(c.token);
    EXPECT_EQ(run(c.url, HTTP_GET), SQL_ERROR);
    Records all = records(errors);
    // A single record: the refusal comes before any transfer, so there is no "(attempt 1)" record
    // as there is after a failed one.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "08S01");
    EXPECT_NE(all[0].second.find(c.words), std::string::npos) << all[0].second;
  }
  EXPECT_TRUE(server.seen().empty());
}

// ---- Only HTTP(S) ----

TEST_F(TransportTest, OnlyHttpAndHttpsAreSpoken) {
  TempDir dir;
  std::string secret_file = dir.path() + "/secret.txt";
  { std::ofstream(secret_file) << "local file contents"; }
  server.on_any(".*", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  std::string port = std::to_string(server.port());
  for (std::string url : {"file://" + secret_file, "ftp://127.0.0.1:" + port + "/x",
                          "gopher://127.0.0.1:" + port + "/x", "dict://127.0.0.1:" + port + "/x",
                          "telnet://127.0.0.1:" + port}) {
    errors.clear_errors();
    // Three attempts are allowed, so a retry of this failure would add another attempt record
    // below.
    EXPECT_EQ(run(url, HTTP_GET, 3), SQL_ERROR) << url;
    auto r = without_details(records(errors));
    ASSERT_EQ(r.size(), 2u) << url;  // the cause, then the one attempt: not retried
    EXPECT_EQ(r[0].first, "08S01");
    // Error 1 is libcurl's CURLE_UNSUPPORTED_PROTOCOL: the scheme itself was refused, and no
    // connection was tried.
    EXPECT_NE(r[0].second.find("(libcurl error 1)"), std::string::npos) << r[0].second;
    EXPECT_EQ(r[1].second.rfind("libcurl reported error 1:  ", 0), 0u) << r[1].second;
    EXPECT_TRUE(exchange.response_data.empty()) << url;
  }
  EXPECT_TRUE(server.seen().empty());
}

// ---- Retries with real pauses ----

TEST_F(TransportTest, ServerErrorIsRetriedAfterFiveSeconds) {
  server.on_statuses("GET", "/s", {503, 200});
  server.start();
  auto start = steady_clock::now();
  // Success with info: the second attempt succeeded, but the record of the first one stays for the
  // caller. The refusal sentence that opens the records of a failed request is absent here.
  EXPECT_EQ(run(server.url("/s"), HTTP_GET, 2), SQL_SUCCESS_WITH_INFO);
  double elapsed = seconds_since(start);
  EXPECT_EQ(
      records(errors),
      (Records{{"08S01", "HTTP response contained a non-2xx status value of 503 (attempt 1)."}}));
  EXPECT_EQ(exchange.status_code, 200);
  EXPECT_EQ(text(exchange.response_data), "{\"answer\":2}");
  EXPECT_EQ(server.seen().size(), 2u);
  // The lower bound proves that the 5 second pause was kept, the upper one that there was just one
  // such pause.
  EXPECT_GE(elapsed, 5.0);
  EXPECT_LT(elapsed, 8.0);
}

// The second pause is 10 s: after 5 s of the first one it would end past the 12 s time-out,
// whereas a constant 5 s pause would not.
TEST_F(TransportTest, SecondPauseIsLongerAndMayNotOutlastTheTimeout) {
  server.on_statuses("GET", "/s", {500});
  server.start();
  exchange.timeout = 12;
  auto start = steady_clock::now();
  // Three attempts are allowed but only two are made. The second fails at about 5 seconds, and 5 +
  // 10 is above 12, so the request ends there with HYT00 as its last record.
  EXPECT_EQ(run(server.url("/s"), HTTP_GET, 3), SQL_ERROR);
  double elapsed = seconds_since(start);
  EXPECT_EQ(
      records(errors),
      placed({{"08S01",
               "The service at {place} refused the request: HTTP 500 \"Internal Server Error\" "
               "(it gave no reason)"},
              {"08S01", "HTTP response contained a non-2xx status value of 500 (attempt 1)."},
              {"08S01", "HTTP response contained a non-2xx status value of 500 (attempt 2)."},
              {"HYT00", "With retry delay, operation timeout is unavoidable."}},
             server.port()));
  EXPECT_TRUE(exchange.timed_out);
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_GE(elapsed, 5.0);
  EXPECT_LT(elapsed, 9.0);  // did not sleep the 10 s
}

// The same rule at the first pause: 5 seconds of waiting do not fit into a time-out of 3, so the
// request gives up after one attempt without sleeping, although four more were allowed.
TEST_F(TransportTest, NoPauseWhenItWouldPassTheTimeout) {
  server.on_statuses("GET", "/s", {500});
  server.start();
  exchange.timeout = 3;
  auto start = steady_clock::now();
  EXPECT_EQ(run(server.url("/s"), HTTP_GET, 5), SQL_ERROR);
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_EQ(
      records(errors),
      placed({{"08S01",
               "The service at {place} refused the request: HTTP 500 \"Internal Server Error\" "
               "(it gave no reason)"},
              {"08S01", "HTTP response contained a non-2xx status value of 500 (attempt 1)."},
              {"HYT00", "With retry delay, operation timeout is unavoidable."}},
             server.port()));
  EXPECT_TRUE(exchange.timed_out);
  EXPECT_EQ(server.seen().size(), 1u);
}

// Nobody listening, directly or at the proxy: a second attempt cannot mend that, so the
// request fails at once, and the first record names the place, the cause and what to check.
TEST(TransportRefused, FailsAtOnceWithTheCauseFirst) {
  const int port = unused_port();
  ASSERT_GT(port, 0);
  const std::string place = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char *name;
    bool via_proxy;
    std::string first_words;
    // The connection setting that the message must tell the user to look at.
    const char *check;
  } cases[] = {
      {"service refuses", false, "Nothing accepted the connection at " + place, "ServerPort"},
      {"proxy refuses", true, "Nothing accepted the connection at the proxy " + place, "ProxyPort"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TransportSettings s = plain_settings();
    if (c.via_proxy) {
      s.proxy_host = "127.0.0.1";
      s.proxy_port = port;
      s.proxy_type = "http";
    }
    HttpTransport transport;
    ASSERT_EQ(transport.init_curl(s), 0);
    ODBCErrorContext errors;
    HTTPRequestResponse exchange;
    // With a proxy the port in the URL plays no part, since libcurl connects to the proxy and is
    // refused there.
    const std::string url =
        c.via_proxy ? "http://127.0.0.1:9/x" : "http://127.0.0.1:" + std::to_string(port) + "/x";
    auto start = steady_clock::now();
    EXPECT_EQ(transport.do_http(url, HTTP_GET, exchange, errors, 5), SQL_ERROR);
    // Five attempts are allowed and the first pause would take 5 seconds, so finishing within one
    // shows that no retry was made.
    EXPECT_LT(seconds_since(start), 1.0);
    Records all = records(errors);
    // Not an exact count, because libcurl's detailed message may add a record. The comparison
    // below leaves out the first record and any detailed one.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].first, "08S01");
    EXPECT_EQ(all[0].second.rfind(c.first_words, 0), 0u) << all[0].second;
    EXPECT_NE(all[0].second.find("(libcurl error 7)"), std::string::npos) << all[0].second;
    EXPECT_NE(all[0].second.find(c.check), std::string::npos) << all[0].second;
    const std::string reason = curl_easy_strerror(CURLE_COULDNT_CONNECT);
    EXPECT_EQ(without_details(Records(all.begin() + 1, all.end())),
              (Records{{"08S01", "libcurl reported error 7:  " + reason + " (attempt 1)"}}));
    // No HTTP answer was received, so the status keeps its initial value.
    EXPECT_EQ(exchange.status_code, -1);
  }
}

// The words of the first record for the failures users meet, without a network: the place,
// libcurl's detail and the key to check.
TEST(TransportFailureText, NamesThePlaceTheDetailAndWhatToCheck) {
  // The URL, then the proxy's host and port, empty and 0 for none. The first URL names port 8443;
  // the second names none, so its messages must supply the https default, as in "db.example:443".
  const ExchangeTarget direct{"https://db.example:8443/api/x", "", 0};
  const ExchangeTarget proxied{"https://db.example/api/x", "px.example", 3128};
  struct Case {
    CURLcode code;
    const ExchangeTarget *target;
    // libcurl's own message for the transfer. When it is empty, the text falls back on libcurl's
    // general wording for the code, such as "Couldn't connect to server".
    const char *detail;
    std::vector<std::string> words;
    bool retryable;
    // Words that must not appear. Error 6 is used for the service's name and for a proxy's name
    // alike, and only the host in the detail tells them apart; these entries check that the advice
    // names the right setting.
    std::vector<std::string> absent = {};
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST,
       &direct,
       "Could not resolve host: db.example",
       {"could not be resolved at db.example:8443", "Could not resolve host", "ServerName"},
       false},
      {CURLE_COULDNT_RESOLVE_PROXY,
       &proxied,
       "Could not resolve proxy: px.example",
       {"proxy's host name could not be resolved at the proxy px.example:3128", "ProxyHost"},
       false},
      // A SOCKS proxy's name that does not resolve comes as error 6 naming the proxy.
      {CURLE_COULDNT_RESOLVE_HOST,
       &proxied,
       "Could not resolve host: px.example",
       {"proxy's host name could not be resolved at the proxy px.example:3128", "ProxyHost"},
       false,
       {"ServerName"}},
      {CURLE_COULDNT_RESOLVE_HOST,
       &proxied,
       "Could not resolve host: db.example",
       {"service's host name could not be resolved at db.example:443", "ServerName"},
       false,
       {"ProxyHost"}},
      {CURLE_COULDNT_CONNECT,
       &proxied,
       "",
       {"at the proxy px.example:3128", "Couldn't connect to server", "ProxyHost and ProxyPort"},
       false},
      {CURLE_PEER_FAILED_VERIFICATION,
       &proxied,
       "SSL certificate problem: self-signed certificate",
       {"not trusted", "at db.example:443 (through the proxy px.example:3128)",
        "self-signed certificate", "SSLCAFile", "SSLVerifyServer"},
       false},
      {CURLE_SSL_CONNECT_ERROR,
       &direct,
       "error:0A00010B:SSL routines::wrong version number",
       {"TLS handshake", "wrong version number", "UseSSL=false"},
       false},
      {CURLE_GOT_NOTHING,
       &direct,
       "Empty reply from server",
       {"without an answer", "Empty reply from server", "UseSSL=true"},
       false},
      {CURLE_SSL_CACERT_BADFILE,
       &direct,
       "error setting certificate file: /nope.pem",
       {"/nope.pem", "SSLCAFile", "ca-certificates"},
       false},
      {CURLE_RECV_ERROR, &direct, "Connection reset by peer", {"broke while receiving"}, true},
  };
  for (const Case &c : cases) {
    const std::string text = describe_transfer_failure(c.code, c.detail, *c.target);
    SCOPED_TRACE(text);
    for (const std::string &w : c.words) EXPECT_NE(text.find(w), std::string::npos) << w;
    for (const std::string &w : c.absent) EXPECT_EQ(text.find(w), std::string::npos) << w;
    EXPECT_NE(text.find("(libcurl error " + std::to_string(c.code) + ")"), std::string::npos);
    // In this table only the connection that broke while receiving is worth another attempt. The
    // others come from names, addresses, certificates or protocol choices that a repeat would not
    // change.
    EXPECT_EQ(is_retryable_transfer_failure(c.code), c.retryable);
  }
}

// ---- Time-outs and cancellation ----

TEST_F(TransportTest, OperationTimeoutAbortsASlowAnswer) {
  server.on("GET", "/slow", [&](const httplib::Request &, httplib::Response &res) {
    server.hold(std::chrono::seconds(30));  // until the test stops the server
    res.set_content("{}", "application/json");
  });
  server.start();
  // Covers the whole operation, here 1 second against an answer held for up to 30. The test does
  // not wait for the handler: stopping the server wakes it.
  exchange.timeout = 1;
  auto start = steady_clock::now();
  EXPECT_EQ(run(server.url("/slow"), HTTP_GET, 3), SQL_ERROR);
  double elapsed = seconds_since(start);
  EXPECT_EQ(records(errors),
            (Records{{"HYT00", "HTTP operation timed out (timeout was 1 seconds)"}}));
  EXPECT_TRUE(exchange.timed_out);
  EXPECT_EQ(server.seen().size(), 1u);  // a timed-out operation is not retried
  EXPECT_GE(elapsed, 0.9);              // libcurl's millisecond clock may end it a fraction early
  EXPECT_LT(elapsed, 10.0);             // ended by the time-out, far before the held answer
}

// The transfer blocks the calling thread, so the cancel comes from a second one. It is noticed
// when libcurl next calls the progress callback, which reads the atomic flag and returns true to
// stop.
TEST_F(TransportTest, ProgressCallbackCancelsFromAnotherThread) {
  server.on("POST", "/slow", [&](const httplib::Request &, httplib::Response &res) {
    server.hold(std::chrono::seconds(30));  // until the test stops the server
    res.set_content("{}", "application/json");
  });
  server.start();
  std::atomic<bool> cancel{false};
  exchange.request_body = "{}";
  exchange.progress_context = &cancel;
  // The lambda captures nothing; the flag reaches it through progress_context, so the flag has to
  // live until run() returns.
  exchange.progress_callback = [](HTTPRequestResponse &ex) {
    return static_cast<std::atomic<bool> *>(ex.progress_context)->load();
  };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  auto start = steady_clock::now();
  EXPECT_EQ(run(server.url("/slow"), HTTP_POST, 3), SQL_ERROR);
  double elapsed = seconds_since(start);
  // Joined before `cancel` goes out of scope, since the thread writes to it, and because
  // destroying a thread that is still joinable ends the process.
  canceller.join();
  EXPECT_EQ(records(errors), (Records{{"HY008", "Operation canceled"}}));
  // A cancel and a time-out both stop the transfer from outside, but they must stay
  // distinguishable: HY008 without the flag here, HYT00 with it for a time-out.
  EXPECT_FALSE(exchange.timed_out);
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_LT(elapsed, 10.0);  // ended by the cancel, far before the held answer
}

// A cancel once the whole request is out: with a grace period the answer that comes within it
// is taken (and the caller told that the cancel came first), one that comes later is not waited
// for; without one the transfer stops at once.
TEST_F(TransportTest, ACancelAfterTheRequestWentOutWaitsOnlyItsGraceForTheAnswer) {
  server.on("POST", "/answer-in", [&](const httplib::Request &req, httplib::Response &res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
    res.set_content("{\"cursor\":\"c7\"}", "application/json");
  });
  server.start();
  // The cancel comes at about 50 ms. With a grace of 500 the transfer may last until about 550: an
  // answer at 200 is taken and marked late, one at 1500 is not. With a grace of 0 the transfer
  // ends at about 50, before the answer at 200.
  struct Case {
    int grace_ms;
    int answer_ms;
    SQLRETURN rc;
    bool late;
  } cases[] = {
      {500, 200, SQL_SUCCESS, true}, {500, 1500, SQL_ERROR, false}, {0, 200, SQL_ERROR, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.grace_ms) + " " + std::to_string(c.answer_ms));
    errors = ODBCErrorContext();
    exchange.clear(true);
    exchange.request_body = "{}";
    exchange.cancel_grace_ms = c.grace_ms;
    // Cancelled 50 ms in, when the request is long out.
    const auto start = steady_clock::now();
    // The context is a plain void pointer, so const is cast away here; the callback only reads the
    // value.
    exchange.progress_context = const_cast<steady_clock::time_point *>(&start);
    exchange.progress_callback = [](HTTPRequestResponse &ex) {
      // Once 50 ms have passed this stays true on every later call, so during the grace period the
      // cancel is reported again and again and must not cut the wait short.
      return steady_clock::now() - *static_cast<steady_clock::time_point *>(ex.progress_context) >
             std::chrono::milliseconds(50);
    };
    EXPECT_EQ(run(server.url("/answer-in?ms=" + std::to_string(c.answer_ms)), HTTP_POST, 1), c.rc);
    EXPECT_EQ(exchange.cancelled_late, c.late);
    if (c.rc == SQL_SUCCESS) {
      EXPECT_EQ(text(exchange.response_data), "{\"cursor\":\"c7\"}");
    } else {
      EXPECT_EQ(records(errors), (Records{{"HY008", "Operation canceled"}}));
      EXPECT_LT(seconds_since(start), 0.001 * c.grace_ms + 1.0);
    }
  }
  // The context points at `start`, a local of the loop that is gone by now, while the exchange
  // lives on in the fixture. Without its callback nothing reads that pointer again.
  exchange.progress_callback = nullptr;
}

// Which limit bounds a held answer as a whole: the connection time-out for an ordinary exchange
// (HYT01), never for a statement's own exchange, which its query time-out bounds (HYT00), and the
// fixed release bound for every DELETE even without any time-out.
TEST_F(TransportTest, EachKindOfExchangeIsBoundedByItsOwnLimit) {
  server.on_any("/held", [&](const httplib::Request &, httplib::Response &res) {
    server.hold(std::chrono::seconds(30));  // until the test stops the server
    res.set_content("{}", "application/json");
  });
  server.start();
  transport.set_stall_timeout(0);  // only the limits under test
  // The statement case sets 1 second for the connection and 2 for itself; lasting at least 1.9
  // shows that the connection's limit did not apply. The release case sets neither limit and must
  // still end, no earlier than 2.9 seconds and before 7.
  struct Case {
    const char *name;
    HTTPMethod method;
    ExchangeKind kind;
    uint32_t connection_timeout;
    uint32_t own_timeout;
    const char *sqlstate;  // "" when the answer arrives
    double min_seconds, max_seconds;
  } cases[] = {
      // Upper bounds leave room for a loaded machine; the lower ones tell the limits apart.
      {"ordinary, connection time-out", HTTP_GET, ExchangeKind::kOrdinary, 1, 0, "HYT01", 0.9, 5.0},
      {"statement, query time-out", HTTP_POST, ExchangeKind::kStatement, 1, 2, "HYT00", 1.9, 6.0},
      {"release, no time-out at all", HTTP_DELETE, ExchangeKind::kStatement, 0, 0, "HYT00", 2.9,
       7.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear_errors();
    // A new exchange instead of clear(), which would keep the previous case's time-out.
    exchange = HTTPRequestResponse();
    exchange.kind = c.kind;
    exchange.timeout = c.own_timeout;
    if (c.method == HTTP_POST) exchange.request_body = "{}";
    transport.set_connect_timeout(c.connection_timeout);
    auto start = steady_clock::now();
    EXPECT_EQ(run(server.url("/held"), c.method, 3), SQL_ERROR);
    const double elapsed = seconds_since(start);
    Records all = records(errors);
    // One record although three attempts were allowed: an exchange that ran out of time is not
    // repeated.
    ASSERT_EQ(all.size(), 1u);  // not retried
    EXPECT_EQ(all[0].first, c.sqlstate) << all[0].second;
    EXPECT_TRUE(exchange.timed_out);
    EXPECT_GE(elapsed, c.min_seconds);
    EXPECT_LT(elapsed, c.max_seconds);
  }
}

// The TLS handshake belongs to the connect phase: a peer that accepts and stays silent runs into
// the connect time-out, which is taken per request from set_connect_timeout.
TEST_F(TransportTest, ConnectTimeoutIsHyt01AndNotRetried) {
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  transport.set_connect_timeout(1);
  auto start = steady_clock::now();
  // The fixture's handle was set up without SSL, but the https scheme in the URL still starts a
  // TLS handshake, and the silent peer never answers it.
  EXPECT_EQ(run("https://127.0.0.1:" + std::to_string(silent.port()) + "/x", HTTP_GET, 3),
            SQL_ERROR);
  double elapsed = seconds_since(start);
  Records all = records(errors);
  ASSERT_EQ(all.size(), 2u);
  // The cause first: the place and what to check; then the usual record.
  EXPECT_EQ(all[0].first, "HYT01");
  EXPECT_EQ(all[0].second.rfind("Connecting to 127.0.0.1:" + std::to_string(silent.port()) +
                                    " did not finish within 1 seconds",
                                0),
            0u)
      << all[0].second;
  EXPECT_NE(all[0].second.find("HTTPS (TLS)"), std::string::npos) << all[0].second;
  EXPECT_EQ(all[1],
            Records::value_type("HYT01", "Connection attempt timed out (timeout was 1 seconds)"));
  EXPECT_GE(elapsed, 0.9);
  // One attempt of 1 second. A retry would first pause for 5 seconds and break this bound.
  EXPECT_LT(elapsed, 4.0);
}

// ---- Set-up ----

struct InitCase {
  const char *name;
  bool use_ssl;
  const char *ssl_version;
  const char *proxy_host;
  const char *proxy_type;
  int rc;
  const char *log_line;  // expected in the log, or empty
};
void PrintTo(const InitCase &c, std::ostream *os) {
  *os << c.name;
}

class TransportInit : public ::testing::TestWithParam<InitCase> {};

// For each case checks the return code, whether a handle exists afterwards, and the log. A
// rejected case then sends a request, to show that the failed set-up also blocks later traffic.
TEST_P(TransportInit, AcceptsOrRejectsTheSettings) {
  const InitCase &c = GetParam();
  // Must exist before init_curl is called, because it captures only lines written after its
  // construction.
  LogCapture log;
  ASSERT_TRUE(log.ok());
  TransportSettings s;
  s.use_ssl = c.use_ssl;
  s.ssl_version = c.ssl_version;
  s.proxy_host = c.proxy_host;
  // Set in every case, also in those with an empty proxy_host, where a port alone must not turn a
  // proxy on.
  s.proxy_port = 3128;
  s.proxy_type = c.proxy_type;
  HttpTransport transport;
  EXPECT_EQ(transport.init_curl(s), c.rc);
  EXPECT_EQ(transport.has_handle(), c.rc == 0);
  std::string text = log.text();
  EXPECT_NE(text.find("Initializing CURL \"easy\" handle."), std::string::npos);
  if (*c.log_line != '\0') {
    EXPECT_NE(text.find(c.log_line), std::string::npos) << text;
  }

  if (c.rc != 0) {
    // A failed set-up leaves no half-configured handle behind to carry requests.
    ODBCErrorContext errors;
    HTTPRequestResponse ex;
    // The address does not matter, since the request fails for want of a handle before any
    // connection is made.
    EXPECT_EQ(transport.do_http("http://127.0.0.1:1/", HTTP_GET, ex, errors, 1), SQL_ERROR);
    EXPECT_EQ(records(errors), (Records{{"08S01", "CURL initialization failure"}}));
    // Reads the log again, because `text` was taken before this request.
    EXPECT_NE(log.text().find("Couldn't initialize CURL handle!"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportInit,
    ::testing::Values(
        InitCase{"EmptySslVersionWithSsl", true, "", "", "", -1, "Unrecognized SSL version \"\""},
        InitCase{"UnknownSslVersion", true, "tls1.4", "", "", -1,
                 "Unrecognized SSL version \"tls1.4\""},
        InitCase{"EmptySslVersionWithoutSsl", false, "", "", "", 0, ""},
        InitCase{"Tls13", true, "tls1.3", "", "", 0, "UseSSL = true, SSLVersion = tls1.3"},
        InitCase{"Tls12", true, "tls1.2", "", "", 0, ""},
        InitCase{"Tls11", true, "tls1.1", "", "", 0, ""},
        InitCase{"Tls10", true, "tls1.0", "", "", 0, ""},
        InitCase{"Ssl3", true, "ssl3", "", "", 0, ""},
        InitCase{"Ssl2", true, "ssl2", "", "", 0, ""},
        InitCase{"BadProxyType", false, "", "127.0.0.1", "ftp", -1,
                 "Unrecognized proxy type \"ftp\""},
        InitCase{"HttpProxy", false, "", "127.0.0.1", "http", 0, ""},
        InitCase{"Socks4Proxy", false, "", "127.0.0.1", "socks4", 0, ""},
        InitCase{"Socks5Proxy", false, "", "127.0.0.1", "socks5", 0, ""}),
    [](const ::testing::TestParamInfo<InitCase> &info) { return std::string(info.param.name); });

// Walks one transport through its states: no handle, set up, dropped, set up again, then a
// rejected set-up. A handle can be made again after cleanup_curl(), and do_http reports its
// absence as an ordinary error record.
TEST(TransportSetup, RequestsFailWithoutAHandle) {
  HttpTransport transport;
  ODBCErrorContext errors;
  HTTPRequestResponse ex;
  EXPECT_FALSE(transport.has_handle());
  transport.cleanup_curl();  // without a handle: nothing happens
  ASSERT_EQ(transport.init_curl(plain_settings()), 0);
  EXPECT_TRUE(transport.has_handle());
  transport.cleanup_curl();
  EXPECT_FALSE(transport.has_handle());
  EXPECT_EQ(transport.do_http("http://127.0.0.1:1/", HTTP_GET, ex, errors, 1), SQL_ERROR);
  EXPECT_EQ(records(errors), (Records{{"08S01", "CURL initialization failure"}}));

  // A failed set-up also drops the handle of the previous session: that one would send the
  // requests past the proxy now configured.
  ASSERT_EQ(transport.init_curl(plain_settings()), 0);
  TransportSettings bad = plain_settings();
  bad.proxy_host = "127.0.0.1";
  bad.proxy_type = "socks9";
  EXPECT_EQ(transport.init_curl(bad), -1);
  EXPECT_FALSE(transport.has_handle());
}

// ---- Proxies ----

TEST(TransportProxy, ConfiguredProxyCarriesTheRequestAndEnvironmentProxiesAreIgnored) {
  // Two servers answer every path with different bodies, so the body alone tells which way a
  // request went, and the request counts confirm it.
  LocalServer proxy;
  proxy.on_any(".*", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("{\"via\":\"proxy\"}", "application/json");
  });
  proxy.start();
  LocalServer direct;
  direct.on_any(".*", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("{\"via\":\"direct\"}", "application/json");
  });
  direct.start();

  {
    // The service named in the URL does not exist; only the proxy can answer.
    TransportSettings s = plain_settings();
    s.proxy_host = "127.0.0.1";
    s.proxy_port = proxy.port();
    s.proxy_type = "http";
    HttpTransport transport;
    ASSERT_EQ(transport.init_curl(s), 0);
    ODBCErrorContext errors;
    HTTPRequestResponse ex;
    // Nobody listens on the target port, so a request that went past the proxy would fail.
    std::string target = "http://127.0.0.1:" + std::to_string(unused_port()) + "/svc";
    EXPECT_EQ(transport.do_http(target, HTTP_GET, ex, errors, 1), SQL_SUCCESS);
    EXPECT_EQ(text(ex.response_data), "{\"via\":\"proxy\"}");
    ASSERT_EQ(proxy.seen().size(), 1u);
    // A request through an HTTP proxy names the full URL in its request line, so the path is
    // searched for within what the proxy recorded.
    EXPECT_NE(proxy.seen()[0].path.find("/svc"), std::string::npos);
  }
  {
    // No proxy configured: a proxy in the environment is not used.
    std::string env_proxy = proxy.url("");
    // Several spellings are set because libcurl looks at more than one, and some of them only in
    // lower case. They all point at the running proxy, so a transport that obeyed them would get a
    // valid but different answer.
    setenv("http_proxy", env_proxy.c_str(), 1);
    setenv("HTTP_PROXY", env_proxy.c_str(), 1);
    setenv("ALL_PROXY", env_proxy.c_str(), 1);
    HttpTransport transport;
    ASSERT_EQ(transport.init_curl(plain_settings()), 0);
    ODBCErrorContext errors;
    HTTPRequestResponse ex;
    EXPECT_EQ(transport.do_http(direct.url("/svc"), HTTP_GET, ex, errors, 1), SQL_SUCCESS);
    // Removed straight after the request, so that the variables do not reach anything else that
    // runs in this process.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    EXPECT_EQ(text(ex.response_data), "{\"via\":\"direct\"}");
    // Still the one request from the first block, so the second did not pass through here.
    EXPECT_EQ(proxy.seen().size(), 1u);
    EXPECT_EQ(direct.seen().size(), 1u);
  }
}

// ---- TLS ----

class TransportTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    cert = dir.path() + "/cert.pem";
    key = dir.path() + "/key.pem";
    // Makes a self-signed certificate with the openssl command, which must be on the path. The
    // subject and the alternative name match the address used, so only the missing trust can make
    // verification fail. -nodes leaves the key without a passphrase, so the server can load it
    // unattended.
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    server = std::make_unique<LocalServer>(
        std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    server->on("GET", "/tls", [](const httplib::Request &, httplib::Response &res) {
      res.set_content("{\"secure\":true}", "application/json");
    });
    server->start();
    // Built by hand because LocalServer::url() writes the http scheme.
    url = "https://127.0.0.1:" + std::to_string(server->port()) + "/tls";
  }

  // Uses a new transport for each call, so no connection or verification setting carries over. The
  // caller owns the exchange and the records, which outlive the transport here.
  SQLRETURN run(bool verify, ODBCErrorContext &errors, HTTPRequestResponse &ex) {
    TransportSettings s;
    s.use_ssl = true;
    s.ssl_version = "tls1.2";
    s.ssl_verify_server = verify;
    HttpTransport transport;
    EXPECT_EQ(transport.init_curl(s), 0);
    return transport.do_http(url, HTTP_GET, ex, errors, 3);
  }

  // Declared first and therefore destroyed last: the server stops before its certificate files are
  // removed.
  TempDir dir;
  std::string cert, key, url;
  std::unique_ptr<LocalServer> server;
};

// The handshake fails before any HTTP is sent, so the server has no request on record. The failure
// comes at once as attempt 1, though three attempts are allowed.
TEST_F(TransportTls, UntrustedCertificateIsRefusedWhenVerifying) {
  ODBCErrorContext errors;
  HTTPRequestResponse ex;
  EXPECT_EQ(run(true, errors, ex), SQL_ERROR);
  Records all = records(errors);
  // Taken from the linked libcurl, since the wording for a code differs between its releases.
  const std::string reason = curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
  ASSERT_EQ(all.size(), 3u);
  // The cause first, with libcurl's detail and the keys that mend it; then the usual records.
  EXPECT_EQ(all[0].first, "08S01");
  EXPECT_EQ(all[0].second.rfind("The service's certificate is not trusted", 0), 0u)
      << all[0].second;
  EXPECT_NE(all[0].second.find("self-signed certificate"), std::string::npos) << all[0].second;
  EXPECT_NE(all[0].second.find("SSLCAFile"), std::string::npos) << all[0].second;
  EXPECT_EQ(without_details(Records(all.begin() + 1, all.end())),
            (Records{{"08S01", "libcurl reported error 60:  " + reason + " (attempt 1)"}}));
  EXPECT_NE(all[2].second.find("certificate"), std::string::npos) << all[2].second;
  EXPECT_TRUE(ex.response_data.empty());
  EXPECT_TRUE(server->seen().empty());
}

// The same server and certificate as in the refusal test, with verification off as the only
// difference, so the refusal there is due to verification. Plain success also means that no record
// was added.
TEST_F(TransportTls, UnverifiedConnectionSucceeds) {
  ODBCErrorContext errors;
  HTTPRequestResponse ex;
  EXPECT_EQ(run(false, errors, ex), SQL_SUCCESS) << ::testing::PrintToString(records(errors));
  EXPECT_EQ(text(ex.response_data), "{\"secure\":true}");
  EXPECT_EQ(server->seen().size(), 1u);
}

// ---- No secret in the log ----

struct MaskCase {
  const char *name;
  std::string text;
  // Values known in advance, masked wherever they occur. With an empty list only the patterns act:
  // members such as password, authorization headers, and ids in session or token paths.
  std::vector<std::string> secrets;
  std::string expected;
};
void PrintTo(const MaskCase &c, std::ostream *os) {
  *os << c.name;
}

class TransportMaskText : public ::testing::TestWithParam<MaskCase> {};

// Longer secrets have to go first: replacing "abc" before "abcdef" would leave "********def". In
// LoginBody the escaped quote does not end the password, so the mask covers all of it. A value
// without a closing quote is masked to the end of the text, and a word like "password" standing as
// a value is left alone.
TEST_P(TransportMaskText, MasksSecrets) {
  const MaskCase &c = GetParam();
  EXPECT_EQ(mask_secrets(c.text, c.secrets), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportMaskText,
    ::testing::Values(
        MaskCase{"EveryOccurrence", "a s3cr3t b s3cr3t", {"s3cr3t"}, "a ******** b ********"},
        MaskCase{"LongerSecretFirst", "x abcdef y abc", {"abc", "abcdef"}, "x ******** y ********"},
        MaskCase{"EmptySecretIgnored", "plain text", {""}, "plain text"},
        MaskCase{"LoginBody",
                 "{\"username\":\"u\",\"password\":\"p\\\"w\"}",
                 {},
                 "{\"username\":\"u\",\"password\":\"********\"}"},
        MaskCase{"StyledJson",
                 "{\n   \"Access_Token\" : \"abc.def\",\n   \"expires_in\" : 3600\n}",
                 {},
                 "{\n   \"Access_Token\" : \"********\",\n   \"expires_in\" : 3600\n}"},
        MaskCase{"ValueNamedLikeAMember",
                 "{\"user\":\"password\",\"note\":\"token\"}",
                 {},
                 "{\"user\":\"password\",\"note\":\"token\"}"},
        MaskCase{"UnterminatedValue", "{\"password\":\"abc", {}, "{\"password\":\"********"},
        MaskCase{"AuthorizationHeader",
                 "Accept: x\r\nauthorization: Bearer abc.def\r\nAccept-Charset: utf-8\r\n",
                 {},
                 "Accept: x\r\nauthorization: Bearer ********\r\nAccept-Charset: utf-8\r\n"},
        MaskCase{"ProxyAuthorizationUpperCase",
                 "PROXY-AUTHORIZATION: Basic dXNlcjpwdw==\nAUTHORIZATION:tok",
                 {},
                 "PROXY-AUTHORIZATION: Basic ********\nAUTHORIZATION:********"},
        MaskCase{"SessionInLocation",
                 "HTTP/1.1 201 Created\r\nLocation: /connect/v1/sessions/sid-42\r\n\r\n",
                 {},
                 "HTTP/1.1 201 Created\r\nLocation: /connect/v1/sessions/********\r\n\r\n"},
        MaskCase{"TokenDeletionUrl",
                 "https://h/api/oauth2/token/tk9?client_id=c&api=connect",
                 {},
                 "https://h/api/oauth2/token/********?client_id=c&api=connect"},
        MaskCase{"TokenRequestUrlUnchanged",
                 "https://h/api/oauth2/token?client_id=c&consumer=k&api=connect",
                 {},
                 "https://h/api/oauth2/token?client_id=c&consumer=k&api=connect"}),
    [](const ::testing::TestParamInfo<MaskCase> &info) { return std::string(info.param.name); });

// Sends each secret through the places that get logged, including the URL, both bodies and the
// response headers, with libcurl's trace on. It then checks from both sides: no secret is in the
// log, and the lines that would have held them are there in masked form.
TEST_F(TransportTest, LogNeverShowsPasswordTokenOrSessionId) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  TransportSettings s = plain_settings();
  s.trace_libcurl = true;
  // Replaces the handle from SetUp, which was made without tracing. The capture already exists, so
  // the lines of this set-up are checked as well.
  ASSERT_EQ(transport.init_curl(s), 0);

  const std::string password = "pw-SECRET-1";
  const std::string token = "tok-SECRET-2";
  const std::string session = "sid-SECRET-3";
  const std::string issued = "at-SECRET-4";  // issued by the service, unknown to the transport
  server.on("POST", "/login", [&](const httplib::Request &, httplib::Response &res) {
    res.status = 201;
    res.set_header("Location", "/connect/v1/sessions/" + session);
    res.set_content("{\"access_token\":\"" + issued + "\",\"expires_in\":3600}",
                    "application/json");
  });
  // The answer repeats the token in a header and in the body, and it fails with 404, so the log
  // lines for failed requests are covered too.
  server.on("DELETE", "/api/oauth2/token/.*",
            [&](const httplib::Request &, httplib::Response &res) {
              res.status = 404;
              res.set_header("X-Echo", token);
              res.set_content("{\"token\":\"" + token + "\"}", "application/json");
            });
  server.start();

  // The session id is not in the list yet, because the service only issues it in this answer. Its
  // first appearance, in the Location header, has to be masked by the pattern for session paths.
  transport.set_secrets({password});
  exchange.request_body = "{\"username\":\"alice\",\"password\":\"" + password + "\"}";
  ASSERT_EQ(run(server.url("/login"), HTTP_POST), SQL_SUCCESS);
  // Masking must not touch the exchange: the caller needs the real session id for its later
  // requests.
  EXPECT_EQ(find_header(exchange, "Location"),
            std::vector<std::string>{"/connect/v1/sessions/" + session});

  transport.set_bearer_token(token);
  transport.set_secrets({password, session});
  exchange.clear(true);
  EXPECT_EQ(run(server.url("/api/oauth2/token/" + token + "?client_id=c&api=connect"), HTTP_DELETE),
            SQL_ERROR);

  // Masking is for the log only: the service got the real values.
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].body.find(password), std::string::npos);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + token);

  std::string text = log.text();
  for (const std::string &secret : {password, token, session, issued}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log:\n" << text;
  }
  // All four secrets contain this word, so one search also finds a secret that was masked or cut
  // only in part.
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  // The lines that would have carried them are there, masked.
  for (const char *line : {"do_http() to URL", "with request body of:", "\"password\":\"********\"",
                           "Response data:", "\"access_token\":\"********\"", "/sessions/********",
                           "/api/oauth2/token/********?client_id=c", "non-2xx status value of 404",
                           "X-Echo: ********", "libcurl-trace:  "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing from the log:\n" << text;
  }
  // libcurl's own header and data traces are not logged.
  EXPECT_EQ(text.find("Accept-Charset: utf-8"), std::string::npos);
  // The second request did carry this header, as the check on seen[1] shows, so its absence means
  // that the outgoing headers were left out of the log altogether.
  EXPECT_EQ(text.find("Authorization"), std::string::npos);
}

}  // namespace
