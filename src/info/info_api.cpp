// SQLGetInfoW and SQLGetFunctions: resolve the connection and hand the work to info_funcs and
// function_table.

#include <sql.h>
#include <sqlext.h>

#include "connection/connection.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "info/function_table.h"
#include "info/info_funcs.h"

using namespace zodbc;

extern "C" SQLRETURN SQL_API SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType,
                                         SQLPOINTER InfoValuePtr, SQLSMALLINT BufferLength,
                                         SQLSMALLINT *StringLengthPtr) {
  return handle_entry<Connection>(
      ConnectionHandle, {"SQLGetInfoW", "%08lx, %s (%d), %lx, %d, ...", ExitStyle::kNumericRc},
      [&](Connection &conn) -> SQLRETURN {
        // The connection need not be connected: its fields are then empty.
        const ConnectionInfo values{conn.get_dsn(), conn.get_server_name(), conn.get_username()};
        return get_info(conn, values, InfoType, InfoValuePtr, BufferLength, StringLengthPtr);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle), infotype_to_str(InfoType),
      static_cast<int>(InfoType), reinterpret_cast<unsigned long>(InfoValuePtr),
      static_cast<int>(BufferLength));
}

// The answer is the driver's own and does not depend on the connection, so the handle is not
// looked up and the records of the connection's last call stay for the application to read.
// Only a null SupportedPtr, which leaves nowhere to answer, is reported on the connection.
extern "C" SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                             SQLUSMALLINT *SupportedPtr) {
  return locked_entry(
      {"SQLGetFunctions", "%lx, %s (%u), ...", ExitStyle::kNumericRc},
      [&]() -> SQLRETURN {
        if (SupportedPtr != nullptr) {
          ODBCErrorContext unused;
          return get_functions(unused, FunctionId, SupportedPtr);
        }
        LockedHandle<Connection> conn(ConnectionHandle);
        if (!conn) return SQL_INVALID_HANDLE;
        conn->clear_errors();
        return get_functions(*conn, FunctionId, SupportedPtr);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle), funcid_to_str(FunctionId),
      static_cast<unsigned>(FunctionId));
}
