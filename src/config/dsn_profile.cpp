#include "config/dsn_profile.h"

#include <odbcinst.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "config/profile_cache.h"
#include "driver/log.h"
#include "util/wipe.h"

namespace zodbc {

namespace {

const char *const kProfileFile = "odbc.ini";

const utf16string &profile_file_w() {
  static const utf16string name = utf8_to_utf16(kProfileFile);
  return name;
}

// The installer library reads and writes the profile files with state of its own; connections
// of different threads read DSNs at once, so its calls are made one at a time (a file read,
// never a network exchange).
std::mutex &installer_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Every read and write of the profile goes through these two, under that lock.
int read_profile(const utf16char_t *section, const utf16char_t *key, const utf16char_t *fallback,
                 utf16char_t *buffer, int units) {
  std::lock_guard<std::mutex> lock(installer_mutex());
  return SQLGetPrivateProfileStringW(section, key, fallback, buffer, units,
                                     profile_file_w().c_str());
}

bool write_profile(const utf16char_t *section, const utf16char_t *key, const utf16char_t *value) {
  std::lock_guard<std::mutex> lock(installer_mutex());
  return SQLWritePrivateProfileStringW(section, key, value, profile_file_w().c_str()) != 0;
}

bool is_high_surrogate(utf16char_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// Every connect to a DSN reads its section more than once (the settings, then the names of its
// entries for the notices), and applications connect to the same few DSNs again and again.
ProfileCache &profile_cache() {
  static ProfileCache cache(std::chrono::seconds(2));
  return cache;
}

std::vector<std::string> read_profile_key_names(const std::string &dsn) {
  std::vector<std::string> names;
  utf16string dsn_w;
  if (!try_utf8_to_utf16(dsn, dsn_w)) return names;
  // A null key asks the installer for the names of the section, each ended by a zero.
  constexpr int kNamesBufferUnits = 8192;
  std::vector<utf16char_t> buffer(kNamesBufferUnits, 0);
  const utf16char_t empty[1] = {0};
  const int count = read_profile(dsn_w.c_str(), nullptr, empty, buffer.data(), kNamesBufferUnits);
  const std::size_t end =
      static_cast<std::size_t>(std::max(0, std::min(count, kNamesBufferUnits - 1)));
  std::size_t pos = 0;
  while (pos < end) {
    std::size_t stop = pos;
    while (stop < end && buffer[stop] != 0) ++stop;
    std::string name;
    if (stop > pos &&
        try_utf16_to_utf8(buffer.data() + pos, static_cast<std::uint32_t>(stop - pos), name)) {
      names.push_back(std::move(name));
    }
    pos = stop + 1;
  }
  return names;
}

// The default given for one read's keys: unixODBC's installer keeps what it answered for a
// section, key and default for a while (and past its expiry until a later call removes it)
// without looking at the file again, so a default never asked with before makes every value
// come from the file as it is now. A value cannot hold a control character of its own.
std::string fresh_read_default() {
  static std::atomic<unsigned long long> reads{0};
  return "\x1F" + std::to_string(++reads);
}

// The section through the installer: one read lists its entries (the installer never answers a
// listing from memory), then only the known keys it holds are read (the installer's key names
// match without regard to case).
DsnProfile read_section(const std::string &dsn, const utf16string &dsn_w) {
  DsnProfile profile;
  const std::string absent = fresh_read_default();
  profile.key_names = read_profile_key_names(dsn);
  const std::vector<std::string> &present = profile.key_names;
  auto same_name = [](const std::string &a, const char *b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t k = 0; k < n; ++k) {
      if (std::tolower(static_cast<unsigned char>(a[k])) !=
          std::tolower(static_cast<unsigned char>(b[k])))
        return false;
    }
    return true;
  };
  ConfigMap &config = profile.config;
  std::size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i].id == CK_DSN) continue;
    const bool listed = std::any_of(present.begin(), present.end(), [&](const std::string &name) {
      return same_name(name, keys[i].name);
    });
    std::string value;
    // A section listed as empty (a DSN always holds its Driver key) is read key by key.
    if ((listed || present.empty()) &&
        get_profile_config_attr(dsn_w, keys[i].name, absent, value) > 0 && value != absent) {
      set_config_attr_value(config, keys[i].name, value);
    }
    wipe(value);
  }
  if (migrate_config(config)) {
    LOG("DSN %s config was migrated to:  %s (in memory; the file is left as it is)", dsn.c_str(),
        config_key_names(config).c_str());
  }
  return profile;
}

DsnProfile cached_dsn_profile(const std::string &dsn) {
  utf16string dsn_w;
  if (!try_utf8_to_utf16(dsn, dsn_w)) {
    LOG_WARN("DSN name is not valid UTF-8; no profile read.");
    return DsnProfile();
  }
  return profile_cache().get(dsn, [&] { return read_section(dsn, dsn_w); });
}

}  // namespace

bool is_single_line_value(const std::string &text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // count as below 0x20. Empty text passes, which lets keys without a value be written as empty
  // entries.
  return std::none_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte == 0x7F || (byte < 0x20 && byte != '\t');
  });
}

int get_profile_config_attr(const utf16string &dsn, const std::string &key,
                            const std::string &default_value, std::string &out) {
  out.clear();
  utf16string key_w, default_w;
  if (!try_utf8_to_utf16(key, key_w) || !try_utf8_to_utf16(default_value, default_w)) return 0;
  utf16char_t buffer[kProfileValueBufferUnits] = {0};
  const int count =
      read_profile(dsn.c_str(), key_w.c_str(), default_w.c_str(), buffer, kProfileValueBufferUnits);
  if (count > 0) {
    std::uint32_t units = static_cast<std::uint32_t>(std::min(count, kProfileValueBufferUnits - 1));
    // A value cut by the buffer may end inside a surrogate pair; the lone half is dropped.
    if (is_high_surrogate(buffer[units - 1])) --units;
    if (!try_utf16_to_utf8(buffer, units, out)) {
      LOG_WARN("Profile value of %s is not valid text; ignoring it.", key.c_str());
      out.clear();
    }
  }
  return count;
}

bool set_profile_config_attr(const std::string &dsn, const std::string &key,
                             const std::string &value) {
  if (!is_single_line_value(dsn) || !is_single_line_value(key) || !is_single_line_value(value)) {
    LOG_WARN("Refusing to write profile entry %s: it holds a line break or control character.",
             key.c_str());
    return false;
  }
  utf16string dsn_w, key_w, value_w;
  if (!try_utf8_to_utf16(dsn, dsn_w) || !try_utf8_to_utf16(key, key_w) ||
      !try_utf8_to_utf16(value, value_w)) {
    LOG_WARN("Refusing to write profile entry %s: it is not valid UTF-8.", key.c_str());
    return false;
  }
  return write_profile(dsn_w.c_str(), key_w.c_str(), value_w.c_str());
}

DsnProfile read_dsn_profile(const std::string &dsn) {
  utf16string dsn_w;
  if (!try_utf8_to_utf16(dsn, dsn_w)) return DsnProfile();
  return read_section(dsn, dsn_w);
}

std::vector<std::string> get_profile_key_names(const std::string &dsn) {
  return cached_dsn_profile(dsn).key_names;
}

ConfigMap get_dsn_profile_config(const std::string &dsn) {
  DsnProfile profile = cached_dsn_profile(dsn);
  LOG("Profile config for DSN %s:  %s", dsn.c_str(), config_key_names(profile.config).c_str());
  return std::move(profile.config);
}

bool store_dsn_profile_config(const std::string &dsn, ConfigMap config, bool *password_left_out) {
  WipeValuesOnExit forget_values(config);
  migrate_config(config);
  if (password_left_out != nullptr) *password_left_out = false;
  std::size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i].id == CK_DSN || !has_config_attr_value(config, keys[i].name)) continue;
    if (is_secret_config_key(keys[i].name)) {
      if (password_left_out != nullptr) *password_left_out = true;
      continue;
    }
    if (!set_profile_config_attr(dsn, keys[i].name, get_config_attr_value(config, keys[i].name))) {
      return false;
    }
  }
  return true;
}

}  // namespace zodbc
