#pragma once
// What SQLGetInfoW answers for each InfoType: one row per InfoType the driver knows, with the
// kind of the answer and its value. The rows are data; get_info (info_funcs.h) is the one routine
// that turns a row into what the application's buffers receive.

#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

namespace zodbc {

enum InfoKind : std::uint8_t {
  IK_STRING,      // fixed text (row.text)
  IK_CONNECTION,  // text taken from the connection (row.source)
  IK_USMALLINT,   // 16-bit value (row.number)
  IK_UINTEGER,    // 32-bit value (row.number)
  IK_BITMASK,     // 32-bit bitmask (row.number); stored exactly like IK_UINTEGER
  IK_HANDLE,      // a handle value (driver or Driver Manager handles): not answered
  IK_UNHANDLED,   // known InfoType that the driver does not answer
};

// Where an IK_CONNECTION text comes from.
enum InfoSource : std::uint8_t { ISRC_NONE, ISRC_DSN, ISRC_SERVER_NAME, ISRC_USER_NAME };

// Which warning an unanswered InfoType logs; the groups only differ in the log line.
enum InfoUnhandledGroup : std::uint8_t {
  IUG_NONE,
  IUG_DRIVER_INFORMATION,  // the driver-information handles and SQL_ODBC_VER
  IUG_SQL_H,               // the sql.h InfoTypes the driver leaves out
  IUG_OTHER,               // everything else, and InfoTypes not in the table
};

struct InfoEntry {
  SQLUSMALLINT info_type;
  InfoKind kind;
  SQLUINTEGER number;        // IK_USMALLINT, IK_UINTEGER, IK_BITMASK
  const char *text;          // IK_STRING
  InfoSource source;         // IK_CONNECTION
  InfoUnhandledGroup group;  // IK_HANDLE, IK_UNHANDLED
  bool log_value;            // log " * Returning <name> value of "<text>"" before answering
  const char *note;          // a fixed INFO line logged before answering, or nullptr
};

// The row of an InfoType, or nullptr when the driver does not know it.
const InfoEntry *find_info_entry(SQLUSMALLINT info_type);

// Every row, in ascending InfoType order; *count receives their number.
const InfoEntry *info_table(std::size_t *count);

}  // namespace zodbc
