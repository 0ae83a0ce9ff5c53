/*
 * Launches the kyvo-local binary as a child process for the tests and talks to it over HTTP or
 * over a raw TCP socket. Constructing a ServiceProcess forks the binary and takes its URL and port
 * from the first line it prints; destroying it stops the child and expects exit status 0. An Api
 * is built on that URL, and a login stores the token and base path that its later requests share,
 * so it comes before them. Statements then go through prepare, execute and page, which query
 * chains into one combined result. RawConnection skips the HTTP client, and its answers are cut
 * apart by a small parser based on Content-Length.
 */
#include "service_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace kyvo_test {
namespace {

// The returned pointers lead into the strings of `storage`, so it must outlive the result and stay
// unchanged until execv. The closing null pointer is how execv finds the end of the list.
std::vector<char *> make_argv(std::vector<std::string> &storage) {
  std::vector<char *> argv;
  for (auto &s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Reads one line from fd within `timeout_ms`.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Polling in slices of 100 ms lets the loop look at its deadline again even when nothing
    // arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    // End of file or an error ends the wait early; whatever was read so far is returned, so a
    // child that dies at once gives an empty line.
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

// Waits for the child for at most `timeout_ms`; returns its status or -1.
int wait_child(pid_t pid, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // Signals are mapped the way a shell does it: exit code 3 gives 3, death by SIGKILL (9) gives
    // 137. A real status is therefore never negative, and -1 can only mean that the time ran out.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string> &args) {
  std::vector<std::string> all = {KYVO_LOCAL_BINARY, "--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    // The child's stdout becomes the pipe. Both original descriptors are closed afterwards, so
    // that descriptor 1 is the child's only hold on it.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    auto argv = make_argv(all);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  // While the parent holds a write end, the pipe cannot reach end of file, and a child that failed
  // to start would cost the full ten seconds in read_line.
  close(out[1]);
  first_line_ = read_line(out[0], 10000);
  close(out[0]);
  const auto colon = first_line_.rfind(':');
  const std::string prefix = "kyvo-local listening on ";
  if (first_line_.rfind(prefix, 0) == 0 && colon != std::string::npos) {
    url_ = first_line_.substr(prefix.size());
    port_ = std::atoi(first_line_.c_str() + colon + 1);
  }
}

ServiceProcess::~ServiceProcess() {
  // Every test ends with a clean stop: a crash, a hang or a sanitizer report at exit
  // shows up here as a failure of the test that caused it.
  if (pid_ > 0) {
    const int status = stop();
    EXPECT_EQ(status, 0) << "kyvo-local did not exit cleanly";
  }
}

int ServiceProcess::stop() {
  // After a stop or a failed fork pid_ is -1, and kill with -1 would signal every process the user
  // may signal, so this guard must come first.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = wait_child(pid_, 10000);
  if (status < 0) {
    // The second wait reaps the killed child; `status` keeps its -1, so the caller still learns
    // that SIGTERM was not enough.
    kill(pid_, SIGKILL);
    wait_child(pid_, 5000);
  }
  // Clearing pid_ makes the destructor skip its own check, so a test that calls stop() has to
  // examine the returned status itself.
  pid_ = -1;
  return status;
}

// Output is appended to `err`, which is not cleared first. Unlike ServiceProcess, no port argument
// is added.
int run_to_exit(const std::vector<std::string> &args, std::string &err) {
  std::vector<std::string> all = {KYVO_LOCAL_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  int e[2];
  if (pipe(e) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(e[1], 2);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(e[0]);
    close(e[1]);
    auto argv = make_argv(all);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(e[1]);
  // The pipe is drained before the wait: a child that writes more than the pipe holds would
  // otherwise block and never exit. The ten seconds of wait_child start only after stderr has
  // reached end of file.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(e[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  close(e[0]);
  const int status = wait_child(pid, 10000);
  if (status < 0) kill(pid, SIGKILL);
  return status;
}

Json::Value parse_json(const std::string &s, bool *ok) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errs;
  const bool good = r->parse(s.data(), s.data() + s.size(), &v, &errs);
  if (ok) *ok = good;
  return v;
}

std::string compact(const Json::Value &v) {
  Json::StreamWriterBuilder w;
  // An empty indentation makes the writer put the whole value on one line.
  w["indentation"] = "";
  return Json::writeString(w, v);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Api::Api(const std::string &url, const std::string &ca_file) {
  cli_ = std::make_unique<httplib::Client>(url);
  if (!ca_file.empty()) cli_->set_ca_cert_path(ca_file.c_str());
  // Longer than the 10000 ms that page sends as its default wait, so an answer held back that long
  // still arrives before the client gives up.
  cli_->set_read_timeout(30);
  cli_->set_keep_alive(true);
  cli_->set_tcp_nodelay(true);  // as libcurl does; avoids delayed-ACK stalls
}

httplib::Headers Api::headers() const {
  httplib::Headers h = {{"Accept", "application/json"}, {"Accept-Charset", "utf-8"}};
  // Before the first login there is no token, and the request goes out without an Authorization
  // header.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}

bool Api::login(const std::string &user, const std::string &password) {
  Json::Value b;
  b["username"] = user;
  b["password"] = password;
  auto r = cli_->Post("/api/oauth2/token?client_id=c1&consumer=k1&api=connect", headers(),
                      compact(b), "application/json");
  if (!r || r->status != 200) {
    last_error = r ? "status " + std::to_string(r->status) + ": " + r->body
                   : "transport error " + httplib::to_string(r.error());
    return false;
  }
  token = parse_json(r->body)["access_token"].asString();
  base = "/api/connect/v1/";
  // A 200 answer without an access_token yields an empty string here and counts as a failed login.
  return !token.empty();
}

bool Api::login_direct(const std::string &user, const std::string &password) {
  Json::Value b;
  b["username"] = user;
  b["password"] = password;
  auto r = cli_->Post("/connect/v1/authentication", headers(), compact(b), "application/json");
  if (!r || r->status != 201 || r->get_header_value_count("Location") != 1) return false;
  const std::string loc = r->get_header_value("Location");
  // The token is the last path segment of Location: ".../authentication/abc" gives "abc". Without
  // a slash, npos + 1 wraps to 0 and the whole value is taken.
  token = loc.substr(loc.rfind('/') + 1);
  base = "/connect/v1/";
  return !token.empty();
}

httplib::Result Api::post(const std::string &resource, const std::string &body) {
  return cli_->Post((base + resource).c_str(), headers(), body, "application/json");
}
httplib::Result Api::get(const std::string &resource) {
  return cli_->Get((base + resource).c_str(), headers());
}
httplib::Result Api::del(const std::string &resource) {
  return cli_->Delete((base + resource).c_str(), headers());
}

std::string Api::prepare(const std::string &sql) {
  Json::Value b;
  b["command"] = sql;
  auto r = post("zdbc/prepared", compact(b));
  if (!r) {
    ADD_FAILURE() << "prepare: no answer";
    return "";
  }
  if (r->status != 200) {
    ADD_FAILURE() << "prepare " << sql << ": " << r->status << " " << r->body;
    return "";
  }
  return parse_json(r->body)["data"]["rows"][0][5]["preparedId"].asString();
}

std::string Api::execute(const std::string &pid, const std::string &body) {
  auto r = post("zdbc/prepared/" + pid + "/cursors", body);
  if (!r || r->status != 200) {
    ADD_FAILURE() << "execute: " << (r ? std::to_string(r->status) + " " + r->body : "no answer");
    return "";
  }
  return parse_json(r->body)["data"]["rows"][0][5].asString();
}

Json::Value Api::page(const std::string &pid, const std::string &cid, long start, long size,
                      bool schema, long wait_ms) {
  auto r = get("zdbc/prepared/" + pid + "/cursors/" + cid + "?start=" + std::to_string(start) +
               "&size=" + std::to_string(size) + "&wait=" + std::to_string(wait_ms) +
               "&schema=" + (schema ? "true" : "false"));
  if (!r || r->status != 200) {
    ADD_FAILURE() << "page: " << (r ? std::to_string(r->status) + " " + r->body : "no answer");
    // A null value is the failure signal that query tests for.
    return Json::Value();
  }
  bool ok = false;
  Json::Value v = parse_json(r->body, &ok);
  EXPECT_TRUE(ok) << "page is not JSON";
  return v["data"];
}

Json::Value Api::query(const std::string &sql, const std::string &exec_body) {
  const std::string pid = prepare(sql);
  if (pid.empty()) return Json::Value();
  const std::string cid = execute(pid, exec_body);
  if (cid.empty()) return Json::Value();
  Json::Value all;
  // Starting from an empty array keeps size() and iteration valid when the result has no rows.
  all["rows"] = Json::Value(Json::arrayValue);
  long start = 0;
  // Bounded: at most 1000 pages of 500 rows.
  for (int i = 0; i < 1000; ++i) {
    Json::Value p = page(pid, cid, start, 500, i == 0);
    if (p.isNull()) break;
    if (i == 0) all["schema"] = p["schema"];
    for (const auto &row : p["rows"]) all["rows"].append(row);
    start += static_cast<long>(p["rows"].size());
    all["totalRows"] = p["totalRows"];
    // With 1200 rows the pages start at 0, 500 and 1000, and the loop ends when start reaches
    // 1200. While totalRows is negative this test is skipped and only an empty page ends the loop.
    if (p["totalRows"].asInt64() >= 0 && start >= p["totalRows"].asInt64()) break;
    if (p["rows"].empty()) break;
  }
  del("zdbc/prepared/" + pid);
  return all;
}

std::string Api::run(const std::string &sql, const std::string &exec_body) {
  const std::string pid = prepare(sql);
  if (pid.empty()) return "";
  return execute(pid, exec_body);
}

std::vector<std::string> column_names(const Json::Value &data) {
  std::vector<std::string> out;
  for (const auto &c : data["schema"]["columns"]) out.push_back(c["name"].asString());
  return out;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array. On
  // failure the path stays empty and the destructor removes nothing.
  char tmpl[] = "/tmp/kyvo-test-XXXXXX";
  const char *d = mkdtemp(tmpl);
  path = d ? d : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports failure without throwing, which matters inside a
  // destructor.
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

RawConnection::RawConnection(int port) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    fd = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd >= 0) ::close(fd);
}

bool RawConnection::send_all(const std::string &bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test process. A short send is continued from `done`.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RawConnection::send_byte(char c) const {
  return ::send(fd, &c, 1, MSG_NOSIGNAL) == 1;
}

bool RawConnection::closed_by_peer() const {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  // Zero means an orderly close, a negative result a reset. If data is waiting, one byte of it is
  // consumed and the connection counts as open, so read the expected answers first.
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

namespace {

// The length of the complete answer (head and Content-Length body) that starts at `at`, 0
// when it has not all arrived.
size_t answer_length(const std::string &in, size_t at) {
  const size_t end = in.find("\r\n\r\n", at);
  if (end == std::string::npos) return 0;
  // A header found beyond `end` belongs to a later answer and is ignored, which leaves a body
  // length of 0. With the blank line at offset 36 and "Content-Length: 5", the answer takes 36 + 4
  // + 5 = 45 bytes; 16 is the length of the header name with its colon and blank.
  const size_t cl = in.find("Content-Length: ", at);
  const size_t length =
      cl != std::string::npos && cl < end ? std::strtoul(in.c_str() + cl + 16, nullptr, 10) : 0;
  return in.size() < end + 4 + length ? 0 : end + 4 + length - at;
}

size_t complete_answers(const std::string &in) {
  size_t n = 0;
  for (size_t at = 0, len; (len = answer_length(in, at)) != 0; at += len) ++n;
  return n;
}

}  // namespace

std::string RawConnection::read_answers(size_t want, std::chrono::milliseconds within) const {
  std::string in;
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until && complete_answers(in) < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

std::vector<std::pair<int, std::string>> split_answers(const std::string &in) {
  std::vector<std::pair<int, std::string>> out;
  // `at` may reach the end of the input exactly, where compare is still valid and simply finds no
  // match. The status code starts 9 characters in, right after "HTTP/1.1 ".
  for (size_t at = 0, len;
       in.compare(at, 9, "HTTP/1.1 ") == 0 && (len = answer_length(in, at)) != 0; at += len) {
    const size_t body = in.find("\r\n\r\n", at) + 4;
    out.emplace_back(std::atoi(in.c_str() + at + 9), in.substr(body, at + len - body));
  }
  return out;
}

}  // namespace kyvo_test
