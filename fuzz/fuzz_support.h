#pragma once
// What every harness shares: the driver's log opened once on /dev/null (at TRACE, so that the
// log lines, with their masking, are exercised too; ZODBC_FUZZ_LOG=/path keeps them), and a
// private ODBC configuration directory for the installer library.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zfuzz {

void init_once();

// A failed invariant of a harness: prints the message and aborts, which libFuzzer reports as a
// crash with the input that caused it.
[[noreturn]] void fail(const std::string &message);

}  // namespace zfuzz
