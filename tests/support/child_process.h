#pragma once
// A helper program (a proxy, a client) started by a test and stopped when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ztest {

class ChildProcess {
 public:
  // argv[0] is looked up on PATH. Output goes to `output_file` when given.
  explicit ChildProcess(std::vector<std::string> argv, const std::string &output_file = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  void stop();  // SIGTERM, then SIGKILL after a bounded wait
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A loopback TCP port that was free a moment ago.
int free_loopback_port();
// Waits (bounded) until something accepts connections on 127.0.0.1:port.
bool wait_for_port(int port, int timeout_ms = 5000);
// Runs a shell command; returns its exit status.
int run_command(const std::string &command);

}  // namespace ztest
