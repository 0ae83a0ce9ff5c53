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

extern "C" SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                             SQLUSMALLINT *SupportedPtr) {
  return handle_entry<Connection>(
      ConnectionHandle, {"SQLGetFunctions", "%lx, %s (%u), ...", ExitStyle::kNumericRc},
      [&](Connection &conn) -> SQLRETURN { return get_functions(conn, FunctionId, SupportedPtr); },
      reinterpret_cast<unsigned long>(ConnectionHandle), funcid_to_str(FunctionId),
      static_cast<unsigned>(FunctionId));
}
