// Releases a client sends along with a request of its session, in the Kyvo-Release request
// header, instead of one DELETE each: `Kyvo-Release: zdbc/prepared/P/cursors/C, zdbc/prepared/Q`.
// The answer's Kyvo-Released header says how many entries were taken, in order; what was not
// taken the client still has to release.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kyvo {

// Announced on the login answer when the service takes the request header.
constexpr const char *kReleaseAnnounceHeader = "Kyvo-Release-Header";
constexpr const char *kReleaseRequestHeader = "Kyvo-Release";
constexpr const char *kReleaseAnswerHeader = "Kyvo-Released";
// Entries taken from one request; later ones are left to the client (the head limit bounds
// their text).
constexpr size_t kMaxReleasesPerRequest = 64;

struct ReleaseEntry {
  std::string text;         // as sent, spaces around it trimmed
  bool valid = false;       // names a prepared statement or a cursor; else it names nothing
  std::string prepared_id;  // P
  std::string cursor_id;    // C; empty for the release of the prepared statement itself
};

// The entries of every Kyvo-Release header of a request (the values in order, each a list
// separated by commas), at most kMaxReleasesPerRequest of them. An empty or all-blank value
// holds none.
std::vector<ReleaseEntry> release_entries(
    const std::vector<std::pair<std::string, std::string>> &headers);

}  // namespace kyvo
