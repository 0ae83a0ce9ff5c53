#pragma once
// What is wrong with a connection's attributes without stopping it: keys that nothing reads and
// values that their key cannot take (the key table's default is used instead). Each becomes a
// 01S00 record of the connect, so that the user learns of a mistyped key or value at once
// rather than through an unrelated failure later.

#include <sql.h>

#include <string>
#include <vector>

#include "config/config_map.h"
#include "diag/errors.h"

namespace zodbc {

// One message per problem, naming the key (and the value used instead), in key order. Keys the
// Driver Manager reads itself are not unknown; empty values mean "not given" and are no problem.
std::vector<std::string> setting_notices(const ConfigMap &config);

// One message per entry of a DSN's section (names as written) that nothing reads: not a key of
// the driver and not one the Driver Manager reads there.
std::vector<std::string> profile_key_notices(const std::string &dsn,
                                             const std::vector<std::string> &names);

// Adds one 01S00 record per notice (each also logged at WARN level) after the records already
// there, and turns SQL_SUCCESS into SQL_SUCCESS_WITH_INFO when there was any.
SQLRETURN report_setting_notices(ODBCErrorContext &ctx, const std::vector<std::string> &notices,
                                 SQLRETURN rc);

}  // namespace zodbc
