#include "diag/diagnostics.h"

#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "driver/call_lock.h"
#include "driver/const_names.h"
#include "driver/driver_state.h"
#include "driver/env.h"
#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

using ContextLookup = std::shared_ptr<ODBCErrorContext> (*)(SQLHANDLE handle);

// Pairs a handle type with a plain function pointer, so the lambdas below must capture nothing and
// return exactly a shared pointer to ODBCErrorContext.
struct ContextLookupRule {
  SQLSMALLINT handle_type;
  ContextLookup lookup;
};

// The first two lambdas spell out their return type so that the conversion to the context pointer
// happens inside them; a deduced type would have to match the function pointer already.
const ContextLookupRule kContextLookups[] = {
    {SQL_HANDLE_ENV,
     [](SQLHANDLE h) -> std::shared_ptr<ODBCErrorContext> {
       return DriverState::singleton().handle_to_env(h);
     }},
    {SQL_HANDLE_DBC,
     [](SQLHANDLE h) -> std::shared_ptr<ODBCErrorContext> {
       return DriverState::singleton().handle_to_conn(h);
     }},
    {SQL_HANDLE_STMT,
     [](SQLHANDLE h) {
       return statement_error_context(DriverState::singleton().handle_to_stmt(h));
     }},
    {SQL_HANDLE_DESC,
     [](SQLHANDLE h) {
       return descriptor_error_context(DriverState::singleton().handle_to_desc(h));
     }},
};

struct ClassOriginRule {
  const char *sqlstate_class;
  const char *origin;
};

// Classes listed here override the default origin; the first matching prefix wins.
const ClassOriginRule kClassOrigins[] = {
    {"IM", "ODBC 3.0"},
};
const char *const kDefaultClassOrigin = "ISO 9075";

// Keeps the low 32 bits of the handle to fit the %08x of the trace lines, so 0x1122334455667788 is
// logged as 55667788. The result is for logs and cannot be turned back into a handle on 64-bit
// platforms.
unsigned handle_bits(SQLHANDLE handle) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle));
}

// DiagMsgMaxLength of the connection behind the handle; -1 (no limit) when there is none.
int message_limit(SQLSMALLINT handle_type, SQLHANDLE handle) {
  SPConnection conn = get_conn_from_handle(handle_type, handle);
  return conn ? conn->get_diagmsg_max_length() : -1;
}

// The record's message as UTF-16. A message that is not valid UTF-8 (text relayed from the
// service) is read as Latin-1 rather than lost.
utf16string message_utf16(const std::string &message) {
  utf16string out;
  if (try_utf8_to_utf16(message, out)) return out;
  // The repair works in place, so it runs on a copy and the stored record keeps its original
  // bytes.
  std::string repaired = message;
  fix_utf8(repaired);
  utf8_to_utf16(repaired, out);
  return out;
}

bool is_high_surrogate(utf16char_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// At most max_units units of text, one fewer when the last would be the first half of a
// surrogate pair: a cut never leaves half a character.
utf16string cut_at_character(const utf16string &text, std::size_t max_units) {
  if (text.size() <= max_units) return text;
  std::size_t units = max_units;
  if (units > 0 && is_high_surrogate(text[units - 1])) --units;
  return text.substr(0, units);
}

// The message that a DiagMsgMaxLength of limit lets through (limit <= 0: no limit). The limit
// counts the terminator, as a buffer length does, so at most limit - 1 characters remain. The
// prefix is kept only while it leaves the text at least as many characters as it takes itself;
// under a smaller limit the text alone is given, since the prefix says nothing of the cause.
utf16string limited_message(const utf16string &message, int limit) {
  if (limit <= 0 || message.size() < static_cast<std::size_t>(limit)) return message;
  const std::size_t available = static_cast<std::size_t>(limit) - 1;
  static const utf16string prefix = utf8_to_utf16(kMessagePrefix);
  const bool has_prefix = message.compare(0, prefix.size(), prefix) == 0;
  if (!has_prefix || available >= 2 * prefix.size()) return cut_at_character(message, available);
  return cut_at_character(message.substr(prefix.size()), available);
}

// The number logged is in characters when diag_rec_work calls this and in bytes when the
// message-text field rule does.
void log_reduced(long long buffer_length) {
  LOG("Reducing buffer-length to %d to enforce diagnostic message max-length configuration",
      static_cast<int>(buffer_length));
}

// Shared record-number checks: SQL_SUCCESS when RecNumber names a record.
SQLRETURN check_record_number(const ODBCErrorContext &ctx, SQLSMALLINT rec_number) {
  // With two records, 0 gives SQL_ERROR, 1 and 2 pass, and 3 gives SQL_NO_DATA, which is how an
  // application counting up from 1 learns that it has read them all. Passing this check also
  // guarantees that rec_number - 1 is within the range the context getters assert.
  if (rec_number <= 0) {
    LOG("RecNumber %d must be > 0; returning SQL_ERROR", rec_number);
    return SQL_ERROR;
  }
  if (rec_number > ctx.count_errors()) {
    LOG("RecNumber %d must be <= error-count (%u); returning SQL_NO_DATA", rec_number,
        static_cast<unsigned>(ctx.count_errors()));
    return SQL_NO_DATA;
  }
  return SQL_SUCCESS;
}

SQLRETURN diag_rec_work(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT rec_number,
                        SQLWCHAR *sqlstate, SQLINTEGER *native, SQLWCHAR *message_text,
                        SQLSMALLINT buffer_length, SQLSMALLINT *text_length) {
  std::shared_ptr<ODBCErrorContext> ctx = get_error_context(handle_type, handle);
  if (!ctx) return SQL_INVALID_HANDLE;
  SQLRETURN rc = check_record_number(*ctx, rec_number);
  if (rc != SQL_SUCCESS) return rc;
  const int index = rec_number - 1;
  // Reading diagnostics posts none: a negative length is an error without a record.
  if (message_text != nullptr && buffer_length < 0) return SQL_ERROR;

  if (sqlstate != nullptr) {
    const char *state = ctx->get_error_sqlstate(index);
    TRACE("Storing SQLState value of \"%s\"", state);
    const utf16string state_w = utf8_to_utf16(state);
    basic_strlcpy(sqlstate, state_w.c_str(), 6);
  }
  store_sqlinteger(native, ctx->get_native_error_id(index));

  if (message_text != nullptr || text_length != nullptr) {
    const std::string &message = ctx->get_error_detail(index);
    const int limit = message_limit(handle_type, handle);
    // The limit shortens the message itself, so that the length reported is the length of the
    // text a large enough buffer receives.
    const utf16string message_w = limited_message(message_utf16(message), limit);
    if (limit > 0 && limit < buffer_length) {
      buffer_length = static_cast<SQLSMALLINT>(limit);
      log_reduced(buffer_length);
    }
    TRACE("Error message is:  \"%s\"", message.c_str());
    TRACE("Message length is %d, buffer length is %d", static_cast<int>(message_w.size()),
          buffer_length);
    // A zero length leaves the buffer untouched.
    bool cut = message_text != nullptr && !message_w.empty();
    if (message_text != nullptr && buffer_length > 0) {
      const utf16string stored =
          cut_at_character(message_w, static_cast<std::size_t>(buffer_length) - 1);
      store_units(message_text, stored.data(), stored.size());
      cut = stored.size() < message_w.size();
    }
    const std::size_t full = std::min<std::size_t>(message_w.size(), SHRT_MAX);
    store_sqlsmallint(text_length, static_cast<SQLSMALLINT>(full));
    if (cut) return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Carries one field request to its rule. ctx is borrowed from the shared pointer in
// diag_field_work, so a request must not outlive that call. index is zero-based, info takes
// whatever type the chosen rule writes, and a rule may shrink buffer_length before storing.
struct FieldRequest {
  const ODBCErrorContext &ctx;
  int index;
  SQLSMALLINT handle_type;
  SQLHANDLE handle;
  SQLPOINTER info;
  SQLSMALLINT buffer_length;
  SQLSMALLINT *string_length;
};

using FieldAnswer = SQLRETURN (*)(FieldRequest &request);

struct DiagFieldRule {
  SQLSMALLINT identifier;
  FieldAnswer answer;
};

// A text field: at most BufferLength / 2 - 1 characters and a terminator, the length the whole
// text takes in bytes (full_units characters; text may be the part of it that fits) and
// SQL_SUCCESS_WITH_INFO when it did not fit. A negative BufferLength is an error without a
// record (reading diagnostics posts none).
SQLRETURN store_field_text(FieldRequest &r, const std::string &text, std::size_t full_units) {
  if (r.buffer_length < 0) return SQL_ERROR;
  const bool fitted =
      store_sqlwstr(static_cast<SQLWCHAR *>(r.info), r.buffer_length, nullptr, text);
  store_sqlsmallint(r.string_length,
                    static_cast<SQLSMALLINT>(std::min<std::size_t>(2 * full_units, SHRT_MAX - 1)));
  const bool whole = fitted && utf8_to_utf16(text).size() == full_units;
  return r.info != nullptr && !whole ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN store_field_text(FieldRequest &r, const std::string &text) {
  return store_field_text(r, text, utf8_to_utf16(text).size());
}

const DiagFieldRule kDiagFieldRules[] = {
    {SQL_DIAG_NUMBER,
     [](FieldRequest &r) {
       store_value<SQLINTEGER>(r.info, r.ctx.count_errors());
       return SQLRETURN(SQL_SUCCESS);
     }},
    {SQL_DIAG_SQLSTATE,
     [](FieldRequest &r) {
       const char *state = r.ctx.get_error_sqlstate(r.index);
       TRACE("SQLSTATE for record %d is %s", r.index + 1, state);
       return store_field_text(r, state);
     }},
    {SQL_DIAG_NATIVE,
     [](FieldRequest &r) {
       store_value<SQLINTEGER>(r.info, r.ctx.get_native_error_id(r.index));
       return SQLRETURN(SQL_SUCCESS);
     }},
    {SQL_DIAG_MESSAGE_TEXT,
     [](FieldRequest &r) {
       const int limit = message_limit(r.handle_type, r.handle);
       // The limit counts characters, the buffer length bytes.
       if (limit > 0 && 2LL * limit < r.buffer_length) {
         r.buffer_length = static_cast<SQLSMALLINT>(2 * limit);
         log_reduced(r.buffer_length);
       }
       utf16string message = limited_message(message_utf16(r.ctx.get_error_detail(r.index)), limit);
       const std::size_t full = message.size();
       // A cut by the buffer ends where a character ends, too.
       if (r.info != nullptr && r.buffer_length >= 2) {
         message = cut_at_character(message, static_cast<std::size_t>(r.buffer_length / 2) - 1);
       }
       std::string text;
       utf16_to_utf8(message, text);
       return store_field_text(r, text, full);
     }},
    {SQL_DIAG_CLASS_ORIGIN,
     [](FieldRequest &r) {
       return store_field_text(r, diag_class_origin(r.ctx.get_error_sqlstate(r.index)));
     }},
    // Applications map the records of a parameter array to its sets through the row number
    // (DBI's execute_array does); records that concern no row answer SQL_NO_ROW_NUMBER.
    {SQL_DIAG_ROW_NUMBER,
     [](FieldRequest &r) {
       // Untagged records hold -1, which is also the value of SQL_NO_ROW_NUMBER, so the stored
       // number needs no translation. SQLLEN is 64 bits wide on 64-bit platforms, and the caller's
       // variable must match.
       store_value<SQLLEN>(r.info, r.ctx.get_error_row_number(r.index));
       return SQLRETURN(SQL_SUCCESS);
     }},
    {SQL_DIAG_COLUMN_NUMBER,
     [](FieldRequest &r) {
       // Records keep no column, so the answer is the same constant for each of them.
       store_value<SQLINTEGER>(r.info, SQL_NO_COLUMN_NUMBER);
       return SQLRETURN(SQL_SUCCESS);
     }},
};

SQLRETURN diag_field_work(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT rec_number,
                          SQLSMALLINT identifier, SQLPOINTER info, SQLSMALLINT buffer_length,
                          SQLSMALLINT *string_length) {
  std::shared_ptr<ODBCErrorContext> ctx = get_error_context(handle_type, handle);
  if (!ctx) return SQL_INVALID_HANDLE;
  SQLRETURN rc = check_record_number(*ctx, rec_number);
  if (rc != SQL_SUCCESS) return rc;
  FieldRequest request{*ctx, rec_number - 1, handle_type,  handle,
                       info, buffer_length,  string_length};
  for (const DiagFieldRule &rule : kDiagFieldRules) {
    if (rule.identifier == identifier) return rule.answer(request);
  }
  LOG("Unhandled DiagIdentifier value %d", identifier);
  return SQL_ERROR;
}

}  // namespace

// Compares just the leading characters that the rule's class has, so "IM002" gives "ODBC 3.0" and
// "42000" gives "ISO 9075". A null SQLSTATE matches no rule and gets the default. The result is a
// string literal, which the caller must not free.
const char *diag_class_origin(const char *sqlstate) {
  for (const ClassOriginRule &rule : kClassOrigins) {
    if (sqlstate != nullptr &&
        std::strncmp(sqlstate, rule.sqlstate_class, std::strlen(rule.sqlstate_class)) == 0) {
      return rule.origin;
    }
  }
  return kDefaultClassOrigin;
}

// Null is turned away before the table is consulted, without a log line; an unknown handle type is
// logged as a warning. Both give an empty pointer, which the workers report as SQL_INVALID_HANDLE.
std::shared_ptr<ODBCErrorContext> get_error_context(SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (handle == nullptr) return nullptr;
  for (const ContextLookupRule &rule : kContextLookups) {
    if (rule.handle_type == handle_type) return rule.lookup(handle);
  }
  LOG_WARN("get_error_context():  No error context for HandleType=%d", handle_type);
  return nullptr;
}

SQLRETURN get_diag_rec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                       SQLWCHAR *SQLState, SQLINTEGER *NativeErrorPtr, SQLWCHAR *MessageText,
                       SQLSMALLINT BufferLength, SQLSMALLINT *TextLengthPtr) noexcept {
  try {
    const CallLock lock = lock_call(HandleType, Handle);
    const char *type_name = handle_type_to_str(HandleType);
    TRACE("Entering SQLGetDiagRecW(%s, %08x, %d, ...)", type_name, handle_bits(Handle), RecNumber);
    SQLRETURN rc = SQL_ERROR;
    try {
      rc = diag_rec_work(HandleType, Handle, RecNumber, SQLState, NativeErrorPtr, MessageText,
                         BufferLength, TextLengthPtr);
    } catch (const std::exception &e) {
      LOG_ERROR("SQLGetDiagRecW: %s", e.what());
      rc = SQL_ERROR;
    }
    TRACE("Leaving SQLGetDiagRecW(%s, %08x, %d, ...) with rc = %d", type_name, handle_bits(Handle),
          RecNumber, rc);
    return rc;
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN get_diag_field(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                         SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                         SQLSMALLINT BufferLength, SQLSMALLINT *StringLengthPtr) noexcept {
  try {
    const CallLock lock = lock_call(HandleType, Handle);
    const char *type_name = handle_type_to_str(HandleType);
    const char *field_name = diagfield_to_str(DiagIdentifier);
    TRACE("Entering SQLGetDiagFieldW(%s, %08x, %d, %s (%d), %p, %d, %p)", type_name,
          handle_bits(Handle), RecNumber, field_name, DiagIdentifier, DiagInfoPtr, BufferLength,
          static_cast<void *>(StringLengthPtr));
    SQLRETURN rc = SQL_ERROR;
    try {
      rc = diag_field_work(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr, BufferLength,
                           StringLengthPtr);
    } catch (const std::exception &e) {
      LOG_ERROR("SQLGetDiagFieldW: %s", e.what());
      rc = SQL_ERROR;
    }
    TRACE("Leaving SQLGetDiagFieldW(%s, %08x, %d, %s, ...) with rc = %d", type_name,
          handle_bits(Handle), RecNumber, field_name, rc);
    return rc;
  } catch (...) {
    return SQL_ERROR;
  }
}

}  // namespace zodbc
