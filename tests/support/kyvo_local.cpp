/*
 * Runs a child service for a test: start() writes a users file into a scratch directory, turns the
 * options into arguments, spawns the program and learns its port from the first line it prints.
 * http() and control() then work from the base URL this leaves behind, and the log readers from
 * the directory. Directory, port and fault token outlive stop(), so a second start() asks for the
 * same port and token. A positive process id means running; stop() and kill_hard() reset it once
 * the child is reaped, and the destructor stops the child before deleting its directory.
 */
#include "support/kyvo_local.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace ztest {

namespace {

// 128 random bits in hex, for the fault control token of one service.
std::string random_token() {
  unsigned char bytes[16] = {};
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  urandom.read(reinterpret_cast<char *>(bytes), sizeof bytes);
  if (!urandom) throw std::runtime_error("cannot read /dev/urandom");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // High nibble first: 0xAF becomes "af", so 16 bytes give 32 characters.
  for (unsigned char b : bytes) out.append({kHex[b >> 4], kHex[b & 15]});
  return out;
}

// libcurl's write callback. Returning less than size * n would make libcurl abort the transfer.
size_t collect(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

KyvoLocal::KyvoLocal(KyvoOptions options) : options_(std::move(options)) {}

KyvoLocal::~KyvoLocal() {
  stop();
  // The variable counts as set even when its value is empty.
  if (!dir_.empty() && getenv("ZODBC_KEEP_TEST_DIR") == nullptr) {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
}

bool KyvoLocal::available() {
  return ZODBC_KYVO_LOCAL_PATH[0] != '\0';
}

void KyvoLocal::start() {
  if (!available()) throw std::runtime_error("kyvo-local is not part of this build");
  if (dir_.empty()) {
    char tmpl[] = "/tmp/kyvo-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  // The password goes through a users file, never the command line.
  std::string users = dir_ + "/users";
  {
    // The inner block closes the stream, so the line is written out before the child starts.
    std::ofstream out(users, std::ios::trunc);
    out << options_.user << ":" << options_.password << "\n";
  }
  chmod(users.c_str(), 0600);

  // Port 0 lets the system choose on the first start; a restart asks for the known port, so URLs
  // taken earlier stay valid.
  std::vector<std::string> args = {ZODBC_KYVO_LOCAL_PATH,
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   port_ > 0 ? std::to_string(port_) : "0",
                                   "--users-file",
                                   users,
                                   "--log",
                                   dir_ + "/service.log"};
  for (const auto &s : options_.schemas) {
    args.push_back("--schema");
    args.push_back(s);
  }
  if (options_.fault_injection) {
    if (fault_token_.empty()) fault_token_ = random_token();
    args.insert(args.end(), {"--fault-injection", "--fault-token", fault_token_});
  }
  if (options_.count_upfront) args.push_back("--count-upfront");
  if (!options_.release_header) args.push_back("--no-release-header");
  if (!options_.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", options_.tls_cert, "--tls-key", options_.tls_key});
  }
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());

  int out_pipe[2];
  // Both ends close on exec; the child keeps only the copy that dup2 puts on its standard output.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::vector<char *> argv;
  // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
  // returns.
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this end still open here, read() would never report end of file if the child exits early.
  close(out_pipe[1]);
  if (err != 0) {
    close(out_pipe[0]);
    throw std::runtime_error("cannot start kyvo-local");
  }
  pid_ = pid;

  // The first line names the address: "kyvo-local listening on http://127.0.0.1:PORT".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    struct pollfd pfd = {out_pipe[0], POLLIN, 0};
    // Short slices let the loop look at the deadline; a time-out or an interrupted poll just tries
    // again.
    if (poll(&pfd, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out_pipe[0], buf, sizeof(buf));
    if (n <= 0) break;
    line.append(buf, n);
  }
  close(out_pipe[0]);  // later output goes nowhere; the service must not die of SIGPIPE
  size_t at = line.find("://");
  // Searching from at + 3 skips the colon of "://" itself and finds the one before the port.
  size_t colon = at == std::string::npos ? std::string::npos : line.find(':', at + 3);
  if (colon == std::string::npos) {
    stop();
    throw std::runtime_error("kyvo-local did not report its address: " + line);
  }
  port_ = atoi(line.c_str() + colon + 1);
  size_t scheme_start = line.rfind(' ', at);
  base_url_ = line.substr(scheme_start + 1, colon - scheme_start - 1) + ":" + std::to_string(port_);
}

void KyvoLocal::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 100 polls of 50 ms give the child about 5 seconds before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill_hard();
}

void KyvoLocal::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string KyvoLocal::service_log() const {
  std::ifstream in(dir_ + "/service.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int KyvoLocal::request_count(const std::string &method, const std::string &target_prefix,
                             int at_least) const {
  // The leading space keeps the method from matching the tail of a longer word.
  const std::string needle = " " + method + " " + target_prefix;
  int n = 0;
  // Bounded, and long enough for a loaded host: the wait ends as soon as the lines are there.
  for (int i = 0; i < 500; ++i) {
    // The log is read afresh on each of up to 500 rounds, about 10 seconds in all. With at_least 0
    // the first count is returned; when the rounds run out, the last count is, even if too low.
    const std::string log = service_log();
    n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    if (n >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

long KyvoLocal::http(const std::string &method, const std::string &path, const std::string &body,
                     std::string *response, const std::vector<std::string> &headers) {
  CURL *curl = curl_easy_init();
  if (!curl) return -1;
  std::string sink;
  std::string url = base_url_ + path;
  struct curl_slist *list = nullptr;
  for (const auto &h : headers) list = curl_slist_append(list, h.c_str());
  if (!body.empty()) list = curl_slist_append(list, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // An empty POST still sets a zero-length body. libcurl does not copy these bytes, so body must
  // live until the transfer ends.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, response ? response : &sink);
  // Stays -1 when the transfer fails, which no HTTP status can be.
  long status = -1;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return status;
}

long KyvoLocal::control(const std::string &path, const std::string &json_body) {
  return http("POST", path, json_body, nullptr, {"Authorization: Bearer " + fault_token_});
}

}  // namespace ztest
