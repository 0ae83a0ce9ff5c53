// The service's own request log: one line per request with method, path, status and
// time taken. Secrets never reach it: bodies are not logged, and the path segments
// that carry tokens or session ids are masked.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kyvo {

// The request target as it may be logged: the segment after "/token/" or
// "/sessions/" becomes "****", and so do the values of query parameters whose names
// suggest a secret (token, password, secret, key).
std::string mask_target(const std::string &path, const std::string &query);

// A value as it is written into the log: control characters, non-ASCII bytes, spaces,
// quotes, backslashes, backquotes and '$' as \xHH, so that a line is one line of plain
// words that no shell or terminal reading it acts on.
std::string log_escape(std::string_view value);

class RequestLog {
 public:
  // Appends to `path`, created 0600; refused when it is a symbolic link, not a regular file,
  // another user's, has a second (hard) link or can be written by others. An existing file
  // readable by others is made 0600.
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
