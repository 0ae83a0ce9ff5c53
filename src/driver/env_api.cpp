// SQLGetEnvAttr and SQLSetEnvAttr. Their entry lines are written before the environment's lock is
// taken.

#include <sql.h>

#include "driver/entry_frame.h"
#include "driver/env.h"

using namespace zodbc;

// The closing true values set clear_diagnostics and entry_before_lock, so the entry line appears
// even while the call waits for another thread. For an unknown handle the lambda never runs and
// SQL_INVALID_HANDLE is returned.
extern "C" SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                           SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                           SQLINTEGER *StringLengthPtr) {
  return handle_entry<Environment>(
      EnvironmentHandle, {"SQLGetEnvAttr", "%08lx, %s", ExitStyle::kNoRc, LL_INFO, true, true},
      [&](Environment &env) { return env.get_env_attr(Attribute, ValuePtr); },
      reinterpret_cast<unsigned long>(EnvironmentHandle), env_attr_to_string(Attribute));
}

// The "..." in the format is literal text: the value being set is not logged, and the two
// conversions match the handle and the attribute name.
extern "C" SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                           SQLPOINTER ValuePtr, SQLINTEGER StringLength) {
  return handle_entry<Environment>(
      EnvironmentHandle, {"SQLSetEnvAttr", "%08lx, %s, ...", ExitStyle::kNoRc, LL_INFO, true, true},
      [&](Environment &env) { return env.set_env_attr(Attribute, ValuePtr); },
      reinterpret_cast<unsigned long>(EnvironmentHandle), env_attr_to_string(Attribute));
}
