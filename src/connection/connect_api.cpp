// Connection-level entry points: connect, disconnect and the connection attributes.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "config/connect_string.h"
#include "connection/connect_ops.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"

using namespace zodbc;

namespace {

// Records the error on the connection, where the application can fetch it as a diagnostic. That
// needs a resolved Connection, so the callers test their text arguments inside the handle_entry
// body and not right after the conversion.
SQLRETURN bad_text_argument(Connection &conn) {
  conn.add_error(ERR_GENERAL_ERROR, "Invalid UTF-16 text or length in argument");
  return SQL_ERROR;
}

}  // namespace

extern "C" SQLRETURN SQL_API SQLConnectW(SQLHDBC ConnectionHandle, SQLWCHAR *ServerName,
                                         SQLSMALLINT NameLength1, SQLWCHAR *UserName,
                                         SQLSMALLINT NameLength2, SQLWCHAR *Authentication,
                                         SQLSMALLINT NameLength3) {
  // Converted ahead of handle_entry because the log arguments are taken from these objects. A
  // failed conversion is not reported yet; it only clears the valid flag that the body tests.
  WideArg dsn(ServerName, NameLength1), user(UserName, NameLength2),
      pass(Authentication, NameLength3);
  // The arguments after the lambda fill the format string in order, so the two must change
  // together. For the password, only its presence is passed on: the mask if one was given, "NULL"
  // if not.
  return handle_entry<Connection>(
      ConnectionHandle,
      {"SQLConnectW", "%08lx, ServerName=%s, UserName=%s, Authentication=%s", ExitStyle::kNoRc},
      [&](Connection &conn) {
        if (!dsn.valid || !user.valid || !pass.valid) return bad_text_argument(conn);
        return connect_dsn(conn, dsn.ptr(), user.ptr(), pass.ptr());
      },
      reinterpret_cast<unsigned long>(ConnectionHandle), dsn.log_text(), user.log_text(),
      pass.present ? kSecretMask : "NULL");
}

extern "C" SQLRETURN SQL_API SQLDriverConnectW(
    SQLHDBC ConnectionHandle, SQLHWND WindowHandle, SQLWCHAR *InConnectionString,
    SQLSMALLINT StringLength1, SQLWCHAR *OutConnectionString, SQLSMALLINT BufferLength,
    SQLSMALLINT *StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
  TRACE("SQLDriverConnectW()");
  WideArg in(InConnectionString, StringLength1);
  // Its keys only: any value may be a secret (a password under a mistyped key).
  const std::string shown = in.present ? "keys " + connect_string_keys(in.value) : "NULL";
  return handle_entry<Connection>(
      ConnectionHandle,
      {"SQLDriverConnectW", "%lx, %x, InConnectionString=%s, ...", ExitStyle::kNumericRc},
      [&](Connection &conn) {
        if (!in.valid) return bad_text_argument(conn);
        return driver_connect(conn, in.value, WindowHandle, OutConnectionString, BufferLength,
                              StringLength2Ptr, DriverCompletion);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle),
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(WindowHandle)), shown.c_str());
}

extern "C" SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC ConnectionHandle, SQLWCHAR *, SQLSMALLINT,
                                               SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *) {
  return handle_entry<Connection>(
      ConnectionHandle, {"SQLBrowseConnectW", "%08lx, ..."},
      [&](Connection &c) {
        c.add_error(ERR_DRIVER_NOT_SUPPORTED,
                    "SQLBrowseConnect is not supported: connect with SQLDriverConnect and a "
                    "complete connection string, or with SQLConnect and a DSN");
        return static_cast<SQLRETURN>(SQL_ERROR);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle));
}

extern "C" SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  if (SPConnection conn = DriverState::singleton().handle_to_conn(ConnectionHandle))
    conn->stop_calls_of_other_threads();
  return handle_entry<Connection>(
      ConnectionHandle, {"SQLDisconnect", "%0lx", ExitStyle::kNoRc, LL_INFO, false},
      [&](Connection &conn) { return disconnect(conn); },
      reinterpret_cast<unsigned long>(ConnectionHandle));
}

extern "C" SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                                SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                                SQLINTEGER *StringLengthPtr) {
  // The attribute is logged by name and by number, so the number identifies it whatever the name
  // lookup gives. ValuePtr is printed as an address because it is an output buffer, whose contents
  // mean nothing before the call.
  return handle_entry<Connection>(
      ConnectionHandle, {"SQLGetConnectAttrW", "%lx, %s (%d), %p, %d, %p"},
      [&](Connection &conn) {
        return get_connect_attr(conn, Attribute, ValuePtr, BufferLength, StringLengthPtr);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle), connattr_to_str(Attribute),
      static_cast<int>(Attribute), ValuePtr, static_cast<int>(BufferLength), StringLengthPtr);
}

namespace {

SQLRETURN odbc_set_connect_attr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length, bool unicode) {
  EntrySpec spec{"odbc_set_connect_attr", "%08lx, %s (%d), %p, %d, %s"};
  // The Driver Manager reads SQL_ERROR without a record as "ANSI and Unicode applications are
  // served alike".
  spec.error_needs_record = attribute != SQL_ATTR_ANSI_APP;
  return handle_entry<Connection>(
      handle, spec,
      [&](Connection &conn) { return set_connect_attr(conn, attribute, value, length); },
      reinterpret_cast<unsigned long>(handle), connattr_to_str(attribute),
      static_cast<int>(attribute), value, static_cast<int>(length), unicode ? "true" : "false");
}

}  // namespace

extern "C" SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                               SQLPOINTER ValuePtr, SQLINTEGER StringLength) {
  // Two frames nest here. This outer one takes a body without a Connection and logs the call under
  // its public name; the handle is resolved in the inner handle_entry of odbc_set_connect_attr, so
  // errors tied to the connection arise there.
  return locked_entry(
      {"SQLSetConnectAttr", "%08lx, %s (%d), %p, %d"},
      [&] {
        return odbc_set_connect_attr(ConnectionHandle, Attribute, ValuePtr, StringLength, false);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle), connattr_to_str(Attribute),
      static_cast<int>(Attribute), ValuePtr, static_cast<int>(StringLength));
}

extern "C" SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                                SQLPOINTER ValuePtr, SQLINTEGER StringLength) {
  // Takes the same route as SQLSetConnectAttr but passes true, which makes the inner log line show
  // that the wide variant was called.
  return locked_entry(
      {"SQLSetConnectAttrW", "%08lx, %s (%d), %p, %d"},
      [&] {
        return odbc_set_connect_attr(ConnectionHandle, Attribute, ValuePtr, StringLength, true);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle), connattr_to_str(Attribute),
      static_cast<int>(Attribute), ValuePtr, static_cast<int>(StringLength));
}
