#pragma once
// What the driver sent and what the service saw, for the execution tests: request bodies from
// the driver's log ("do_http() to URL ..., with request body of:" lines) and method/target pairs
// from the service's request log.

#include <json/json.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/service_fixture.h"

namespace ztest {

struct SentRequest {
  std::string url;
  std::string body;  // empty when the request had none
};

inline std::vector<SentRequest> sent_requests(const std::string &log) {
  std::vector<SentRequest> out;
  const std::string marker = "do_http() to URL ";
  const std::string with_body = ", with request body of:\n";
  for (size_t pos = log.find(marker); pos != std::string::npos; pos = log.find(marker, pos + 1)) {
    const size_t start = pos + marker.size();
    const size_t eol = log.find('\n', start);
    const size_t wb = log.find(with_body, start);
    SentRequest r;
    if (wb != std::string::npos && wb < eol) {
      r.url = log.substr(start, wb - start);
      const size_t body_start = wb + with_body.size();
      r.body = log.substr(body_start, log.find('\n', body_start) - body_start);
    } else {
      r.url = log.substr(start, eol - start);
    }
    out.push_back(r);
  }
  return out;
}

struct SeenRequest {
  std::string method;
  std::string target;
  int status = 0;
  bool rode = false;  // a release the service took from another request's Kyvo-Release header
};

inline std::vector<SeenRequest> seen_requests(const std::string &service_log) {
  std::vector<SeenRequest> out;
  std::istringstream in(service_log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string when;
    SeenRequest r;
    static const std::string kRode = " (Kyvo-Release)";
    r.rode = line.size() > kRode.size() &&
             line.compare(line.size() - kRode.size(), kRode.size(), kRode) == 0;
    if (fields >> when >> r.method >> r.target >> r.status) out.push_back(r);
  }
  return out;
}

// A ServiceTest whose marks let a test look only at what one step sent.
class ExecFixture : public ServiceTest {
 protected:
  // These tests follow releases as DELETE requests of their own: the service is not asked to
  // take them in the header of the next request.
  void adjust_service(KyvoOptions &options) override { options.release_header = false; }
  void mark() {
    log_mark_ = driver_log().size();
    service_mark_ = seen_requests(settled_service_log()).size();
  }
  // The service writes a request's line after sending the answer: wait (bounded) until the
  // log stops growing so that a mark never falls before the previous request's line.
  std::string settled_service_log() const {
    std::string last = service->service_log();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string now = service->service_log();
      if (now == last) break;
      last = std::move(now);
    }
    return last;
  }
  std::vector<SentRequest> sent() const {
    const std::string log = driver_log();
    return sent_requests(log.size() > log_mark_ ? log.substr(log_mark_) : std::string());
  }
  std::vector<SeenRequest> seen() const {
    auto all = seen_requests(settled_service_log());
    return std::vector<SeenRequest>(all.begin() + std::min(service_mark_, all.size()), all.end());
  }
  // "METHOD path-suffix" of each request the service saw since the mark, with the ids
  // replaced by "<id>" so that a test can compare sequences.
  std::vector<std::string> seen_shapes() const;
  // The shapes seen since mark(), split: the releases (DELETE), which a sender of their own
  // sends beside the statement's requests, and the statement's requests. Each list in the order
  // the service received it.
  struct SplitShapes {
    std::vector<std::string> releases;
    std::vector<std::string> requests;
  };
  // A release goes out on its sender's thread beside the calls that follow it: with
  // `releases` given, wait (bounded) until the service has seen at least that many.
  SplitShapes seen_split(std::size_t releases = 0) const {
    SplitShapes out;
    for (int attempt = 0; attempt < 250; ++attempt) {
      out = SplitShapes();
      for (auto &shape : seen_shapes())
        (shape.rfind("DELETE ", 0) == 0 ? out.releases : out.requests).push_back(shape);
      if (out.releases.size() >= releases) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }
  // The body of the last request to a URL ending in `suffix`; "" when none.
  std::string last_body_to(const std::string &suffix) const {
    std::string body = "<none>";
    for (const auto &r : sent()) {
      if (r.url.size() >= suffix.size() &&
          r.url.compare(r.url.size() - suffix.size(), suffix.size(), suffix) == 0) {
        body = r.body;
      }
    }
    return body;
  }
  // Adds one fault rule to the service (see its fault-injection control resource).
  void inject(const Json::Value &rule) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    ASSERT_EQ(service->control("/_kyvo/faults", Json::writeString(w, rule)), 200);
  }
  SQLRETURN exec_direct(SQLHSTMT s, const std::string &sql) {
    return SQLExecDirectW(s, (SQLWCHAR *)W(sql).c_str(), SQL_NTS);
  }
  SQLRETURN prepare(SQLHSTMT s, const std::string &sql) {
    return SQLPrepareW(s, (SQLWCHAR *)W(sql).c_str(), SQL_NTS);
  }

 private:
  size_t log_mark_ = 0;
  size_t service_mark_ = 0;
};

inline std::vector<std::string> ExecFixture::seen_shapes() const {
  std::vector<std::string> out;
  for (const auto &r : seen()) {
    std::string t = r.target;
    const size_t q = t.find('?');
    std::string query = q == std::string::npos ? "" : t.substr(q);
    t = t.substr(0, q);
    const size_t z = t.find("/zdbc/");
    if (z == std::string::npos) continue;  // login and the like
    std::istringstream parts(t.substr(z + 1));
    std::string seg, shape;
    int i = 0;
    while (std::getline(parts, seg, '/')) {
      shape += (i ? "/" : "") + ((i == 2 || i == 4) ? std::string("<id>") : seg);
      ++i;
    }
    out.push_back(r.method + " " + shape +
                  (query.rfind("?start=0", 0) == 0 && query.size() == 8 ? "?start=0" : ""));
  }
  return out;
}

}  // namespace ztest
