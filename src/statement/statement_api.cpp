// Statement attributes and cursor names.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "connection/connect_ops.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

using namespace zodbc;

// Turns four exported ODBC calls into calls on a Statement. Each passes handle_entry the raw
// handle, the function's name with a printf-style format, a lambda that does the work, and then
// the values for that format, which must match its conversions in number, type and order. The
// attribute calls forward their arguments unchanged, while the cursor-name calls check theirs
// first, and the setter converts its text as well.
extern "C" SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                             SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                             SQLINTEGER *StringLengthPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLGetStmtAttrW", "%lx, %s (%d), ..."},
      [&](Statement &s) {
        return s.get_stmt_attr(Attribute, ValuePtr, BufferLength, StringLengthPtr);
      },
      reinterpret_cast<unsigned long>(StatementHandle), stmtattr_to_str(Attribute),
      static_cast<int>(Attribute));
}

// ValuePtr is logged as a bare pointer and never read here, because only the attribute tells
// whether it carries a number or an address.
extern "C" SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                             SQLPOINTER ValuePtr, SQLINTEGER StringLength) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLSetStmtAttrW", "%lx, %s (%d), %p, %d"},
      [&](Statement &s) { return s.set_stmt_attr(Attribute, ValuePtr, StringLength); },
      reinterpret_cast<unsigned long>(StatementHandle), stmtattr_to_str(Attribute),
      static_cast<int>(Attribute), ValuePtr, static_cast<int>(StringLength));
}

extern "C" SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR *CursorName,
                                               SQLSMALLINT BufferLength,
                                               SQLSMALLINT *NameLengthPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLGetCursorNameW", "%08lx, ..."},
      [&](Statement &s) {
        check_buffer_length(BufferLength);
        return s.get_cursor_name_w(CursorName, BufferLength, NameLengthPtr);
      },
      reinterpret_cast<unsigned long>(StatementHandle));
}

extern "C" SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR *CursorName,
                                               SQLSMALLINT NameLength) {
  // Converted ahead of handle_entry because both the lambda and the log arguments use the result.
  WideArg name(CursorName, NameLength);
  return handle_entry<Statement>(
      StatementHandle, {"SQLSetCursorNameW", "%08lx, \"%s\""},
      [&](Statement &s) {
        if (CursorName == nullptr) {
          s.add_error(ERR_INVALID_NULL_POINTER, "SQLSetCursorNameW needs a cursor name");
          // SQL_ERROR is a plain int constant; without the cast the lambda's return statements
          // would deduce different types and not compile.
          return static_cast<SQLRETURN>(SQL_ERROR);
        }
        if (!name.valid) {
          s.add_error(ERR_GENERAL_ERROR, "Invalid UTF-16 text or length in argument");
          return static_cast<SQLRETURN>(SQL_ERROR);
        }
        return s.set_cursor_name_checked(name.value);
      },
      reinterpret_cast<unsigned long>(StatementHandle), name.log_text());
}
