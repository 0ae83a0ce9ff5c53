#pragma once
// What the installer library read for a DSN, kept for the process while the ini files it reads
// DSNs from are unchanged, so that a connect to a DSN read before makes no installer call.
//
// The installer stays the only reader of the files: this module asks it which files it reads
// (for the configuration mode in force) and compares only their identity (device, inode, size,
// modification and change times), never their text.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_map.h"

namespace zodbc {

// A DSN's section as read: the known keys' values (migrated) and the names of every entry.
struct DsnProfile {
  ConfigMap config;
  std::vector<std::string> key_names;
};

// The files a DSN read goes to, and their state when they were looked at.
struct ProfileFilesState {
  struct File {
    std::string path;
    bool present = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    long long modified_ns = 0, changed_ns = 0;
    bool operator==(const File &other) const;
  };
  bool known = false;  // false: the installer does not say which files it reads
  int config_mode = 0;
  std::vector<File> files;
  bool operator==(const ProfileFilesState &other) const;
  // The latest modification or change time of the files, in ns since the epoch.
  long long latest_change_ns() const;
};

// The installer's files for DSNs under its current configuration mode, as they are now.
ProfileFilesState current_profile_files();

class ProfileCache {
 public:
  using Loader = std::function<DsnProfile()>;
  using FilesProbe = std::function<ProfileFilesState()>;

  // Files changed less than settle ago are read at every call: a change made within the file
  // system's timestamp granularity of the last read would leave the identity as it was.
  explicit ProfileCache(std::chrono::nanoseconds settle, FilesProbe probe = current_profile_files);
  ~ProfileCache();
  ProfileCache(const ProfileCache &) = delete;
  ProfileCache &operator=(const ProfileCache &) = delete;

  // The profile of dsn: what load() returned for it earlier if the files are as they were
  // then, or load()'s answer now (kept when the files are settled and known).
  DsnProfile get(const std::string &dsn, const Loader &load);
  // Forgets every profile (their values wiped).
  void clear();

  // Distinct DSNs kept at most; past it the cache starts afresh.
  static constexpr std::size_t kMaxEntries = 64;

 private:
  struct Entry {
    ProfileFilesState files;
    DsnProfile profile;
  };
  void drop(std::map<std::string, Entry>::iterator at);

  std::chrono::nanoseconds settle_;
  FilesProbe probe_;
  std::mutex mutex_;  // held across a load: connects of other threads wait for the same read
  std::map<std::string, Entry> entries_;
};

}  // namespace zodbc
