#include "config/profile_cache.h"

#include <odbcinst.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "driver/log.h"

// unixODBC's installer names the files it reads DSNs from through these two (the user's file,
// from ODBCINI or the home directory, and the system's, from ODBCSYSINI or its built-in
// directory). They are declared weak: an installer without them leaves the cache unused.
extern "C" {
int _odbcinst_UserINI(char *file_name, int verify) __attribute__((weak));
int _odbcinst_SystemINI(char *file_name, int verify) __attribute__((weak));
}

namespace zodbc {

namespace {

long long ns_of(const struct timespec &t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

ProfileFilesState::File file_state(std::string path) {
  ProfileFilesState::File file;
  file.path = std::move(path);
  struct stat st {};
  if (::stat(file.path.c_str(), &st) == 0) {
    file.present = true;
    file.device = static_cast<unsigned long long>(st.st_dev);
    file.inode = static_cast<unsigned long long>(st.st_ino);
    file.size = static_cast<long long>(st.st_size);
    file.modified_ns = ns_of(st.st_mtim);
    file.changed_ns = ns_of(st.st_ctim);
  }
  return file;
}

// The path one of the installer's functions writes (verify off: it neither creates nor opens
// the file); empty when it fails.
std::string installer_path(int (*name_file)(char *, int)) {
  // Its callers give it a buffer of the platform's file-name limit plus one; twice that, with
  // its last byte kept zero, holds whatever it writes terminated.
  char buffer[2 * 4096 + 16];
  buffer[0] = '\0';
  buffer[sizeof buffer - 1] = '\0';
  if (!name_file(buffer, 0)) return std::string();
  return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

void wipe_profile(DsnProfile &profile) {
  wipe_values(profile.config);
}

}  // namespace

bool ProfileFilesState::File::operator==(const File &other) const {
  return std::tie(path, present, device, inode, size, modified_ns, changed_ns) ==
         std::tie(other.path, other.present, other.device, other.inode, other.size,
                  other.modified_ns, other.changed_ns);
}

bool ProfileFilesState::operator==(const ProfileFilesState &other) const {
  return known == other.known && config_mode == other.config_mode && files == other.files;
}

long long ProfileFilesState::latest_change_ns() const {
  long long latest = 0;
  for (const File &file : files) {
    if (!file.present) continue;
    latest = std::max(latest, std::max(file.modified_ns, file.changed_ns));
  }
  return latest;
}

ProfileFilesState current_profile_files() {
  ProfileFilesState state;
  if (_odbcinst_UserINI == nullptr || _odbcinst_SystemINI == nullptr) return state;
  UWORD mode = ODBC_BOTH_DSN;
  if (!SQLGetConfigMode(&mode)) return state;
  state.config_mode = mode;
  // The files a read of "odbc.ini" goes to under each mode: the user's first, then the system's.
  if (mode == ODBC_BOTH_DSN || mode == ODBC_USER_DSN) {
    std::string path = installer_path(_odbcinst_UserINI);
    if (path.empty()) return state;
    state.files.push_back(file_state(std::move(path)));
  }
  if (mode == ODBC_BOTH_DSN || mode == ODBC_SYSTEM_DSN) {
    std::string path = installer_path(_odbcinst_SystemINI);
    if (path.empty()) return state;
    state.files.push_back(file_state(std::move(path)));
  }
  state.known = !state.files.empty();
  return state;
}

ProfileCache::ProfileCache(std::chrono::nanoseconds settle, FilesProbe probe)
    : settle_(settle), probe_(std::move(probe)) {}

ProfileCache::~ProfileCache() {
  clear();
}

void ProfileCache::drop(std::map<std::string, Entry>::iterator at) {
  wipe_profile(at->second.profile);
  entries_.erase(at);
}

void ProfileCache::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!entries_.empty()) drop(entries_.begin());
}

DsnProfile ProfileCache::get(const std::string &dsn, const Loader &load) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ProfileFilesState before = probe_();
  auto at = entries_.find(dsn);
  if (at != entries_.end()) {
    if (before.known && at->second.files == before) {
      LOG("Profile of DSN %s: the ini files are unchanged since it was read.", dsn.c_str());
      return at->second.profile;
    }
    drop(at);
  }
  DsnProfile profile = load();
  // Kept only when the files did not change while they were read and have been still for
  // longer than the file system's timestamps can tell apart.
  const ProfileFilesState after = probe_();
  const long long now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  if (before.known && after == before && now_ns - after.latest_change_ns() >= settle_.count()) {
    if (entries_.size() >= kMaxEntries) {
      while (!entries_.empty()) drop(entries_.begin());
    }
    entries_.emplace(dsn, Entry{after, profile});
  }
  return profile;
}

}  // namespace zodbc
