#pragma once
// Starts a real kyvo-local service on a free loopback port for one test (or one test binary)
// and stops it afterwards.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ztest {

struct KyvoOptions {
  std::vector<std::string> schemas;  // NAME=FILE; empty: the service's default in-memory schema
  std::string user = "tester";
  std::string password = "Secr3t-Pass!";
  bool fault_injection = true;  // with a fresh random token, which control() sends
  bool count_upfront = false;
  // Releases ride on the next request (Kyvo-Release); false: the service takes only DELETEs.
  bool release_header = true;
  std::string tls_cert, tls_key;        // HTTPS when both are set
  std::vector<std::string> extra_args;  // anything else, passed as given
};

class KyvoLocal {
 public:
  explicit KyvoLocal(KyvoOptions options = {});
  ~KyvoLocal();
  KyvoLocal(const KyvoLocal &) = delete;
  KyvoLocal &operator=(const KyvoLocal &) = delete;

  static bool available();  // false when the build has no kyvo-local
  void start();
  void stop();  // SIGTERM, then SIGKILL after a bounded wait
  void kill_hard();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  const std::string &base_url() const { return base_url_; }  // http://127.0.0.1:PORT
  const KyvoOptions &options() const { return options_; }
  std::string service_log() const;  // the service's own request log
  // Requests in the service's log whose method is `method` and whose target starts with
  // `target_prefix`. The service logs a request after answering it, so this waits (bounded)
  // until at least `at_least` are there.
  int request_count(const std::string &method, const std::string &target_prefix,
                    int at_least = 0) const;

  // A POST to the fault-injection control resource, with its token; returns the HTTP status.
  long control(const std::string &path, const std::string &json_body);
  // A plain HTTP request to the service (for checks outside the driver).
  long http(const std::string &method, const std::string &path, const std::string &body,
            std::string *response = nullptr, const std::vector<std::string> &headers = {});

 private:
  KyvoOptions options_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_url_;
  std::string dir_;
  std::string fault_token_;
};

}  // namespace ztest
