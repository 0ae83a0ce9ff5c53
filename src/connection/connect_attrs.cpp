// Connection attributes: one table says what each attribute does when set and when read.

#include <sqlext.h>

#include "connection/connect_ops.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

enum class SetKind { kUnsupported, kStoreUInt, kStorePointer, kAnsiApp, kAutocommit };
enum class GetKind {
  kUnsupported,
  kConstULen,
  kConstUInt,
  kStoredUInt,
  kEmptyString,
  kPointer,
  kDead
};

// The two kinds decide which of the other members must be filled in. kStoreUInt needs trace_format
// and write, kStorePointer and kAutocommit need trace_format, and kStoredUInt needs read. The
// switches use these pointers without a null check, so a row that lacks one crashes when its
// attribute is used.
struct ConnectAttrRule {
  SQLINTEGER attribute;
  SetKind set;
  GetKind get;
  SQLUINTEGER constant;      // for kConstULen / kConstUInt
  const char *trace_format;  // for kStoreUInt / kStorePointer
  SQLUINTEGER (Connection::*read)() const;
  void (Connection::*write)(SQLUINTEGER);
};

const ConnectAttrRule kRules[] = {
    {SQL_ATTR_ASYNC_ENABLE, SetKind::kUnsupported, GetKind::kConstULen, SQL_ASYNC_ENABLE_OFF,
     nullptr, nullptr, nullptr},
    {SQL_ATTR_ACCESS_MODE, SetKind::kStoreUInt, GetKind::kStoredUInt, 0,
     "Setting access-mode value to %u", &Connection::get_access_mode, &Connection::set_access_mode},
    {SQL_ATTR_AUTOCOMMIT, SetKind::kAutocommit, GetKind::kStoredUInt, 0,
     "Setting autocommit value to %u", &Connection::get_autocommit, &Connection::set_autocommit},
    {SQL_ATTR_LOGIN_TIMEOUT, SetKind::kStoreUInt, GetKind::kStoredUInt, 0,
     "Setting login-timeout value to %u", &Connection::get_login_timeout,
     &Connection::set_login_timeout},
    {SQL_ATTR_TXN_ISOLATION, SetKind::kUnsupported, GetKind::kStoredUInt, 0, nullptr,
     &Connection::get_txn_isolation, nullptr},
    {SQL_ATTR_CURRENT_CATALOG, SetKind::kUnsupported, GetKind::kEmptyString, 0, nullptr, nullptr,
     nullptr},
    {SQL_ATTR_QUIET_MODE, SetKind::kStorePointer, GetKind::kPointer, 0,
     "Setting quiet-mode value to %p", nullptr, nullptr},
    {SQL_ATTR_CONNECTION_TIMEOUT, SetKind::kStoreUInt, GetKind::kStoredUInt, 0,
     "Setting connection-timeout value to %u", &Connection::get_connect_timeout,
     &Connection::set_connect_timeout},
    {SQL_ATTR_ANSI_APP, SetKind::kAnsiApp, GetKind::kUnsupported, 0, nullptr, nullptr, nullptr},
    {SQL_ATTR_CONNECTION_DEAD, SetKind::kUnsupported, GetKind::kDead, 0, nullptr, nullptr, nullptr},
    {SQL_ATTR_AUTO_IPD, SetKind::kUnsupported, GetKind::kConstUInt, SQL_FALSE, nullptr, nullptr,
     nullptr},
    {SQL_ATTR_METADATA_ID, SetKind::kStoreUInt, GetKind::kStoredUInt, 0,
     "Setting connection's metadata-ID value to %u", &Connection::get_metadata_id,
     &Connection::set_metadata_id},
};

// Scans in table order, so the first of two rows with the same attribute would win. The result
// points into the static table and stays valid; null means the attribute has no row.
const ConnectAttrRule *find_rule(SQLINTEGER attribute) {
  for (const auto &rule : kRules) {
    if (rule.attribute == attribute) return &rule;
  }
  return nullptr;
}

}  // namespace

SQLRETURN set_connect_attr(Connection &conn, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER string_length) {
  const ConnectAttrRule *rule = find_rule(attribute);
  // A missing row becomes kUnsupported, so the cases below that dereference rule can rely on it
  // being non-null.
  SetKind kind = rule ? rule->set : SetKind::kUnsupported;
  switch (kind) {
    case SetKind::kStoreUInt: {
      SQLUINTEGER number = 0;
      // A value that can't be read is reported as a null-pointer error, and the connection keeps
      // its old setting because write has not run yet.
      if (!read_value(value, string_length, number, connattr_to_str(attribute))) {
        conn.add_error(ERR_INVALID_NULL_POINTER);
        return SQL_ERROR;
      }
      TRACE(rule->trace_format, number);
      (conn.*(rule->write))(number);
      return SQL_SUCCESS;
    }
    case SetKind::kAutocommit: {
      SQLUINTEGER number = 0;
      if (!read_value(value, string_length, number, connattr_to_str(attribute))) {
        conn.add_error(ERR_INVALID_NULL_POINTER);
        return SQL_ERROR;
      }
      TRACE(rule->trace_format, number);
      // The result is passed on because the switch may need a call to the service, which can fail,
      // whereas the plain setters cannot.
      return conn.change_autocommit(number);
    }
    case SetKind::kStorePointer:
      TRACE(rule->trace_format, value);
      // The pointer itself is the value here: it is stored as given and not read through.
      conn.set_quiet_mode(value);
      return SQL_SUCCESS;
    case SetKind::kAnsiApp:
      // SQL_ERROR without a record tells the Driver Manager that ANSI and Unicode applications
      // are served alike.
      LOG("Received SQL_ATTR_ANSI_APP value of %u from Driver Manager",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
      return SQL_ERROR;
    case SetKind::kUnsupported:
      break;
  }
  // Reached both by attributes without a row and by rows whose set kind is kUnsupported. The
  // ANSI_APP case returns before this point, which keeps its SQL_ERROR free of a diagnostic
  // record.
  LOG_WARN("Unsupported attribute %s (%d), returning SQL_ERROR", connattr_to_str(attribute),
           static_cast<int>(attribute));
  conn.add_error(ERR_NOT_IMPLEMENTED);
  return SQL_ERROR;
}

SQLRETURN get_connect_attr(Connection &conn, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER buffer_length, SQLINTEGER *string_length) {
  const ConnectAttrRule *rule = find_rule(attribute);
  GetKind kind = rule ? rule->get : GetKind::kUnsupported;
  switch (kind) {
    case GetKind::kConstULen:
      store_value<SQLULEN>(value, rule->constant);
      return SQL_SUCCESS;
    case GetKind::kConstUInt:
      store_value<SQLUINTEGER>(value, rule->constant);
      return SQL_SUCCESS;
    case GetKind::kStoredUInt:
      store_value<SQLUINTEGER>(value, (conn.*(rule->read))());
      return SQL_SUCCESS;
    case GetKind::kEmptyString:
      store_sqlwstr(static_cast<SQLWCHAR *>(value), buffer_length, string_length, std::string());
      return SQL_SUCCESS;
    case GetKind::kPointer:
      store_value<SQLPOINTER>(value, conn.get_quiet_mode());
      return SQL_SUCCESS;
    case GetKind::kDead:
      store_value<SQLUINTEGER>(value, conn.is_session_lost() ? SQL_CD_TRUE : SQL_CD_FALSE);
      return SQL_SUCCESS;
    case GetKind::kUnsupported:
      break;
  }
  LOG_WARN("Unsupported connection-attribute value %s (%d)", connattr_to_str(attribute),
           static_cast<int>(attribute));
  conn.add_error(ERR_NOT_IMPLEMENTED);
  return SQL_ERROR;
}

}  // namespace zodbc
