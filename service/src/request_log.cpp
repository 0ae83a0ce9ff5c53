/*
 * Appends one UTC-stamped line per call to a log file and prepares the request target for that
 * line. Masking and writing are separate steps: write prints the target exactly as given, so the
 * caller has to pass it through mask_target first. Until open succeeds, write returns without
 * doing anything.
 */
#include "request_log.hpp"

#include <sys/time.h>

#include <cctype>
#include <ctime>

namespace kyvo {
namespace {

bool secret_name(std::string name) {
  for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char *w : {"token", "password", "passwd", "secret", "key", "session"})
    if (name.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string mask_target(const std::string &path, const std::string &query) {
  std::string out = path;
  for (const char *marker : {"/token/", "/sessions/"}) {
    const auto at = out.find(marker);
    if (at == std::string::npos) continue;
    const auto from = at + std::char_traits<char>::length(marker);
    const auto to = out.find('/', from);
    out.replace(from, to == std::string::npos ? std::string::npos : to - from, "****");
  }
  if (!query.empty()) {
    out.push_back('?');
    size_t i = 0;
    bool first = true;
    // The test is <= so that an empty last part is still handled: "a=1&" keeps its trailing "&".
    while (i <= query.size()) {
      auto amp = query.find('&', i);
      if (amp == std::string::npos) amp = query.size();
      const std::string part = query.substr(i, amp - i);
      const auto eq = part.find('=');
      if (!first) out.push_back('&');
      first = false;
      if (eq != std::string::npos && secret_name(part.substr(0, eq)))
        out.append(part.substr(0, eq)).append("=****");
      else
        out.append(part);
      i = amp + 1;
    }
  }
  return out;
}

bool RequestLog::open(const std::string &path, std::string &error) {
  std::FILE *f = std::fopen(path.c_str(), "a");
  if (!f) {
    error = "cannot open log file " + path;
    return false;
  }
  // write tests file_ without taking the lock, so open belongs before any parallel writes.
  file_.reset(f);
  return true;
}

void RequestLog::write(const std::string &method, const std::string &masked_target, int status,
                       double millis, const char *note) {
  if (!file_) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  gmtime_r(&tv.tv_sec, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
  // Print and flush share one lock, so parallel calls cannot mix their lines.
  std::lock_guard<std::mutex> g(mu_);
  std::fprintf(file_.get(), "%s.%03ldZ %s %s %d %.1fms%s%s\n", when,
               static_cast<long>(tv.tv_usec / 1000), method.c_str(), masked_target.c_str(), status,
               millis, note ? " " : "", note ? note : "");
  std::fflush(file_.get());
}

}  // namespace kyvo
