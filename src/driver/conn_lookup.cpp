// The connection behind a handle of any kind.

#include <sql.h>

#include "driver/driver_state.h"
#include "driver/log.h"

namespace zodbc {

namespace {

using ConnLookup = SPConnection (*)(SQLHANDLE handle);

struct ConnLookupRule {
  SQLSMALLINT handle_type;
  ConnLookup lookup;
};

// An environment may own several connections, so its rule returns an empty pointer; the other
// three ask DriverState to resolve the handle.
const ConnLookupRule kConnLookups[] = {
    {SQL_HANDLE_ENV, [](SQLHANDLE) { return SPConnection(); }},
    {SQL_HANDLE_DBC, [](SQLHANDLE h) { return DriverState::singleton().handle_to_conn(h); }},
    {SQL_HANDLE_STMT,
     [](SQLHANDLE h) { return statement_connection(DriverState::singleton().handle_to_stmt(h)); }},
    {SQL_HANDLE_DESC,
     [](SQLHANDLE h) { return descriptor_connection(DriverState::singleton().handle_to_desc(h)); }},
};

}  // namespace

SPConnection get_conn_from_handle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  // Null is answered before the search, so a null handle with an unknown type gives nullptr
  // without the warning below.
  if (handle == nullptr) return nullptr;
  for (const ConnLookupRule &rule : kConnLookups) {
    if (rule.handle_type == handle_type) return rule.lookup(handle);
  }
  // An environment handle never gets here, although its result is empty too.
  LOG_WARN("get_conn_from_handle():  Unrecognized HandleType=%d", handle_type);
  return nullptr;
}

}  // namespace zodbc
