/*
 * Answers one InfoType by finding its table row and storing the value in the way the row's kind
 * asks for. Text, fixed or taken from the connection, goes through store_text, which handles
 * length and truncation; numbers are stored directly at their own width. A missing row, or a kind
 * without an answer, ends in refuse, which logs a warning and adds the error record.
 */
#include "info/info_funcs.h"

#include <algorithm>
#include <cstddef>

#include "driver/const_names.h"
#include "driver/log.h"
#include "info/info_table.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

// The largest even byte count a 16-bit length can report.
constexpr std::size_t kMaxReportedBytes = 32766;

// Returns a reference into conn, or to a static empty string that outlives the call, so conn must
// live as long as the result is used.
const std::string &connection_text(const ConnectionInfo &conn, InfoSource source) {
  static const std::string kEmpty;
  switch (source) {
    case ISRC_DSN:
      return conn.dsn;
    case ISRC_SERVER_NAME:
      return conn.server_name;
    case ISRC_USER_NAME:
      return conn.user_name;
    case ISRC_NONE:
      break;
  }
  return kEmpty;
}

SQLRETURN store_text(ODBCErrorContext &diag, const std::string &text, SQLPOINTER value,
                     SQLSMALLINT buffer_length, SQLSMALLINT *string_length) {
  if (buffer_length < 0) {
    diag.add_error(ERR_INVALID_BUFFER_LENGTH);
    return SQL_ERROR;
  }
  // The full length, not the stored one: an application learns from it how large a buffer to
  // pass, and a cut answer is told apart from a complete one.
  const std::size_t full_bytes = std::min(utf8_to_utf16(text).size() * 2, kMaxReportedBytes);
  const bool fitted = store_sqlwstr(static_cast<SQLWCHAR *>(value), buffer_length, nullptr, text);
  // The cap keeps this cast in range: 20000 UTF-16 units make 40000 bytes, reported as 32766.
  store_sqlsmallint(string_length, static_cast<SQLSMALLINT>(full_bytes));
  // With a null value nothing was meant to be stored, so a length query is not reported as
  // truncated.
  if (value != nullptr && !fitted) {
    diag.add_error(ERR_DATA_TRUNCATED);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// group chooses only the wording of the warning; known chooses the error record the application
// gets.
SQLRETURN refuse(ODBCErrorContext &diag, SQLUSMALLINT info_type, InfoUnhandledGroup group,
                 bool known) {
  const char *name = infotype_to_str(info_type);
  switch (group) {
    case IUG_DRIVER_INFORMATION:
      LOG_WARN("Unhandled InfoType value of Driver Information:  %u, %s", info_type, name);
      break;
    case IUG_SQL_H:
      LOG_WARN("Unhandled InfoType value from sql.h:  %u, %s", info_type, name);
      break;
    case IUG_NONE:
    case IUG_OTHER:
      LOG_WARN("Unhandled InfoType value:  %u, %s", info_type, name);
      break;
  }
  // A failure without a record leaves the application nothing to report; say why.
  diag.add_error(known ? ERR_NOT_IMPLEMENTED : ERR_S1_INFO_TYPE_RANGE);
  return SQL_ERROR;
}

}  // namespace

SQLRETURN get_info(ODBCErrorContext &diag, const ConnectionInfo &conn, SQLUSMALLINT info_type,
                   SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT *string_length) {
  const InfoEntry *row = find_info_entry(info_type);
  if (row == nullptr) return refuse(diag, info_type, IUG_OTHER, false);

  // The note is passed as an argument, not as the format, so a percent sign in it would print as
  // it is.
  if (row->note != nullptr) LOG("%s", row->note);
  switch (row->kind) {
    case IK_STRING:
    case IK_CONNECTION: {
      // One arm is a temporary, so the conditional yields a new string even for connection text;
      // the reference keeps it alive to the end of this block.
      const std::string &text =
          row->kind == IK_STRING ? std::string(row->text) : connection_text(conn, row->source);
      if (row->log_value) {
        LOG(" * Returning %s value of \"%s\"", infotype_to_str(info_type), text.c_str());
      }
      return store_text(diag, text, value, buffer_length, string_length);
    }
    case IK_USMALLINT:
      // rows_complete in the table's source limits these numbers to 0xFFFF, so the narrowing loses
      // nothing.
      store_value(value, static_cast<SQLUSMALLINT>(row->number));
      return SQL_SUCCESS;
    case IK_UINTEGER:
    case IK_BITMASK:
      store_value(value, static_cast<SQLUINTEGER>(row->number));
      return SQL_SUCCESS;
    // These rows exist but hold no value; they leave the switch to be refused as known types,
    // unlike a missing row.
    case IK_HANDLE:
    case IK_UNHANDLED:
      break;
  }
  return refuse(diag, info_type, row->group, true);
}

}  // namespace zodbc
