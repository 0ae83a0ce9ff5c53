#pragma once
// The one writer of variable-length results (character, wide-character and binary data) into
// an application buffer: bounded, terminated where the type has a terminator, and able to
// continue a long value where an earlier call stopped.

#include <sqltypes.h>

#include <cstddef>

namespace zodbc {

// Piece offsets (see write_piece): 0 starts a value from its beginning, a positive offset
// continues it, kPieceDone marks a value delivered to its end.
constexpr SQLLEN kPieceDone = -1;

struct PieceResult {
  SQLLEN length = 0;       // bytes of the value from the piece start on (what the app sees)
  bool truncated = false;  // the rest and its terminator did not fit
  bool no_data = false;    // the value had already been delivered; nothing was written
};

// Copies value[start...] (total bytes in all) into buffer, whose size is capacity bytes: at
// most capacity - terminator bytes, rounded down to whole units (a UTF-16 unit is never split),
// followed by `terminator` zero bytes when the buffer has room for them. A cut UTF-16 piece
// ends between the two halves of a surrogate pair only when the buffer has room for no more
// than one unit (every piece then carries at least one unit). Nothing is written
// past capacity; a null buffer or a capacity below the terminator writes nothing.
//
// offset null: the whole value from its start, every time. offset given: the piece starts at
// *offset; afterwards *offset is where the next piece starts, or kPieceDone once the rest
// fitted; a call with kPieceDone (or an offset past the end) reports no_data. unit is 1 for
// bytes, 2 for UTF-16; terminator is 0 (binary), 1 (char) or 2 (wide).
PieceResult write_piece(void *buffer, SQLLEN capacity, const void *value, std::size_t total,
                        std::size_t unit, std::size_t terminator, SQLLEN *offset);

}  // namespace zodbc
