/*
 * Does unsigned 128-bit arithmetic on 32-bit limbs held in 64-bit variables, and converts the
 * values to and from decimal text and little-endian bytes. Parsing multiplies by ten and adds one
 * digit at a time, while formatting divides by ten repeatedly and reverses the remainders. The
 * functions share no state.
 */
#include "convert/int128-64b.h"

#include <algorithm>

#include "util/zassert.h"

namespace zodbc {

namespace {
constexpr std::uint64_t kLow32 = 0xFFFFFFFFu;
}

bool uint128_mul_add(uint128_t &value, std::uint32_t factor, std::uint32_t addend) {
  // Four 32-bit limbs, least significant first, so that every partial product fits 64 bits.
  std::uint64_t limbs[4] = {value.lo & kLow32, value.lo >> 32, value.hi & kLow32, value.hi >> 32};
  std::uint64_t carry = addend;
  for (std::uint64_t &limb : limbs) {
    // The largest possible sum is (2^32 - 1)^2 + (2^32 - 1) = 2^64 - 2^32, so adding the carry
    // cannot overflow.
    const std::uint64_t t = limb * factor + carry;
    limb = t & kLow32;
    carry = t >> 32;
  }
  if (carry != 0) return false;
  value.lo = limbs[0] | (limbs[1] << 32);
  value.hi = limbs[2] | (limbs[3] << 32);
  return true;
}

std::uint32_t uint128_divmod(uint128_t &value, std::uint32_t divisor) {
  ZASSERT(divisor != 0);
  std::uint64_t limbs[4] = {value.hi >> 32, value.hi & kLow32, value.lo >> 32, value.lo & kLow32};
  std::uint64_t rem = 0;
  for (std::uint64_t &limb : limbs) {  // most significant first
    // rem is below divisor, so each quotient fits one 32-bit limb.
    const std::uint64_t t = (rem << 32) | limb;
    limb = t / divisor;
    rem = t % divisor;
  }
  value.hi = (limbs[0] << 32) | limbs[1];
  value.lo = (limbs[2] << 32) | limbs[3];
  return static_cast<std::uint32_t>(rem);
}

bool string_to_uint128(const char *text, std::size_t length, uint128_t &value) {
  if (text == nullptr || length == 0) return false;
  // Collected in a local so that "12a", which fails at its third character, leaves value
  // untouched.
  uint128_t result;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    if (!uint128_mul_add(result, 10, static_cast<std::uint32_t>(c - '0'))) return false;
  }
  value = result;
  return true;
}

bool string_to_uint128(const std::string &text, uint128_t &value) {
  return string_to_uint128(text.data(), text.size(), value);
}

void uint128_to_string(uint128_t value, std::string &text) {
  char digits[40];  // 2^128 - 1 has 39 digits
  std::size_t n = 0;
  // The body runs before the test, so zero still yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + uint128_divmod(value, 10));
  } while (!value.is_zero());
  std::reverse(digits, digits + n);
  text.assign(digits, n);
}

void uint128_to_sqlchars(const uint128_t &value, unsigned char *bytes) {
  ZASSERT(bytes != nullptr);
  // Shifting fixes the byte order whatever the host's: lo = 0x0102 gives bytes 2, 1, then zeros.
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(value.lo >> (8 * i));
    bytes[8 + i] = static_cast<unsigned char>(value.hi >> (8 * i));
  }
}

void sqlchars_to_uint128(const unsigned char *bytes, uint128_t &value) {
  ZASSERT(bytes != nullptr);
  // Cleared first because the loop only ORs bits in.
  value = uint128_t();
  for (int i = 0; i < 8; ++i) {
    value.lo |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    value.hi |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
  }
}

}  // namespace zodbc
