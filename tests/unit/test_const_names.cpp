// Names of ODBC constants.

#include <gtest/gtest.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "driver/const_names.h"

namespace {

using namespace zodbc;

// Calls a constant-name function through its own parameter type, as a caller holding a wider
// integer would (the conversion to 16 bits happens at the call).
using NameFn = const char *(*)(long);
// Turns functions with different parameter types into one pointer type, so they can share a map
// and a test loop. The function is a template argument, which gives each one its own wrapper with
// the plain NameFn signature and nothing to store at run time.
template <typename P, const char *(*F)(P)>
const char *call_with(long v) {
  // The cast does the narrowing under test. With a 16-bit P, 65536 + 1 arrives as 1 and 65536 - 1
  // as 0xFFFF, which is -1 if P is signed. With SQLINTEGER both values arrive unchanged.
  return F(static_cast<P>(v));
}

// Maps each function's name to its wrapper. The keys must be spelled exactly like the function
// field of the driver's tables, since the tests below use that field to find the wrapper. A
// function added to the driver's tables needs an entry here, or the count comparison fails.
const std::map<std::string, NameFn> &functions() {
  // Built on the first call and shared from then on. Returning a reference to this one object
  // matters: TableOfCases compares an iterator from one call with end() from another, which is
  // only valid when both belong to the same map.
  static const std::map<std::string, NameFn> kFunctions = {
      {"handle_type_to_str", call_with<SQLSMALLINT, handle_type_to_str>},
      {"sqlreturn_to_str", call_with<SQLSMALLINT, sqlreturn_to_str>},
      {"txend_to_str", call_with<SQLSMALLINT, txend_to_str>},
      {"freestmtopt_to_str", call_with<SQLUSMALLINT, freestmtopt_to_str>},
      {"param_iotype_to_str", call_with<SQLSMALLINT, param_iotype_to_str>},
      {"bulkop_to_str", call_with<SQLSMALLINT, bulkop_to_str>},
      {"fetchorient_to_str", call_with<SQLSMALLINT, fetchorient_to_str>},
      {"rowstatus_to_str", call_with<SQLUSMALLINT, rowstatus_to_str>},
      {"diagfield_to_str", call_with<SQLSMALLINT, diagfield_to_str>},
      {"connattr_to_str", call_with<SQLINTEGER, connattr_to_str>},
      {"stmtattr_to_str", call_with<SQLINTEGER, stmtattr_to_str>},
      {"colattr_to_str", call_with<SQLUSMALLINT, colattr_to_str>},
      {"descfield_to_str", call_with<SQLSMALLINT, descfield_to_str>},
      {"sqltype_to_str", call_with<SQLSMALLINT, sqltype_to_str>},
      {"sqlctype_to_str", call_with<SQLSMALLINT, sqlctype_to_str>},
      {"funcid_to_str", call_with<SQLUSMALLINT, funcid_to_str>},
      {"infotype_to_str", call_with<SQLUSMALLINT, infotype_to_str>},
      {"env_attr_to_string", call_with<SQLINTEGER, env_attr_to_string>},
      {"request_to_str", call_with<SQLUSMALLINT, request_to_str>},
  };
  return kFunctions;
}

// One expected lookup, naming the function by its key in functions(), so rows for all functions
// can stand in a single table.
struct NameCase {
  const char *function;
  // Wider than 16 bits, so a row can hold a value such as 65536 + 100 and leave the narrowing to
  // the wrapper. Negative SQL and C type codes fit as well.
  long value;
  // The exact text, including the fallback, which is "UNKNOWN" for most functions but "UNKNOWN!"
  // for env_attr_to_string.
  const char *expected;
};

// Edge cases and spot checks of every function's names and fallback.
const NameCase kCases[] = {
    // Edge cases
    {"sqlreturn_to_str", 100, "SQL_NO_DATA"},
    {"sqlreturn_to_str", 2, "SQL_STILL_EXECUTING"},
    {"sqlreturn_to_str", 3, "UNKNOWN"},
    {"freestmtopt_to_str", SQL_DROP, "UNKNOWN"},
    {"stmtattr_to_str", 9, "SQL_ROWSET_SIZE"},
    {"stmtattr_to_str", 0, "SQL_ATTR_QUERY_TIMEOUT"},
    {"env_attr_to_string", 10001, "UNKNOWN!"},
    {"handle_type_to_str", 5, "UNKNOWN"},
    // 16-bit functions compare after conversion to 16 bits
    {"handle_type_to_str", 65536 + 1, "SQL_HANDLE_ENV"},
    {"sqlreturn_to_str", 65536 + 100, "SQL_NO_DATA"},
    {"sqlreturn_to_str", 65536 - 1, "SQL_ERROR"},  // 0xFFFF is -1 in 16 bits
    {"funcid_to_str", 65536 + 999, "SQL_API_ODBC3_ALL_FUNCTIONS"},
    {"infotype_to_str", 65536 + 17, "SQL_DBMS_NAME"},
    {"rowstatus_to_str", 65536 + 5, "SQL_ROW_ERROR"},
    {"sqltype_to_str", 65536 - 9, "SQL_WVARCHAR"},
    {"request_to_str", 65536 + 3, "ODBC_REMOVE_DSN"},
    // 32-bit functions do not
    {"connattr_to_str", 65536 + SQL_ATTR_AUTOCOMMIT, "UNKNOWN"},
    {"stmtattr_to_str", 65536, "UNKNOWN"},
    {"env_attr_to_string", 65536 + 200, "UNKNOWN!"},
    // handle_type_to_str
    {"handle_type_to_str", 1, "SQL_HANDLE_ENV"},
    {"handle_type_to_str", 2, "SQL_HANDLE_DBC"},
    {"handle_type_to_str", 3, "SQL_HANDLE_STMT"},
    {"handle_type_to_str", 4, "SQL_HANDLE_DESC"},
    {"handle_type_to_str", 0, "UNKNOWN"},
    // sqlreturn_to_str
    {"sqlreturn_to_str", 0, "SQL_SUCCESS"},
    {"sqlreturn_to_str", 1, "SQL_SUCCESS_WITH_INFO"},
    {"sqlreturn_to_str", -1, "SQL_ERROR"},
    {"sqlreturn_to_str", -2, "SQL_INVALID_HANDLE"},
    {"sqlreturn_to_str", 99, "SQL_NEED_DATA"},
    {"sqlreturn_to_str", 101, "UNKNOWN"},  // SQL_PARAM_DATA_AVAILABLE (ODBC 3.8)
    // txend_to_str
    {"txend_to_str", 0, "SQL_COMMIT"},
    {"txend_to_str", 1, "SQL_ROLLBACK"},
    {"txend_to_str", 2, "UNKNOWN"},
    // freestmtopt_to_str
    {"freestmtopt_to_str", 0, "SQL_CLOSE"},
    {"freestmtopt_to_str", 2, "SQL_UNBIND"},
    {"freestmtopt_to_str", 3, "SQL_RESET_PARAMS"},
    {"freestmtopt_to_str", 4, "UNKNOWN"},
    // param_iotype_to_str
    {"param_iotype_to_str", 1, "SQL_PARAM_INPUT"},
    {"param_iotype_to_str", 2, "SQL_PARAM_INPUT_OUTPUT"},
    {"param_iotype_to_str", 4, "SQL_PARAM_OUTPUT"},
    {"param_iotype_to_str", 8, "SQL_PARAM_INPUT_OUTPUT_STREAM"},
    {"param_iotype_to_str", 16, "SQL_PARAM_OUTPUT_STREAM"},
    {"param_iotype_to_str", 0, "UNKNOWN"},
    {"param_iotype_to_str", 3, "UNKNOWN"},  // SQL_RESULT_COL
    {"param_iotype_to_str", 5, "UNKNOWN"},  // SQL_RETURN_VALUE
    // bulkop_to_str
    {"bulkop_to_str", 4, "SQL_ADD"},
    {"bulkop_to_str", 5, "SQL_UPDATE_BY_BOOKMARK"},
    {"bulkop_to_str", 6, "SQL_DELETE_BY_BOOKMARK"},
    {"bulkop_to_str", 7, "SQL_FETCH_BY_BOOKMARK"},
    {"bulkop_to_str", 0, "UNKNOWN"},  // SQL_POSITION is not a bulk operation
    {"bulkop_to_str", 8, "UNKNOWN"},
    // fetchorient_to_str
    {"fetchorient_to_str", 1, "SQL_FETCH_NEXT"},
    {"fetchorient_to_str", 2, "SQL_FETCH_FIRST"},
    {"fetchorient_to_str", 3, "SQL_FETCH_LAST"},
    {"fetchorient_to_str", 4, "SQL_FETCH_PRIOR"},
    {"fetchorient_to_str", 5, "SQL_FETCH_ABSOLUTE"},
    {"fetchorient_to_str", 6, "SQL_FETCH_RELATIVE"},
    {"fetchorient_to_str", 8, "SQL_FETCH_BOOKMARK"},
    {"fetchorient_to_str", 7, "UNKNOWN"},
    {"fetchorient_to_str", 0, "UNKNOWN"},
    // rowstatus_to_str
    {"rowstatus_to_str", 0, "SQL_ROW_SUCCESS"},
    {"rowstatus_to_str", 1, "SQL_ROW_DELETED"},
    {"rowstatus_to_str", 2, "SQL_ROW_UPDATED"},
    {"rowstatus_to_str", 3, "SQL_ROW_NOROW"},
    {"rowstatus_to_str", 4, "SQL_ROW_ADDED"},
    {"rowstatus_to_str", 6, "SQL_ROW_SUCCESS_WITH_INFO"},
    {"rowstatus_to_str", 7, "UNKNOWN"},
    // diagfield_to_str
    {"diagfield_to_str", 1, "SQL_DIAG_RETURNCODE"},
    {"diagfield_to_str", 2, "SQL_DIAG_NUMBER"},
    {"diagfield_to_str", 4, "SQL_DIAG_SQLSTATE"},
    {"diagfield_to_str", 6, "SQL_DIAG_MESSAGE_TEXT"},
    {"diagfield_to_str", 12, "SQL_DIAG_DYNAMIC_FUNCTION_CODE"},
    {"diagfield_to_str", 0, "UNKNOWN"},
    {"diagfield_to_str", 13, "UNKNOWN"},
    {"diagfield_to_str", SQL_DIAG_CURSOR_ROW_COUNT, "UNKNOWN"},
    {"diagfield_to_str", SQL_DIAG_ROW_NUMBER, "UNKNOWN"},
    {"diagfield_to_str", SQL_DIAG_COLUMN_NUMBER, "UNKNOWN"},
    // connattr_to_str
    {"connattr_to_str", 101, "SQL_ATTR_ACCESS_MODE"},
    {"connattr_to_str", 102, "SQL_ATTR_AUTOCOMMIT"},
    {"connattr_to_str", 103, "SQL_ATTR_LOGIN_TIMEOUT"},
    {"connattr_to_str", 108, "SQL_ATTR_TXN_ISOLATION"},
    {"connattr_to_str", 109, "SQL_ATTR_CURRENT_CATALOG"},
    {"connattr_to_str", 113, "SQL_ATTR_CONNECTION_TIMEOUT"},
    {"connattr_to_str", 115, "SQL_ATTR_ANSI_APP"},
    {"connattr_to_str", 1209, "SQL_ATTR_CONNECTION_DEAD"},
    {"connattr_to_str", 10001, "SQL_ATTR_AUTO_IPD"},
    {"connattr_to_str", 10014, "SQL_ATTR_METADATA_ID"},
    {"connattr_to_str", 114, "UNKNOWN"},  // SQL_ATTR_DISCONNECT_BEHAVIOR
    {"connattr_to_str", 0, "UNKNOWN"},
    // stmtattr_to_str
    {"stmtattr_to_str", 13, "SQL_GET_BOOKMARK"},
    {"stmtattr_to_str", 14, "SQL_ATTR_ROW_NUMBER"},
    {"stmtattr_to_str", 15, "SQL_ATTR_ENABLE_AUTO_IPD"},
    {"stmtattr_to_str", 27, "SQL_ATTR_ROW_ARRAY_SIZE"},
    {"stmtattr_to_str", 28, "UNKNOWN"},
    {"stmtattr_to_str", 10010, "SQL_ATTR_APP_ROW_DESC"},
    {"stmtattr_to_str", 10011, "SQL_ATTR_APP_PARAM_DESC"},
    {"stmtattr_to_str", 10012, "SQL_ATTR_IMP_ROW_DESC"},
    {"stmtattr_to_str", 10013, "SQL_ATTR_IMP_PARAM_DESC"},
    {"stmtattr_to_str", 10014, "UNKNOWN"},
    {"stmtattr_to_str", -1, "SQL_ATTR_CURSOR_SCROLLABLE"},
    {"stmtattr_to_str", -2, "SQL_ATTR_CURSOR_SENSITIVITY"},
    {"stmtattr_to_str", -3, "UNKNOWN"},
    // colattr_to_str
    {"colattr_to_str", 0, "UNKNOWN"},
    {"colattr_to_str", 1, "UNKNOWN"},
    {"colattr_to_str", 2, "SQL_DESC_CONCISE_TYPE"},
    {"colattr_to_str", 3, "SQL_COLUMN_LENGTH"},
    {"colattr_to_str", 4, "SQL_COLUMN_PRECISION"},
    {"colattr_to_str", 5, "SQL_COLUMN_SCALE"},
    {"colattr_to_str", 6, "SQL_DESC_DISPLAY_SIZE"},
    {"colattr_to_str", 7, "UNKNOWN"},  // SQL_COLUMN_NULLABLE
    {"colattr_to_str", 11, "SQL_DESC_AUTO_UNIQUE_VALUE"},
    {"colattr_to_str", 16, "SQL_DESC_SCHEMA_NAME"},
    {"colattr_to_str", 17, "SQL_DESC_CATALOG_NAME"},
    {"colattr_to_str", 18, "SQL_DESC_LABEL"},
    {"colattr_to_str", 19, "UNKNOWN"},
    {"colattr_to_str", 32, "SQL_DESC_NUM_PREC_RADIX"},
    {"colattr_to_str", 1001, "SQL_DESC_COUNT"},
    {"colattr_to_str", 1004, "UNKNOWN"},  // SQL_DESC_OCTET_LENGTH_PTR
    {"colattr_to_str", 1011, "SQL_DESC_NAME"},
    {"colattr_to_str", 1013, "SQL_DESC_OCTET_LENGTH"},
    // descfield_to_str
    {"descfield_to_str", 1099, "SQL_DESC_ALLOC_TYPE"},
    {"descfield_to_str", 20, "SQL_DESC_ARRAY_SIZE"},
    {"descfield_to_str", 2, "SQL_DESC_CONCISE_TYPE"},
    {"descfield_to_str", 35, "SQL_DESC_ROWVER"},
    {"descfield_to_str", 10, "SQL_DESC_UPDATABLE"},
    {"descfield_to_str", 1004, "SQL_DESC_OCTET_LENGTH_PTR"},
    {"descfield_to_str", 3, "UNKNOWN"},
    {"descfield_to_str", 0, "UNKNOWN"},
    // sqltype_to_str
    {"sqltype_to_str", 0, "SQL_ALL_TYPES"},
    {"sqltype_to_str", 1, "SQL_CHAR"},
    {"sqltype_to_str", 12, "SQL_VARCHAR"},
    {"sqltype_to_str", -1, "SQL_LONGVARCHAR"},
    {"sqltype_to_str", -8, "SQL_WCHAR"},
    {"sqltype_to_str", -10, "SQL_WLONGVARCHAR"},
    {"sqltype_to_str", -5, "SQL_BIGINT"},
    {"sqltype_to_str", -7, "SQL_BIT"},
    {"sqltype_to_str", -11, "SQL_GUID"},
    {"sqltype_to_str", 91, "SQL_TYPE_DATE"},
    {"sqltype_to_str", 93, "SQL_TYPE_TIMESTAMP"},
    {"sqltype_to_str", 101, "SQL_INTERVAL_YEAR"},
    {"sqltype_to_str", 113, "SQL_INTERVAL_MINUTE_TO_SECOND"},
    {"sqltype_to_str", 9, "UNKNOWN"},   // SQL_DATE (ODBC 2)
    {"sqltype_to_str", 10, "UNKNOWN"},  // SQL_TIME (ODBC 2)
    {"sqltype_to_str", 11, "UNKNOWN"},  // SQL_TIMESTAMP (ODBC 2)
    {"sqltype_to_str", 114, "UNKNOWN"},
    // sqlctype_to_str
    {"sqlctype_to_str", 1, "SQL_C_CHAR"},
    {"sqlctype_to_str", -8, "SQL_C_WCHAR"},
    {"sqlctype_to_str", 5, "SQL_C_SHORT"},
    {"sqlctype_to_str", -15, "SQL_C_SSHORT"},
    {"sqlctype_to_str", -17, "SQL_C_USHORT"},
    {"sqlctype_to_str", 4, "SQL_C_LONG"},
    {"sqlctype_to_str", -16, "SQL_C_SLONG"},
    {"sqlctype_to_str", -18, "SQL_C_ULONG"},
    {"sqlctype_to_str", -6, "SQL_C_TINYINT"},
    {"sqlctype_to_str", -26, "SQL_C_STINYINT"},
    {"sqlctype_to_str", -28, "SQL_C_UTINYINT"},
    {"sqlctype_to_str", -25, "SQL_C_SBIGINT"},
    {"sqlctype_to_str", -27, "SQL_C_UBIGINT"},
    {"sqlctype_to_str", 2, "SQL_C_NUMERIC"},
    {"sqlctype_to_str", 99, "SQL_C_DEFAULT"},
    {"sqlctype_to_str", 12, "UNKNOWN"},
    {"sqlctype_to_str", -5, "UNKNOWN"},
    // funcid_to_str
    {"funcid_to_str", 1001, "SQL_API_SQLALLOCHANDLE"},
    {"funcid_to_str", 6, "SQL_API_SQLCOLATTRIBUTE"},
    {"funcid_to_str", 13, "SQL_API_SQLFETCH"},
    {"funcid_to_str", 41, "SQL_API_SQLDRIVERCONNECT"},
    {"funcid_to_str", 55, "SQL_API_SQLBROWSECONNECT"},
    {"funcid_to_str", 999, "SQL_API_ODBC3_ALL_FUNCTIONS"},
    {"funcid_to_str", 0, "UNKNOWN"},     // SQL_API_ALL_FUNCTIONS
    {"funcid_to_str", 2, "UNKNOWN"},     // SQL_API_SQLALLOCENV (deprecated)
    {"funcid_to_str", 10, "UNKNOWN"},    // SQL_API_SQLERROR (deprecated)
    {"funcid_to_str", 57, "UNKNOWN"},    // SQL_API_SQLDATASOURCES
    {"funcid_to_str", 71, "UNKNOWN"},    // SQL_API_SQLDRIVERS
    {"funcid_to_str", 59, "UNKNOWN"},    // SQL_API_SQLEXTENDEDFETCH (deprecated)
    {"funcid_to_str", 1022, "UNKNOWN"},  // SQL_API_SQLCANCELHANDLE (ODBC 3.8)
    // infotype_to_str: ODBC 3 names where ODBC 2 gave another
    {"infotype_to_str", 0, "SQL_MAX_DRIVER_CONNECTIONS"},
    {"infotype_to_str", 1, "SQL_MAX_CONCURRENT_ACTIVITIES"},
    {"infotype_to_str", 32, "SQL_MAX_SCHEMA_NAME_LEN"},
    {"infotype_to_str", 34, "SQL_MAX_CATALOG_NAME_LEN"},
    {"infotype_to_str", 39, "SQL_SCHEMA_TERM"},
    {"infotype_to_str", 41, "SQL_CATALOG_NAME_SEPARATOR"},
    {"infotype_to_str", 42, "SQL_CATALOG_TERM"},
    {"infotype_to_str", 46, "SQL_TXN_CAPABLE"},
    {"infotype_to_str", 72, "SQL_TXN_ISOLATION_OPTION"},
    {"infotype_to_str", 91, "SQL_SCHEMA_USAGE"},
    {"infotype_to_str", 92, "SQL_CATALOG_USAGE"},
    {"infotype_to_str", 114, "SQL_CATALOG_LOCATION"},
    {"infotype_to_str", 43, "SQL_SCROLL_CONCURRENCY"},
    {"infotype_to_str", 10005, "SQL_MAX_IDENTIFIER_LEN"},
    {"infotype_to_str", 10023, "SQL_ASYNC_DBC_FUNCTIONS"},
    {"infotype_to_str", 10025, "SQL_ASYNC_NOTIFICATION"},
    {"infotype_to_str", 174, "UNKNOWN"},
    {"infotype_to_str", 10006, "UNKNOWN"},
    {"infotype_to_str", 5, "UNKNOWN"},    // SQL_DRIVER_HSTMT: answered by the Driver Manager
    {"infotype_to_str", 171, "UNKNOWN"},  // SQL_DM_VER: answered by the Driver Manager
    // env_attr_to_string
    {"env_attr_to_string", 200, "SQL_ATTR_ODBC_VERSION"},
    {"env_attr_to_string", 201, "SQL_ATTR_CONNECTION_POOLING"},
    {"env_attr_to_string", 202, "SQL_ATTR_CP_MATCH"},
    {"env_attr_to_string", 0, "UNKNOWN!"},
    {"env_attr_to_string", 10001, "UNKNOWN!"},
    // request_to_str
    {"request_to_str", 1, "ODBC_ADD_DSN"},
    {"request_to_str", 2, "ODBC_CONFIG_DSN"},
    {"request_to_str", 3, "ODBC_REMOVE_DSN"},
    {"request_to_str", 0, "UNKNOWN"},
    {"request_to_str", 4, "UNKNOWN"},  // ODBC_ADD_SYS_DSN
};

TEST(ConstNames, TableOfCases) {
  for (const NameCase &c : kCases) {
    auto it = functions().find(c.function);
    // A misspelt function name in a row stops the test here, before the iterator is dereferenced.
    ASSERT_NE(it, functions().end()) << c.function;
    const char *name = it->second(c.value);
    // The functions must give a text for every value, known or not, because callers may print the
    // result directly. Null is ruled out first, so the string comparison that follows deals only
    // with real texts.
    ASSERT_NE(name, nullptr) << c.function << "(" << c.value << ")";
    // Compares the characters, not the pointers; that a name is the table's own text is checked in
    // EveryTableEntryRoundTrips.
    EXPECT_STREQ(name, c.expected) << c.function << "(" << c.value << ")";
  }
}

// Shows that the driver's tables and the map above match one to one. The counts are equal, each
// table's name is a key of the map, and a lookup by name leads back to the very same table.
TEST(ConstNames, EveryFunctionHasATable) {
  size_t count = 0;
  const ConstantNameTable *tables = const_name_tables(&count);
  // Fatal, because the loops that pair tables with wrappers make little sense once the two lists
  // have drifted apart.
  ASSERT_EQ(count, functions().size());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(functions().count(tables[i].function), 1u) << tables[i].function;
    // Compares addresses. If two tables carried the same function name, the lookup could return
    // only one of them, and the check would fail for the other.
    EXPECT_EQ(const_name_table(tables[i].function), &tables[i]);
  }
  // An unknown name and a null name both give null, so a caller has to test the result before
  // using it.
  EXPECT_EQ(const_name_table("no_such_function"), nullptr);
  EXPECT_EQ(const_name_table(nullptr), nullptr);
}

// The fixed table sizes, and the sizes of the lists it gives name by name.
TEST(ConstNames, TableCounts) {
  // The sums keep the groups of a list visible: 28 + 4 + 2 makes 34 statement attributes, 1 + 3 +
  // 18 + 9 makes 31 column attributes, and 58 + 1 makes 59 function ids, the last one being the id
  // 999 that stands for all ODBC 3 functions. Adding a name to a driver table means raising its
  // number here.
  const std::map<std::string, size_t> kCounts = {
      {"handle_type_to_str", 4},
      {"sqlreturn_to_str", 7},
      {"txend_to_str", 2},
      {"freestmtopt_to_str", 3},
      {"param_iotype_to_str", 5},
      {"bulkop_to_str", 4},
      {"fetchorient_to_str", 7},
      {"rowstatus_to_str", 7},
      {"diagfield_to_str", 12},
      {"connattr_to_str", 17},
      {"stmtattr_to_str", 28 + 4 + 2},
      {"colattr_to_str", 1 + 3 + 18 + 9},
      {"descfield_to_str", 43},
      {"sqltype_to_str", 37},
      {"sqlctype_to_str", 23},
      {"funcid_to_str", 58 + 1},
      {"infotype_to_str", 178},
      {"env_attr_to_string", 3},
      {"request_to_str", 3},
  };
  for (const auto &kv : kCounts) {
    const ConstantNameTable *table = const_name_table(kv.first.c_str());
    // Has to be fatal, since the next line reads through the pointer.
    ASSERT_NE(table, nullptr) << kv.first;
    EXPECT_EQ(table->count, kv.second) << kv.first;
  }
}

// Accepts names made only of upper-case letters, digits and underscores, so
// SQL_API_ODBC3_ALL_FUNCTIONS passes, while a name with a blank or a lower-case letter does not. A
// leading digit is not ruled out here; the prefix check of the caller covers that.
bool is_macro_name(const char *s) {
  // Without this line an empty name would pass, because the loop would find nothing to object to.
  if (*s == 0) return false;
  for (; *s; ++s) {
    // The casts are needed because isupper and isdigit are undefined for negative values other
    // than EOF, and a plain char may be negative.
    if (!(std::isupper(static_cast<unsigned char>(*s)) ||
          std::isdigit(static_cast<unsigned char>(*s)) || *s == '_'))
      return false;
  }
  return true;
}

// Every row of every table: the function returns the row's name (the same constant text), the
// value converted to 16 bits plus 65536 gives the same name for 16-bit functions, names and
// values are unique within a table, and names look like macro names with the right prefix.
TEST(ConstNames, EveryTableEntryRoundTrips) {
  // Lists only the functions whose names all share a longer prefix. The rest are held to "SQL_"
  // alone, because their lists are mixed: stmtattr_to_str, for example, yields both
  // SQL_ATTR_ROW_NUMBER and SQL_ROWSET_SIZE, and colattr_to_str both SQL_COLUMN_ and SQL_DESC_
  // names.
  const std::map<std::string, std::string> kPrefixes = {
      {"handle_type_to_str", "SQL_HANDLE_"}, {"diagfield_to_str", "SQL_DIAG_"},
      {"connattr_to_str", "SQL_ATTR_"},      {"descfield_to_str", "SQL_DESC_"},
      {"sqlctype_to_str", "SQL_C_"},         {"funcid_to_str", "SQL_API_"},
      {"env_attr_to_string", "SQL_ATTR_"},   {"request_to_str", "ODBC_"},
      {"rowstatus_to_str", "SQL_ROW_"},      {"fetchorient_to_str", "SQL_FETCH_"},
      {"param_iotype_to_str", "SQL_PARAM_"},
  };
  size_t count = 0;
  const ConstantNameTable *tables = const_name_tables(&count);
  for (size_t t = 0; t < count; ++t) {
    const ConstantNameTable &table = tables[t];
    // at() throws when a table has no wrapper, which fails the test and cannot slip in an empty
    // entry the way operator[] would.
    NameFn fn = functions().at(table.function);
    // Declared inside the loop because uniqueness holds per table only: the value 1 occurs in many
    // of them, and SQL_DESC_CONCISE_TYPE is a name in two.
    std::set<long> values;
    std::set<std::string> names;
    for (size_t i = 0; i < table.count; ++i) {
      const ConstantName &e = table.entries[i];
      SCOPED_TRACE(std::string(table.function) + " " + e.name);
      // insert() reports false in second when the value is already present. A repeated value would
      // make one of its two names unreachable through the function.
      EXPECT_TRUE(values.insert(e.value).second) << "value listed twice: " << e.value;
      EXPECT_TRUE(names.insert(e.name).second) << "name listed twice";
      // Both sides are const char pointers, so this compares addresses. An equal text stored
      // elsewhere would fail, which EXPECT_STREQ would not notice.
      EXPECT_EQ(fn(e.value), e.name);  // the table's own text, not a copy
      EXPECT_TRUE(is_macro_name(e.name));
      auto prefix = kPrefixes.find(table.function);
      std::string want_prefix = prefix != kPrefixes.end() ? prefix->second : "SQL_";
      // Compares just the first characters of the name with the prefix; a name shorter than the
      // prefix gives a non-zero result and fails too.
      EXPECT_EQ(std::string(e.name).compare(0, want_prefix.size(), want_prefix), 0);
      // The 32-bit functions are left out, because for them a value raised by 65536 is a different
      // value and should not find the name.
      if (table.width != CAW_INT32) {
        // A signed 16-bit value is first taken as unsigned, so negative codes also end up above
        // 65535. For -9 this gives 65527 + 65536 = 131063, whose low 16 bits are 65527 again, that
        // is -9. An unsigned value is simply raised: 17 becomes 65553 and narrows back to 17.
        long wrapped = table.width == CAW_INT16 ? static_cast<SQLUSMALLINT>(e.value) + 65536L
                                                : e.value + 65536L;
        // Compares text here, as the identity of the pointer was already checked with the plain
        // value.
        EXPECT_STREQ(fn(wrapped), e.name);
      }
    }
    // The fallback of each function.
    long unused = 0x7000;
    while (values.count(unused)) ++unused;
    // The search for a free value starts at 0x7000, which is 28672 and so below the signed 16-bit
    // limit of 32767. It therefore reaches the function unchanged for every width, and cannot wrap
    // round to a listed value. The expected text comes from the table itself, as it is not the
    // same for all functions.
    EXPECT_STREQ(fn(unused), table.fallback);
  }
}

// Every InfoType that SQLGetInfoW answers has a name.
TEST(ConstNames, InfoTypesOfPart11AreNamed) {
  // The gaps are deliberate: 3, 4, 5, 10, 43, 76, 135 and 171 are absent from the run 0 to 173.
  // Absence here does not mean that a type has no name, since 43 and 10025 are both named in
  // kCases.
  const int kAnswered[] = {
      0,   1,     2,     6,     7,     8,     9,     11,    12,    13,   14,  15,  16,  17,  18,
      19,  20,    21,    22,    23,    24,    25,    26,    27,    28,   29,  30,  31,  32,  33,
      34,  35,    36,    37,    38,    39,    40,    41,    42,    44,   45,  46,  47,  48,  49,
      50,  51,    52,    53,    54,    55,    56,    57,    58,    59,   60,  61,  62,  63,  64,
      65,  66,    67,    68,    69,    70,    71,    72,    73,    74,   75,  77,  78,  79,  80,
      81,  82,    83,    84,    85,    86,    87,    88,    89,    90,   91,  92,  93,  94,  95,
      96,  97,    98,    99,    100,   101,   102,   103,   104,   105,  106, 107, 108, 109, 110,
      111, 112,   113,   114,   115,   116,   117,   118,   119,   120,  121, 122, 123, 124, 125,
      126, 127,   128,   129,   130,   131,   132,   133,   134,   136,  137, 138, 139, 140, 141,
      142, 143,   144,   145,   146,   147,   148,   149,   150,   151,  152, 153, 154, 155, 156,
      157, 158,   159,   160,   161,   162,   163,   164,   165,   166,  167, 168, 169, 170, 172,
      173, 10000, 10001, 10002, 10003, 10004, 10005, 10021, 10022, 10023};
  // Guards the list itself: 0 to 173 is 174 numbers, less the 8 gaps is 166, and the 9 values from
  // 10000 upwards make 175. A number dropped while editing would otherwise go unnoticed.
  EXPECT_EQ(std::size(kAnswered), 175u);
  for (int v : kAnswered) {
    // Proves only that some name exists. Which name belongs to which value is settled by kCases
    // and by the comparisons with header macros below.
    EXPECT_STRNE(infotype_to_str(static_cast<SQLUSMALLINT>(v)), "UNKNOWN") << v;
  }
  // Passing the macro and expecting its own spelling ties the table to the values in the ODBC
  // headers, which the bare numbers above cannot do.
  EXPECT_STREQ(infotype_to_str(SQL_CONVERT_WVARCHAR), "SQL_CONVERT_WVARCHAR");
  EXPECT_STREQ(infotype_to_str(SQL_KEYSET_CURSOR_ATTRIBUTES1), "SQL_KEYSET_CURSOR_ATTRIBUTES1");
}

// Every function of the SQLGetFunctions table is named, except 1022 (no ODBC 3.51
// function) and SQLExtendedFetch (59, deprecated in ODBC 3, so not among the 58).
TEST(ConstNames, FunctionIdsOfPart11) {
  // Ids in no numeric order, so a missing one is hard to spot by eye; the size check after the
  // list catches it. The id 999 is not included, which is why TableCounts expects 58 + 1 entries.
  const int kTable[] = {1001, 1008, 4,    1009, 5,    1010, 1003, 1011, 6,    1012, 7,    44,
                        1004, 45,   1014, 8,    47,   9,    18,   48,   1005, 19,   11,   49,
                        12,   20,   13,   1016, 1021, 21,   1006, 1017, 16,   1018, 1007, 1019,
                        17,   1020, 43,   40,   53,   52,   54,   72,   62,   55,   63,   24,
                        65,   56,   66,   58,   67,   41,   68,   60,   70,   61};
  EXPECT_EQ(std::size(kTable), 58u);
  for (int id : kTable) {
    EXPECT_STRNE(funcid_to_str(static_cast<SQLUSMALLINT>(id)), "UNKNOWN") << id;
  }
  // These two ids must stay without a name, so adding either to the driver's table fails here as
  // well as in the counts.
  EXPECT_STREQ(funcid_to_str(1022), "UNKNOWN");
  EXPECT_STREQ(funcid_to_str(59), "UNKNOWN");
}

// Calls the functions without the wrappers, so their real parameter types are used, with header
// macros as arguments.
TEST(ConstNames, DirectCallsWithWideArguments) {
  // A 32-bit value passed straight to a 16-bit function is converted at the call.
  int v = 65536 + SQL_HANDLE_STMT;
  // v is 65536 + 3 = 65539, and the cast to 16 bits leaves 3. The cast is written out to make the
  // narrowing visible.
  EXPECT_STREQ(handle_type_to_str(static_cast<SQLSMALLINT>(v)), "SQL_HANDLE_STMT");
  EXPECT_STREQ(sqlreturn_to_str(SQL_NO_DATA), "SQL_NO_DATA");
  // SQL_DROP is a valid option in the headers but has no name in this function, so the fallback is
  // expected.
  EXPECT_STREQ(freestmtopt_to_str(SQL_DROP), "UNKNOWN");
  EXPECT_STREQ(stmtattr_to_str(SQL_ROWSET_SIZE), "SQL_ROWSET_SIZE");
  EXPECT_STREQ(stmtattr_to_str(SQL_ATTR_ROW_ARRAY_SIZE), "SQL_ATTR_ROW_ARRAY_SIZE");
  EXPECT_STREQ(env_attr_to_string(SQL_ATTR_ODBC_VERSION), "SQL_ATTR_ODBC_VERSION");
  // Neither 3 nor 4 is a listed return code. Comparing the returned pointers shows that the
  // fallback is a fixed text and not built per call, so a caller may keep the pointer without
  // freeing it.
  EXPECT_EQ(sqlreturn_to_str(3), sqlreturn_to_str(4));  // one constant fallback text
}

}  // namespace
