#pragma once
// A stand-in for libcurl's easy interface, linked into the fuzzers instead of the real library:
// the driver's transport runs unchanged (options, callbacks, status, retries), but every
// transfer is answered from a script in memory, so an answer body reaches exactly the code that
// reads real answers, without a socket.

#include <deque>
#include <string>
#include <vector>

namespace fakecurl {

struct Answer {
  long status = 200;
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines
};

struct Request {
  std::string method;  // GET, POST, DELETE
  std::string url;
  std::string body;
};

// Answers for the next transfers, in order. DELETE requests are answered 200 {} without using
// the script; a transfer with no answer left gets 404 (never retried by the driver).
// Safe to call while another thread makes transfers (the connection's release sender).
void script(std::deque<Answer> answers);
std::vector<Request> requests();
void clear_requests();

}  // namespace fakecurl
