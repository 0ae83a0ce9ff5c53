#pragma once
// Overwriting secrets before their memory goes back to the allocator, so that a password does not
// stay behind in freed memory of the application's process (a core file, a later allocation).

#include <string.h>

#include <string>

namespace zodbc {

// Zeroes the text's characters and empties it. explicit_bzero: a plain memset before a free may
// be left out by the optimiser.
template <typename CharT>
void wipe(std::basic_string<CharT> &secret) noexcept {
  if (!secret.empty()) explicit_bzero(&secret[0], secret.size() * sizeof(CharT));
  secret.clear();
}

// Wipes the string when it goes out of scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string &secret) : secret_(secret) {}
  ~WipeOnExit() { wipe(secret_); }
  WipeOnExit(const WipeOnExit &) = delete;
  WipeOnExit &operator=(const WipeOnExit &) = delete;

 private:
  std::string &secret_;
};

}  // namespace zodbc
