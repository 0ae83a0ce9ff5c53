#pragma once
// Exact readings of a JSON number's text (as the service wrote it: "-12.50", "1e400",
// "123456789012345678901234567890"), for the targets that must keep its digits rather than
// those of the nearest double.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zodbc {

// The number in plain decimal notation, its digits unchanged: text without an exponent as it
// is; with one, the point moved ("2.5E-3" is "0.0025", "1.50e1" is "15.0"; a number with a
// fraction or exponent keeps a point, "1e3" is "1000.0"). False, out untouched, when that
// would add more than 40 zeros ("1e400"): the text is then best shown as written.
bool plain_number_text(const char *text, std::size_t size, std::string &out);

// The whole part (toward zero) of the number: sign, magnitude and whether a non-zero fraction
// was dropped. False when the magnitude needs more than 64 bits.
struct WholePart {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool fraction = false;
};
bool whole_part_of_number_text(const char *text, std::size_t size, WholePart &out);

// The nearest double of a decimal number's text (not terminated): beyond the range an
// infinity, below it zero or a subnormal, read in the C locale whatever the application set.
double number_text_to_double(const char *text, std::size_t size);

}  // namespace zodbc
