#include "convert/piece_writer.h"

#include <cstdint>
#include <cstring>

#include "util/zassert.h"

namespace zodbc {

PieceResult write_piece(void *buffer, SQLLEN capacity, const void *value, std::size_t total,
                        std::size_t unit, std::size_t terminator, SQLLEN *offset) {
  ZASSERT(unit == 1 || unit == 2);
  PieceResult result;
  std::size_t start = 0;
  if (offset != nullptr) {
    if (*offset < 0 || static_cast<std::size_t>(*offset) > total) {
      result.no_data = true;
      return result;
    }
    start = static_cast<std::size_t>(*offset);
  }
  const std::size_t remaining = total - start;
  const std::size_t cap =
      (buffer != nullptr && capacity > 0) ? static_cast<std::size_t>(capacity) : 0;
  std::size_t copied = 0;
  if (cap > 0 && cap >= terminator) {
    const std::size_t room = (cap - terminator) / unit * unit;
    copied = remaining < room ? remaining : room;
    if (unit == 2 && copied < remaining && copied > 2) {
      // A cut piece does not end on the first half of a surrogate pair when it can end before
      // it: the next piece gets the whole character. A buffer with room for one unit only gets
      // the pair as two pieces of one unit each, so that reading in pieces always moves on.
      std::uint16_t last;
      std::memcpy(&last, static_cast<const unsigned char *>(value) + start + copied - 2, 2);
      if (last >= 0xD800 && last <= 0xDBFF) copied -= 2;
    }
    auto *out = static_cast<unsigned char *>(buffer);
    if (copied > 0) std::memcpy(out, static_cast<const unsigned char *>(value) + start, copied);
    if (terminator > 0) std::memset(out + copied, 0, terminator);
  }
  result.length = static_cast<SQLLEN>(remaining);
  result.truncated = remaining + terminator > cap;
  if (offset != nullptr) {
    *offset = result.truncated ? static_cast<SQLLEN>(start + copied) : kPieceDone;
  }
  return result;
}

}  // namespace zodbc
