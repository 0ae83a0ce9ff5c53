/*
 * Opens the log file by walking its path one directory at a time, each opened relative to the
 * descriptor of the one before. open_private_log then examines the opened file through its
 * descriptor and gives a reason for whatever it refuses. Fd closes what is held on each early
 * return, and only success releases the descriptor to the caller. per_user_log_path merely chooses
 * a name, which must still pass through open_private_log.
 */
#include "driver/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zodbc {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Empty pieces are dropped: "/tmp//zodbc.log" gives "tmp" and "zodbc.log", and "/" gives nothing.
std::vector<std::string> split_path(const std::string &path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

bool trusted_owner(uid_t owner) {
  return owner == geteuid() || owner == 0;
}

std::string errno_text(const char *what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

int open_private_log(const std::string &path, std::string *problem) {
  std::string ignored;
  std::string &why = problem != nullptr ? *problem : ignored;
  const std::vector<std::string> parts = split_path(path);
  // The empty test comes first because back() is undefined on an empty string. "logs/" would
  // otherwise split to "logs" and pass for a file name.
  if (parts.empty() || path.back() == '/') {
    why = "it names no file";
    return -1;
  }
  // O_PATH needs only search permission on each directory, as a plain open of the path would.
  Fd dir(open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    why = errno_text("it cannot be opened", errno);
    return -1;
  }
  // Stops before the last part, which is the file: for "/tmp/a/x.log" it enters "tmp" and "a".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char *name = parts[i].c_str();
    struct stat st;
    if (fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      why = errno_text("it cannot be opened", errno);
      return -1;
    }
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (S_ISLNK(st.st_mode)) {
      if (!trusted_owner(st.st_uid)) {
        why = "the directory " + parts[i] + " in its path is a symbolic link of another user";
        return -1;
      }
    } else {
      // If the entry is replaced by a link after fstatat, openat fails instead of following it.
      flags |= O_NOFOLLOW;
    }
    const int next = openat(dir.get(), name, flags);
    if (next < 0) {
      why = errno_text("it cannot be opened", errno);
      return -1;
    }
    // The old directory may be closed only now, since next was opened relative to it.
    dir.reset(next);
  }
  // Non-blocking until it is known to be a regular file: opening a FIFO for writing would
  // otherwise wait for a reader forever.
  Fd file(openat(dir.get(), parts.back().c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                 0600));
  if (file.get() < 0) {
    why = errno == ELOOP ? std::string("it is a symbolic link")
                         : errno_text("it cannot be opened", errno);
    return -1;
  }
  // Asks the descriptor, not the name, so the checks below hold for the very file that will be
  // written.
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    why = errno_text("it cannot be examined", errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    return -1;
  }
  if (st.st_uid != geteuid()) {
    why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return -1;
  }
  // The 0600 above applies only to a newly created file; an existing one keeps its mode, and 0620,
  // for example, is refused here.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "group or others can write it";
    return -1;
  }
  if (st.st_nlink > 1) {
    why = "it has another name (a hard link)";
    return -1;
  }
  // Reads the flags before writing them back, so that O_APPEND survives when O_NONBLOCK is
  // cleared.
  const int status = fcntl(file.get(), F_GETFL);
  if (status < 0 || fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    why = errno_text("it cannot be set up", errno);
    return -1;
  }
  return file.release();
}

std::string per_user_log_path(const std::string &shared_path) {
  struct stat st;
  // lstat sees a link as a link, so it never counts as this user's regular file. On failure, such
  // as a missing file, the shared name is kept.
  if (lstat(shared_path.c_str(), &st) != 0) return shared_path;
  if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) return shared_path;
  const std::string suffix = "-" + std::to_string(geteuid());
  const std::size_t slash = shared_path.rfind('/');
  const std::size_t dot = shared_path.rfind('.');
  // A dot before the last slash belongs to a directory: for uid 1000, "/var/my.d/log" becomes
  // "/var/my.d/log-1000", while "/tmp/zodbc.log" becomes "/tmp/zodbc-1000.log".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return shared_path + suffix;
  }
  return shared_path.substr(0, dot) + suffix + shared_path.substr(dot);
}

}  // namespace zodbc
