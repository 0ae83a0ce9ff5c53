#include "request_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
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
  // The log is the service owner's file: never a link planted by another user (it would
  // make the service append to a file of the link's choosing), never shared through a
  // second name, never writable by others, readable by its owner alone.
  auto refuse = [&](const std::string &why) {
    error = "cannot use log file " + path + ": " + why;
    return false;
  };
  // Non-blocking until it is known to be a regular file: opening a FIFO for writing would
  // wait for a reader forever.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0)
    return refuse(errno == ELOOP   ? "it is a symbolic link"
                  : errno == ENXIO ? "it is not a regular file (a FIFO or device)"
                                   : std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } guard{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  if (st.st_uid != geteuid())
    return refuse("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  if (st.st_nlink != 1) return refuse("it has another name (a hard link)");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("group or others can write it");
  if ((st.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) return refuse(std::strerror(errno));
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return refuse(std::strerror(errno));
  std::FILE *f = fdopen(fd, "a");
  if (!f) return refuse(std::strerror(errno));
  guard.fd = -1;
  file_.reset(f);
  return true;
}

std::string log_escape(std::string_view value) {
  // Printable ASCII but for the characters a shell, a terminal or a reader splitting on
  // quotes would take for something else; everything else as \xHH.
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain =
        c > 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '\'' && c != '`' && c != '$';
    if (plain) {
      out.push_back(ch);
    } else {
      out.append("\\x");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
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
  std::lock_guard<std::mutex> g(mu_);
  std::fprintf(file_.get(), "%s.%03ldZ %s %s %d %.1fms%s%s\n", when,
               static_cast<long>(tv.tv_usec / 1000),
               method.empty() ? "-" : log_escape(method).c_str(),
               masked_target.empty() ? "-" : log_escape(masked_target).c_str(), status, millis,
               note ? " " : "", note ? log_escape(note).c_str() : "");
  std::fflush(file_.get());
}

}  // namespace kyvo
