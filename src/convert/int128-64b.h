#pragma once
// An unsigned 128-bit integer made of two 64-bit halves, with just the operations that decimal
// text and SQL_NUMERIC_STRUCT magnitudes need. Portable: no compiler extension is assumed.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zodbc {

struct uint128_t {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  constexpr uint128_t() = default;
  constexpr uint128_t(std::uint64_t high, std::uint64_t low) : hi(high), lo(low) {}
  constexpr explicit uint128_t(std::uint64_t low) : hi(0), lo(low) {}

  bool is_zero() const { return hi == 0 && lo == 0; }
  friend bool operator==(const uint128_t &a, const uint128_t &b) {
    return a.hi == b.hi && a.lo == b.lo;
  }
  friend bool operator!=(const uint128_t &a, const uint128_t &b) { return !(a == b); }
};

constexpr uint128_t kUInt128Max{~std::uint64_t{0}, ~std::uint64_t{0}};

// value = value * factor + addend. False (value unchanged) when the result exceeds 2^128 - 1.
bool uint128_mul_add(uint128_t &value, std::uint32_t factor, std::uint32_t addend);
// value = value / divisor; returns the remainder. divisor must not be 0.
std::uint32_t uint128_divmod(uint128_t &value, std::uint32_t divisor);

// Decimal digits to a value. False, value unchanged, for a character that is not a digit, for
// empty text, or when the number exceeds 2^128 - 1 (it never wraps).
bool string_to_uint128(const char *text, std::size_t length, uint128_t &value);
bool string_to_uint128(const std::string &text, uint128_t &value);
// Decimal digits of the value, without leading zeros; zero is "0". Replaces text.
void uint128_to_string(uint128_t value, std::string &text);

// 16 bytes, least significant first (the layout of SQL_NUMERIC_STRUCT.val).
void uint128_to_sqlchars(const uint128_t &value, unsigned char *bytes);
void sqlchars_to_uint128(const unsigned char *bytes, uint128_t &value);

}  // namespace zodbc
