// The service's own request log: one line per request with method, path, status and
// time taken. Secrets never reach it: bodies are not logged, and the path segments
// that carry tokens or session ids are masked.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace kyvo {

// The request target as it may be logged: the segment after "/token/" or
// "/sessions/" becomes "****", and so do the values of query parameters whose names
// suggest a secret (token, password, secret, key).
std::string mask_target(const std::string &path, const std::string &query);

class RequestLog {
 public:
  bool open(const std::string &path, std::string &error);
  bool is_open() const { return file_ != nullptr; }
  void write(const std::string &method, const std::string &masked_target, int status, double millis,
             const char *note = nullptr);

 private:
  struct Closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
  };
  std::mutex mu_;
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace kyvo
