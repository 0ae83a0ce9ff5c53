/*
 * Splits each matching header's value at commas, trims the pieces and classifies each as a
 * prepared statement, a cursor of one, or invalid. Invalid pieces stay in the result, so entries
 * keep the order and count the client sent, up to the cap.
 */
#include "release_header.hpp"

#include <strings.h>

namespace kyvo {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// An id segment as the service makes them: not empty, no '/'.
bool id_segment(const std::string &s) {
  return !s.empty() && s.find('/') == std::string::npos;
}

ReleaseEntry classify(std::string text) {
  ReleaseEntry e;
  e.text = std::move(text);
  static const std::string prefix = "zdbc/prepared/";
  // Text shorter than the prefix just compares unequal; position 0 is in range even for empty
  // text.
  if (e.text.compare(0, prefix.size(), prefix) != 0) return e;
  const std::string rest = e.text.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos) {
    if (!id_segment(rest)) return e;
    e.prepared_id = rest;
    e.valid = true;
    return e;
  }
  static const std::string cursors = "/cursors/";
  if (rest.compare(slash, cursors.size(), cursors) != 0) return e;
  const std::string pid = rest.substr(0, slash);
  const std::string cid = rest.substr(slash + cursors.size());
  // For "zdbc/prepared/7/cursors/3/x" the cursor part is "3/x", refused here for its slash.
  if (!id_segment(pid) || !id_segment(cid)) return e;
  e.prepared_id = pid;
  e.cursor_id = cid;
  e.valid = true;
  return e;
}

}  // namespace

std::vector<ReleaseEntry> release_entries(
    const std::vector<std::pair<std::string, std::string>> &headers) {
  std::vector<ReleaseEntry> out;
  for (const auto &h : headers) {
    if (strcasecmp(h.first.c_str(), kReleaseRequestHeader) != 0) continue;
    const std::string &v = h.second;
    if (v.find_first_not_of(" \t") == std::string::npos) continue;
    size_t i = 0;
    for (;;) {
      // Checked before each push, so the cap spans all headers together.
      if (out.size() == kMaxReleasesPerRequest) return out;
      const auto comma = v.find(',', i);
      size_t from = i, to = comma == std::string::npos ? v.size() : comma;
      while (from < to && blank(v[from])) ++from;
      while (to > from && blank(v[to - 1])) --to;
      out.push_back(classify(v.substr(from, to - from)));
      if (comma == std::string::npos) break;
      // After "a," this equals v.size(): the next pass adds an empty, invalid entry and stops.
      i = comma + 1;
    }
  }
  return out;
}

}  // namespace kyvo
