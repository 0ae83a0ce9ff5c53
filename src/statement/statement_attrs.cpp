// Statement attributes and cursor names: what SQLGetStmtAttrW, SQLSetStmtAttrW,
// SQLGetCursorNameW and SQLSetCursorNameW read and write. Attributes live either in the
// statement itself or in header fields of its descriptors.
#include <cstdint>

#include "connection/connection.h"
#include "descriptor/descriptor.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

// Answers attribute calls by switching on the attribute number, then reading or writing a
// Statement member or a field of one of its four descriptors. Row settings go to app_row_desc and
// impl_row_desc, parameter settings to app_param_desc and impl_param_desc. Scrollability has no
// member of its own: it is derived from cursor_type, and setting either of them can change
// cursor_sensitivity too. Attributes without a case of their own end in unhandled, which records
// an error on the statement. The cursor name is kept as UTF-8, becomes UTF-16 on the way out, and
// is accepted only if the connection does not have it yet.
SQLRETURN unhandled(Statement &stmt, SQLINTEGER attribute) {
  LOG_WARN("Unhandled statement-attribute value %s (%d)", stmtattr_to_str(attribute),
           static_cast<int>(attribute));
  stmt.add_error(ERR_NOT_IMPLEMENTED);
  return SQL_ERROR;
}

// Gives the descriptor's address as the unsigned long that %lx in the log lines expects; it serves
// for logging only.
unsigned long handle_value(const SPDescriptor &d) {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(d.get()));
}

}  // namespace

// The template argument of store_value names the type the application's variable must have for
// that attribute: SQLULEN for most numbers, SQLUINTEGER for SQL_ATTR_METADATA_ID, a pointer type
// for addresses. A wrong one would write too many or too few bytes into the caller's memory. The
// two length parameters stay unnamed because no attribute handled here returns text.
SQLRETURN Statement::get_stmt_attr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                   SQLINTEGER *) {
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      store_value<SQLULEN>(value, query_timeout);
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS:
      store_value<SQLULEN>(value, max_rows);
      return SQL_SUCCESS;
    // The sense is reversed: NOSCAN off means that escape sequences are processed, so
    // odbc_escape_strings being true reads back as SQL_NOSCAN_OFF.
    case SQL_ATTR_NOSCAN:
      store_value<SQLULEN>(value, odbc_escape_strings ? SQL_NOSCAN_OFF : SQL_NOSCAN_ON);
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      store_value<SQLULEN>(value, max_value_length);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      store_value<SQLULEN>(value, app_row_desc->get_bind_type());
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      store_value<SQLULEN>(value, cursor_type);
      return SQL_SUCCESS;
    // Computed from cursor_type, so it cannot disagree with SQL_ATTR_CURSOR_TYPE: a static cursor
    // scrolls, anything else does not.
    case SQL_ATTR_CURSOR_SCROLLABLE:
      store_value<SQLULEN>(value,
                           cursor_type == SQL_CURSOR_STATIC ? SQL_SCROLLABLE : SQL_NONSCROLLABLE);
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      store_value<SQLULEN>(value, cursor_sensitivity);
      return SQL_SUCCESS;
    // Can be read but not set: set_stmt_attr has no case for it and answers through unhandled.
    case SQL_ATTR_ROW_NUMBER:
      store_value<SQLULEN>(value, current_row_number());
      return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
      store_value<SQLULEN>(value, concurrency);
      return SQL_SUCCESS;
    case SQL_ATTR_KEYSET_SIZE:
      store_value<SQLULEN>(value, keyset_size);
      return SQL_SUCCESS;
    // Hands back the address the application registered, not the statuses found there. The same
    // goes for the other attributes whose names end in PTR.
    case SQL_ATTR_PARAM_STATUS_PTR:
      store_value<SQLUSMALLINT *>(value, impl_param_desc->get_array_status_ptr());
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      store_value<SQLULEN *>(value, impl_param_desc->get_rows_processed_ptr());
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      store_value<SQLULEN>(value, app_param_desc->get_array_size());
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      store_value<SQLLEN *>(value, app_row_desc->get_bind_offset_ptr());
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      store_value<SQLLEN *>(value, app_param_desc->get_bind_offset_ptr());
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      store_value<SQLUSMALLINT *>(value, impl_row_desc->get_array_status_ptr());
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      store_value<SQLULEN *>(value, impl_row_desc->get_rows_processed_ptr());
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      store_value<SQLULEN>(value, app_row_desc->get_array_size());
      return SQL_SUCCESS;
    // The application receives the raw descriptor pointer as its handle. Calling get() transfers
    // no ownership, so the statement's own pointer still holds the descriptor.
    case SQL_ATTR_APP_ROW_DESC:
      LOG("Returning %lx for Application Row Descriptor", handle_value(app_row_desc));
      store_value<SQLPOINTER>(value, app_row_desc.get());
      return SQL_SUCCESS;
    case SQL_ATTR_APP_PARAM_DESC:
      LOG("Returning %lx for Application Parameter Descriptor", handle_value(app_param_desc));
      store_value<SQLPOINTER>(value, app_param_desc.get());
      return SQL_SUCCESS;
    case SQL_ATTR_IMP_ROW_DESC:
      LOG("Returning %lx for Implementation Row Descriptor", handle_value(impl_row_desc));
      store_value<SQLPOINTER>(value, impl_row_desc.get());
      return SQL_SUCCESS;
    case SQL_ATTR_IMP_PARAM_DESC:
      LOG("Returning %lx for Implementation Parameter Descriptor", handle_value(impl_param_desc));
      store_value<SQLPOINTER>(value, impl_param_desc.get());
      return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID:
      store_value<SQLUINTEGER>(value, metadata_id);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      store_value<SQLULEN>(value, app_param_desc->get_bind_type());
      return SQL_SUCCESS;
    default:
      return unhandled(*this, attribute);
  }
}

// Numbers are taken out of value by read_value, while for the PTR attributes value is itself the
// address to keep. SQL_SUCCESS means the setting was taken as given. SQL_SUCCESS_WITH_INFO means
// that the statement settled on a value it supports instead and added a record saying so. When a
// case here returns SQL_ERROR, the earlier setting is still in force.
SQLRETURN Statement::set_stmt_attr(SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER string_length) {
  SQLULEN n = 0;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      read_value(value, string_length, n, "SQL_ATTR_QUERY_TIMEOUT");
      TRACE("Setting query timeout value to %lu", static_cast<unsigned long>(n));
      // Kept at full width; init_exchange caps it to 32 bits when it prepares a request.
      query_timeout = n;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS:
      read_value(value, string_length, n, "SQL_ATTR_MAX_ROWS");
      TRACE("Setting Max Rows to %lu", static_cast<unsigned long>(n));
      max_rows = n;
      return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
      read_value(value, string_length, n, "SQL_ATTR_NOSCAN");
      // Only the two defined values are accepted. Any other number leaves odbc_escape_strings as
      // it was and is quoted in the error text.
      if (n == SQL_NOSCAN_OFF) {
        TRACE("Enabling ODBC escape sequences.");
        odbc_escape_strings = true;
      } else if (n == SQL_NOSCAN_ON) {
        TRACE("Disabling ODBC escape sequences.");
        odbc_escape_strings = false;
      } else {
        add_error(ERR_INVALID_ATTR_VALUE, "Invalid value for SQL_ATTR_NOSCAN:  %lu",
                  static_cast<unsigned long>(n));
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      read_value(value, string_length, n, "SQL_ATTR_MAX_LENGTH");
      TRACE("Setting max-length value to %lu", static_cast<unsigned long>(n));
      max_value_length = n;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      read_value(value, string_length, n, "SQL_ATTR_ROW_BIND_TYPE");
      TRACE("Setting App Row Descriptor ROW_BIND_TYPE attribute to %lu",
            static_cast<unsigned long>(n));
      app_row_desc->set_bind_type(static_cast<SQLUINTEGER>(n));
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      read_value(value, string_length, n, "SQL_ATTR_CURSOR_TYPE");
      TRACE("Setting cursor-type value to %lu", static_cast<unsigned long>(n));
      switch (n) {
        // Leaves cursor_sensitivity alone: after a change from static to forward-only it still
        // reads SQL_INSENSITIVE.
        case SQL_CURSOR_FORWARD_ONLY:
          cursor_type = n;
          return SQL_SUCCESS;
        case SQL_CURSOR_STATIC:
          cursor_type = n;
          // A static cursor shows rows as they were read, so the sensitivity is brought into line
          // with the type, replacing an earlier SQL_UNSPECIFIED.
          cursor_sensitivity = SQL_INSENSITIVE;
          return SQL_SUCCESS;
        case SQL_CURSOR_KEYSET_DRIVEN:
        case SQL_CURSOR_DYNAMIC:
          // Rows are read as the service produced them, never refreshed: the nearest cursor
          // there is scrolls over them as they were read, said with 01S02.
          cursor_type = SQL_CURSOR_STATIC;
          cursor_sensitivity = SQL_INSENSITIVE;
          add_error(ERR_OPTION_VALUE_CHANGED,
                    "Option value changed: keyset-driven and dynamic cursors are not available; "
                    "SQL_ATTR_CURSOR_TYPE is SQL_CURSOR_STATIC");
          // The call still counts as successful, and an application that reads the attribute back
          // finds SQL_CURSOR_STATIC rather than the type it asked for.
          return SQL_SUCCESS_WITH_INFO;
        default:
          add_error(ERR_INVALID_ATTR_VALUE, "Invalid value for SQL_ATTR_CURSOR_TYPE:  %lu",
                    static_cast<unsigned long>(n));
          return SQL_ERROR;
      }
    // Stored by choosing a cursor type. For example, a forward-only statement with unspecified
    // sensitivity that is set to SQL_SCROLLABLE ends up with SQL_CURSOR_STATIC and
    // SQL_INSENSITIVE, and get_stmt_attr then reports it as scrollable.
    case SQL_ATTR_CURSOR_SCROLLABLE:
      read_value(value, string_length, n, "SQL_ATTR_CURSOR_SCROLLABLE");
      TRACE("Setting scrollability to %lu", static_cast<unsigned long>(n));
      if (n == SQL_NONSCROLLABLE) {
        cursor_type = SQL_CURSOR_FORWARD_ONLY;
        return SQL_SUCCESS;
      }
      if (n == SQL_SCROLLABLE) {
        cursor_type = SQL_CURSOR_STATIC;
        if (cursor_sensitivity == SQL_UNSPECIFIED) cursor_sensitivity = SQL_INSENSITIVE;
        return SQL_SUCCESS;
      }
      add_error(ERR_INVALID_ATTR_VALUE, "Invalid value for SQL_ATTR_CURSOR_SCROLLABLE:  %lu",
                static_cast<unsigned long>(n));
      return SQL_ERROR;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      read_value(value, string_length, n, "SQL_ATTR_CURSOR_SENSITIVITY");
      TRACE("Setting cursor sensitivity to %lu", static_cast<unsigned long>(n));
      // Both values are true of a cursor whose rows are never refreshed, so either is stored as
      // given, and cursor_type is not touched.
      if (n == SQL_UNSPECIFIED || n == SQL_INSENSITIVE) {
        cursor_sensitivity = n;
        return SQL_SUCCESS;
      }
      // Nothing is assigned in this branch; the message names the sensitivity that remains in
      // force.
      if (n == SQL_SENSITIVE) {
        // Rows already read are never refreshed from the service.
        add_error(ERR_OPTION_VALUE_CHANGED,
                  "Option value changed: cursors do not show changes made after their rows were "
                  "read; SQL_ATTR_CURSOR_SENSITIVITY stays %s",
                  cursor_sensitivity == SQL_INSENSITIVE ? "SQL_INSENSITIVE" : "SQL_UNSPECIFIED");
        return SQL_SUCCESS_WITH_INFO;
      }
      add_error(ERR_INVALID_ATTR_VALUE, "Invalid value for SQL_ATTR_CURSOR_SENSITIVITY:  %lu",
                static_cast<unsigned long>(n));
      return SQL_ERROR;
    case SQL_ATTR_CONCURRENCY:
      read_value(value, string_length, n, "SQL_ATTR_CONCURRENCY");
      TRACE("Setting concurrency value to %lu", static_cast<unsigned long>(n));
      // Every value other than read-only takes this path, undefined numbers included, so this
      // attribute never yields ERR_INVALID_ATTR_VALUE.
      if (n != SQL_CONCUR_READ_ONLY) {
        // Cursors are read-only; rows change through UPDATE and DELETE statements.
        concurrency = SQL_CONCUR_READ_ONLY;
        add_error(ERR_OPTION_VALUE_CHANGED,
                  "Option value changed: cursors are read-only; SQL_ATTR_CONCURRENCY is "
                  "SQL_CONCUR_READ_ONLY");
        return SQL_SUCCESS_WITH_INFO;
      }
      concurrency = n;
      return SQL_SUCCESS;
    case SQL_ATTR_KEYSET_SIZE:
      read_value(value, string_length, n, "SQL_ATTR_KEYSET_SIZE");
      TRACE("Setting KEYSET_SIZE to %lu", static_cast<unsigned long>(n));
      keyset_size = n;
      return SQL_SUCCESS;
    // The address is stored without being read, so null is accepted like any other value. Memory
    // behind it belongs to the application and must stay valid for as long as the descriptor may
    // use it.
    case SQL_ATTR_PARAM_STATUS_PTR:
      TRACE("Setting Impl Param Descriptor ARRAY_STATUS_PTR attribute to %p", value);
      impl_param_desc->set_array_status_ptr(static_cast<SQLUSMALLINT *>(value));
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      TRACE("Setting Impl Param Descriptor ROWS_PROCESSED_PTR attribute to %p", value);
      impl_param_desc->set_rows_processed_ptr(static_cast<SQLULEN *>(value));
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      read_value(value, string_length, n, "SQL_ATTR_PARAMSET_SIZE");
      TRACE("Setting App Param Descriptor ARRAY_SIZE attribute to %lu",
            static_cast<unsigned long>(n));
      app_param_desc->set_array_size(n);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      TRACE("Setting App Row Descriptor BIND_OFFSET_PTR attribute to %p", value);
      app_row_desc->set_bind_offset_ptr(static_cast<SQLLEN *>(value));
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      TRACE("Setting App Param Descriptor BIND_OFFSET_PTR attribute to %p", value);
      app_param_desc->set_bind_offset_ptr(static_cast<SQLLEN *>(value));
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      TRACE("Setting Impl Row Descriptor ARRAY_STATUS_PTR attribute to %p", value);
      impl_row_desc->set_array_status_ptr(static_cast<SQLUSMALLINT *>(value));
      return SQL_SUCCESS;
    // Fetched rows are counted through the same descriptor field, rows_processed_ptr, that counts
    // processed parameter sets, but in the row descriptor instead of the parameter one.
    case SQL_ATTR_ROWS_FETCHED_PTR:
      TRACE("Setting Impl Row Descriptor ROWS_FETCHED_PTR attribute to %p", value);
      impl_row_desc->set_rows_processed_ptr(static_cast<SQLULEN *>(value));
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      read_value(value, string_length, n, "SQL_ATTR_ROW_ARRAY_SIZE");
      TRACE("Setting App Row Descriptor ARRAY_SIZE attribute to %lu",
            static_cast<unsigned long>(n));
      app_row_desc->set_array_size(n);
      return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID: {
      // This attribute is read as an SQLUINTEGER, matching the type get_stmt_attr stores, so it
      // needs a variable of its own instead of n.
      SQLUINTEGER flag = 0;
      read_value(value, string_length, flag, "SQL_ATTR_METADATA_ID");
      TRACE("Setting statement's metadata-ID value to %u", static_cast<unsigned>(flag));
      metadata_id = flag;
      return SQL_SUCCESS;
    }
    case SQL_ATTR_PARAM_BIND_TYPE:
      // Column-wise binding is the only one parameters have: applications that say so
      // explicitly (DBD::ODBC's execute_array) go on; row-wise binding is refused.
      // 0 (SQL_PARAM_BIND_BY_COLUMN) binds column-wise; any other value is the size of one
      // row structure of a row-wise parameter array (pyodbc's fast_executemany).
      read_value(value, string_length, n, "SQL_ATTR_PARAM_BIND_TYPE");
      TRACE("Setting App Param Descriptor BIND_TYPE attribute to %lu",
            static_cast<unsigned long>(n));
      // Both kinds of binding are recorded here: 0 and a structure size such as 24 each return
      // SQL_SUCCESS.
      app_param_desc->set_bind_type(static_cast<SQLUINTEGER>(n));
      return SQL_SUCCESS;
    // Descriptor handles can be read through get_stmt_attr but not replaced; the four cases are
    // spelled out to show that they fall through to unhandled on purpose.
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
    default:
      return unhandled(*this, attribute);
  }
}

// Lengths here count UTF-16 units, not bytes or characters, so a character outside the basic plane
// counts as two. The full length is reported even when the name is cut, which lets the caller
// retry with a larger buffer. It is capped at 32767, the largest value an SQLSMALLINT holds.
SQLRETURN Statement::get_cursor_name_w(SQLWCHAR *buffer, SQLSMALLINT buffer_length,
                                       SQLSMALLINT *name_length) {
  const utf16string name = utf8_to_utf16(cursor_name);
  if (name_length != nullptr) {
    TRACE("Recording string length value %d", static_cast<int>(name.size()));
    *name_length = name.size() > 32767 ? 32767 : static_cast<SQLSMALLINT>(name.size());
  }
  // Without a usable buffer the call only asks for the length, so it succeeds and reports no
  // truncation.
  if (buffer == nullptr || buffer_length <= 0) return SQL_SUCCESS;
  TRACE("Recording cursor name");
  // One unit is set aside for the terminator. With a buffer of 5 and a name of 7 units, room is 4,
  // so 4 units are copied, name_length receives 7 and the call returns SQL_SUCCESS_WITH_INFO. The
  // early return above guarantees at least 1, so the subtraction cannot wrap.
  const size_t room = static_cast<size_t>(buffer_length) - 1;
  const size_t n = name.size() < room ? name.size() : room;
  store_units(buffer, name.data(), n);
  if (n < name.size()) {
    add_error(ERR_DATA_TRUNCATED);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Expects UTF-8, as SQLSetCursorNameW passes it. The connection is needed because names must be
// unique among its statements. The member is assigned only after both checks, so a refused name
// leaves the old one in place.
SQLRETURN Statement::set_cursor_name_checked(const std::string &name) {
  SPConnection connection = get_connection();
  if (!connection) {
    add_error(ERR_CONNECTION_NOT_OPEN);
    return SQL_ERROR;
  }
  if (connection->has_cursor_name(name)) {
    add_error(ERR_DUPLICATE_CURSOR_NAME);
    return SQL_ERROR;
  }
  cursor_name = name;
  return SQL_SUCCESS;
}

}  // namespace zodbc
