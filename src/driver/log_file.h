#pragma once
// Opening the log file on a machine shared with other users. The file receives SQL texts and,
// at TRACE level, result rows: it must be the process's user's own file, which nobody else can
// write, reached through directories that nobody else can redirect.

#include <string>

namespace zodbc {

// Opens path for appending (created owner-only when missing) and returns the descriptor, or -1
// with *problem saying why the file is not used:
// - every directory of the path is entered without following a symbolic link, unless the link
//   belongs to this user or to root (system links such as /var/run);
// - the file itself is never a symbolic link;
// - once open, it must be a regular file of this user that group and others cannot write (a
//   FIFO or device is refused without waiting on it), with no other name (hard link).
int open_private_log(const std::string &path, std::string *problem);

// The shared default path, or a path of this user's own beside it ("/tmp/zodbc-<uid>.log" for
// "/tmp/zodbc.log") when the shared file exists and is not this user's regular file.
std::string per_user_log_path(const std::string &shared_path);

}  // namespace zodbc
