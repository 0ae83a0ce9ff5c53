#include "info/info_table.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <iterator>

namespace zodbc {

namespace {

// The initializers here and in the other builders follow the field order of InfoEntry, so
// reordering that struct means changing them all. The row keeps the pointer and not a copy, so
// text and note must be literals or other storage that lasts as long as the table. With a note, as
// for SQL_DRIVER_NAME, get_info logs the note first and then returns the text.
constexpr InfoEntry str(SQLUSMALLINT type, const char *text, const char *note = nullptr) {
  return {type, IK_STRING, 0, text, ISRC_NONE, IUG_NONE, false, note};
}
// A fixed text whose value is logged before it is returned.
constexpr InfoEntry str_logged(SQLUSMALLINT type, const char *text) {
  return {type, IK_STRING, 0, text, ISRC_NONE, IUG_NONE, true, nullptr};
}
// Stores no text, only which ConnectionInfo field to read when the question is asked, so one
// constant row serves every connection. log_value is off unless requested: the data source name is
// logged as it is returned, while the server name and user name rows leave that line out.
constexpr InfoEntry conn(SQLUSMALLINT type, InfoSource source, bool log_value = false) {
  return {type, IK_CONNECTION, 0, nullptr, source, IUG_NONE, log_value, nullptr};
}
// The number is widened to the 32-bit field here and narrowed again by get_info, which then stores
// 16 bits. The builder thus decides how many bytes reach the application: a 32-bit row read into a
// 16-bit variable would overwrite what lies behind it.
constexpr InfoEntry u16(SQLUSMALLINT type, SQLUSMALLINT value) {
  return {type, IK_USMALLINT, value, nullptr, ISRC_NONE, IUG_NONE, false, nullptr};
}
// Makes get_info store 32 bits. The note is for answers that deserve a log line, as
// SQL_CONVERT_GUID has; without one, nothing is logged for the row.
constexpr InfoEntry u32(SQLUSMALLINT type, SQLUINTEGER value, const char *note = nullptr) {
  return {type, IK_UINTEGER, value, nullptr, ISRC_NONE, IUG_NONE, false, note};
}
// Stored exactly as a u32 row is; the separate kind only records that the value is a set of bits.
// For example, 0x1F for SQL_SCROLL_OPTIONS sets the five lowest bits, and 0 reports none of the
// options an InfoType can list.
constexpr InfoEntry mask(SQLUSMALLINT type, SQLUINTEGER value) {
  return {type, IK_BITMASK, value, nullptr, ISRC_NONE, IUG_NONE, false, nullptr};
}
// The row holds no handle. It exists so that the InfoType counts as known: get_info then refuses
// it with ERR_NOT_IMPLEMENTED, where a missing row would give ERR_S1_INFO_TYPE_RANGE.
constexpr InfoEntry handle(SQLUSMALLINT type) {
  return {type, IK_HANDLE, 0, nullptr, ISRC_NONE, IUG_DRIVER_INFORMATION, false, nullptr};
}
// As with handle, the row turns an unknown InfoType into a known but refused one. The caller names
// the group because it differs by row: SQL_ODBC_VER, SQL_SCROLL_CONCURRENCY and SQL_DM_VER each
// log a different warning. IUG_NONE is rejected by rows_complete.
constexpr InfoEntry unhandled(SQLUSMALLINT type, InfoUnhandledGroup group) {
  return {type, IK_UNHANDLED, 0, nullptr, ISRC_NONE, group, false, nullptr};
}

// The log note of the SQL_DRIVER_NAME row spells this name out again, so a change here must be
// made there too.
constexpr const char *kDriverName = "libzodbc.so";
// Also repeated in the log note of the SQL_DRIVER_VER row; change both together.
constexpr const char *kDriverVersion = "2.1.5-RELEASE";
// This name and the version below are fixed texts, not asked from a server, so they are the same
// before and after connecting.
constexpr const char *kDbmsName = "Zorvel Connect";
constexpr const char *kDbmsVersion = "2.8.22-RELEASE";

// The SQL types {fn CONVERT(value, type)} converts to: the numbers, the character types (wide
// ones too), the binary types, dates and times. There are no interval or GUID types.
constexpr SQLUINTEGER kConvertTargets =
    SQL_CVT_CHAR | SQL_CVT_NUMERIC | SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT |
    SQL_CVT_FLOAT | SQL_CVT_REAL | SQL_CVT_DOUBLE | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR |
    SQL_CVT_BINARY | SQL_CVT_VARBINARY | SQL_CVT_BIT | SQL_CVT_TINYINT | SQL_CVT_BIGINT |
    SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP | SQL_CVT_LONGVARBINARY | SQL_CVT_WCHAR |
    SQL_CVT_WLONGVARCHAR | SQL_CVT_WVARCHAR;

constexpr SQLUINTEGER kStringFunctions =
    SQL_FN_STR_CONCAT | SQL_FN_STR_LEFT | SQL_FN_STR_LTRIM | SQL_FN_STR_LENGTH | SQL_FN_STR_LOCATE |
    SQL_FN_STR_LCASE | SQL_FN_STR_REPLACE | SQL_FN_STR_RIGHT | SQL_FN_STR_RTRIM |
    SQL_FN_STR_SUBSTRING | SQL_FN_STR_UCASE | SQL_FN_STR_ASCII | SQL_FN_STR_CHAR |
    SQL_FN_STR_LOCATE_2 | SQL_FN_STR_SPACE | SQL_FN_STR_CHAR_LENGTH | SQL_FN_STR_CHARACTER_LENGTH |
    SQL_FN_STR_OCTET_LENGTH | SQL_FN_STR_SOUNDEX;

constexpr SQLUINTEGER kTimeDateFunctions =
    SQL_FN_TD_NOW | SQL_FN_TD_CURDATE | SQL_FN_TD_DAYOFMONTH | SQL_FN_TD_DAYOFWEEK |
    SQL_FN_TD_DAYOFYEAR | SQL_FN_TD_MONTH | SQL_FN_TD_QUARTER | SQL_FN_TD_WEEK | SQL_FN_TD_YEAR |
    SQL_FN_TD_CURTIME | SQL_FN_TD_HOUR | SQL_FN_TD_MINUTE | SQL_FN_TD_SECOND | SQL_FN_TD_DAYNAME |
    SQL_FN_TD_MONTHNAME | SQL_FN_TD_CURRENT_DATE | SQL_FN_TD_CURRENT_TIME |
    SQL_FN_TD_CURRENT_TIMESTAMP;

constexpr SQLUINTEGER kForeignKeyRules =
    SQL_SFKD_CASCADE | SQL_SFKD_NO_ACTION | SQL_SFKD_SET_DEFAULT | SQL_SFKD_SET_NULL;

// Forward-only cursors move on (and back to the first row) and position within the rowset;
// static cursors scroll too. Both are read-only: no positioned update or delete, no locks.
constexpr SQLUINTEGER kForwardOnlyCursorAttributes1 =
    SQL_CA1_NEXT | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION;
constexpr SQLUINTEGER kStaticCursorAttributes1 =
    kForwardOnlyCursorAttributes1 | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE;
constexpr SQLUINTEGER kCursorAttributes2 = SQL_CA2_READ_ONLY_CONCURRENCY;

// Sorted by InfoType (checked below) so that lookups can bisect.
constexpr InfoEntry kInfoTable[] = {
    u16(SQL_MAX_DRIVER_CONNECTIONS, 0),
    u16(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
    conn(SQL_DATA_SOURCE_NAME, ISRC_DSN, true),
    handle(SQL_DRIVER_HDBC),
    handle(SQL_DRIVER_HENV),
    handle(SQL_DRIVER_HSTMT),
    str(SQL_DRIVER_NAME, kDriverName, " * Returning \"libzodbc.so\" for driver filename..."),
    str(SQL_DRIVER_VER, kDriverVersion, " * TODO:  Returning 2.1.5-RELEASE for driver version..."),
    // NEXT, FIRST, LAST, PRIOR, ABSOLUTE, RELATIVE (static cursors); no bookmarks.
    mask(SQL_FETCH_DIRECTION, SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST |
                                  SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_ABSOLUTE |
                                  SQL_FD_FETCH_RELATIVE),
    u16(SQL_ODBC_API_CONFORMANCE, SQL_OAC_LEVEL1),
    unhandled(SQL_ODBC_VER, IUG_DRIVER_INFORMATION),
    str(SQL_ROW_UPDATES, "N"),
    u16(SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_OSCC_COMPLIANT),
    conn(SQL_SERVER_NAME, ISRC_SERVER_NAME),
    str(SQL_SEARCH_PATTERN_ESCAPE, "\\"),
    u16(SQL_ODBC_SQL_CONFORMANCE, SQL_OSC_CORE),
    str_logged(SQL_DATABASE_NAME, ""),
    str(SQL_DBMS_NAME, kDbmsName),
    str(SQL_DBMS_VER, kDbmsVersion),
    str(SQL_ACCESSIBLE_TABLES, "Y"),
    str(SQL_ACCESSIBLE_PROCEDURES, "Y"),
    // No stored procedures: {call f(...)} runs a function.
    str(SQL_PROCEDURES, "N"),
    // 'a' || NULL is NULL.
    u16(SQL_CONCAT_NULL_BEHAVIOR, SQL_CB_NULL),
    u16(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE),
    u16(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_CLOSE),
    str(SQL_DATA_SOURCE_READ_ONLY, "N"),
    u32(SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED),
    str(SQL_EXPRESSIONS_IN_ORDERBY, "Y"),
    u16(SQL_IDENTIFIER_CASE, SQL_IC_MIXED),
    str(SQL_IDENTIFIER_QUOTE_CHAR, "\""),
    // Names of any length: 0 is "no maximum".
    u16(SQL_MAX_COLUMN_NAME_LEN, 0),
    u16(SQL_MAX_CURSOR_NAME_LEN, 0),
    u16(SQL_MAX_SCHEMA_NAME_LEN, 0),
    u16(SQL_MAX_PROCEDURE_NAME_LEN, 0),
    u16(SQL_MAX_CATALOG_NAME_LEN, 0),
    u16(SQL_MAX_TABLE_NAME_LEN, 0),
    str(SQL_MULT_RESULT_SETS, "N"),
    str(SQL_MULTIPLE_ACTIVE_TXN, "N"),
    str(SQL_OUTER_JOINS, "Y"),
    str(SQL_SCHEMA_TERM, "schema"),
    str(SQL_PROCEDURE_TERM, ""),
    str(SQL_CATALOG_NAME_SEPARATOR, ""),
    str(SQL_CATALOG_TERM, ""),
    mask(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY),
    mask(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC),
    str(SQL_TABLE_TERM, "table"),
    // Autocommit off makes the work up to SQLEndTran one transaction on the service, whose
    // transactions hold data and schema changes alike.
    u16(SQL_TXN_CAPABLE, SQL_TC_ALL),
    conn(SQL_USER_NAME, ISRC_USER_NAME),
    mask(SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT),
    mask(SQL_NUMERIC_FUNCTIONS, 0xFFFFFF),  // all 24 numeric functions
    mask(SQL_STRING_FUNCTIONS, kStringFunctions),
    mask(SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME | SQL_FN_SYS_IFNULL | SQL_FN_SYS_USERNAME),
    mask(SQL_TIMEDATE_FUNCTIONS, kTimeDateFunctions),
    mask(SQL_CONVERT_BIGINT, kConvertTargets),
    mask(SQL_CONVERT_BINARY, kConvertTargets),
    mask(SQL_CONVERT_BIT, kConvertTargets),
    mask(SQL_CONVERT_CHAR, kConvertTargets),
    mask(SQL_CONVERT_DATE, kConvertTargets),
    mask(SQL_CONVERT_DECIMAL, kConvertTargets),
    mask(SQL_CONVERT_DOUBLE, kConvertTargets),
    mask(SQL_CONVERT_FLOAT, kConvertTargets),
    mask(SQL_CONVERT_INTEGER, kConvertTargets),
    mask(SQL_CONVERT_LONGVARCHAR, kConvertTargets),
    mask(SQL_CONVERT_NUMERIC, kConvertTargets),
    mask(SQL_CONVERT_REAL, kConvertTargets),
    mask(SQL_CONVERT_SMALLINT, kConvertTargets),
    mask(SQL_CONVERT_TIME, kConvertTargets),
    mask(SQL_CONVERT_TIMESTAMP, kConvertTargets),
    mask(SQL_CONVERT_TINYINT, kConvertTargets),
    mask(SQL_CONVERT_VARBINARY, kConvertTargets),
    mask(SQL_CONVERT_VARCHAR, kConvertTargets),
    mask(SQL_CONVERT_LONGVARBINARY, kConvertTargets),
    mask(SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_UNCOMMITTED),
    str(SQL_INTEGRITY, "N"),
    u16(SQL_CORRELATION_NAME, SQL_CN_ANY),
    u16(SQL_NON_NULLABLE_COLUMNS, SQL_NNC_NON_NULL),
    handle(SQL_DRIVER_HLIB),
    str(SQL_DRIVER_ODBC_VER, "03.51"),
    mask(SQL_LOCK_TYPES, SQL_LCK_NO_CHANGE),
    mask(SQL_POS_OPERATIONS, SQL_POS_POSITION),
    // No WHERE CURRENT OF: cursors are read-only.
    mask(SQL_POSITIONED_STATEMENTS, 0),
    // Any column in any order, bound ones too, and any row of a block after SQLSetPos; no
    // output parameters are streamed.
    mask(SQL_GETDATA_EXTENSIONS,
         SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND),
    mask(SQL_BOOKMARK_PERSISTENCE, 0),
    mask(SQL_STATIC_SENSITIVITY, 0),
    u16(SQL_FILE_USAGE, SQL_FILE_NOT_SUPPORTED),
    // NULL sorts below every value: first in ascending order.
    u16(SQL_NULL_COLLATION, SQL_NC_LOW),
    mask(SQL_ALTER_TABLE,
         SQL_AT_ADD_COLUMN_SINGLE | SQL_AT_ADD_COLUMN_DEFAULT | SQL_AT_DROP_COLUMN_DEFAULT),
    str(SQL_COLUMN_ALIAS, "Y"),
    // A number: any column may be grouped by, in the select list or not.
    u16(SQL_GROUP_BY, SQL_GB_NO_RELATION),
    str(SQL_KEYWORDS, ""),
    str(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    mask(SQL_SCHEMA_USAGE,
         SQL_SU_DML_STATEMENTS | SQL_SU_TABLE_DEFINITION | SQL_SU_INDEX_DEFINITION),
    mask(SQL_CATALOG_USAGE, 0),
    u16(SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_MIXED),
    str(SQL_SPECIAL_CHARACTERS, ""),
    mask(SQL_SUBQUERIES,
         SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN | SQL_SQ_CORRELATED_SUBQUERIES),
    mask(SQL_UNION, SQL_U_UNION | SQL_U_UNION_ALL),
    u16(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    u16(SQL_MAX_COLUMNS_IN_INDEX, 0),
    u16(SQL_MAX_COLUMNS_IN_ORDER_BY, 0),
    u16(SQL_MAX_COLUMNS_IN_SELECT, 0),
    u16(SQL_MAX_COLUMNS_IN_TABLE, 0),
    u32(SQL_MAX_INDEX_SIZE, 0),
    str(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "N"),
    u32(SQL_MAX_ROW_SIZE, 0),
    u32(SQL_MAX_STATEMENT_LEN, 0),
    u16(SQL_MAX_TABLES_IN_SELECT, 0),
    u16(SQL_MAX_USER_NAME_LEN, 0),
    u32(SQL_MAX_CHAR_LITERAL_LEN, 0),
    mask(SQL_TIMEDATE_ADD_INTERVALS, 0),
    mask(SQL_TIMEDATE_DIFF_INTERVALS, 0),
    // A data-at-execution value's length is not needed before its data.
    str(SQL_NEED_LONG_DATA_LEN, "N"),
    u32(SQL_MAX_BINARY_LITERAL_LEN, 0),
    str(SQL_LIKE_ESCAPE_CLAUSE, "Y"),
    u16(SQL_CATALOG_LOCATION, 0),
    mask(SQL_OJ_CAPABILITIES, 0x7F),
    u16(SQL_ACTIVE_ENVIRONMENTS, 0),
    mask(SQL_ALTER_DOMAIN, 0),
    u32(SQL_SQL_CONFORMANCE, SQL_SC_SQL92_ENTRY),
    // DATE '...' and its kin are not SQL here; the escapes {d ...}, {t ...}, {ts ...} are.
    mask(SQL_DATETIME_LITERALS, 0),
    // A statement text holds one statement: no batches.
    u32(SQL_BATCH_ROW_COUNT, 0),
    mask(SQL_BATCH_SUPPORT, 0),
    mask(SQL_CONVERT_WCHAR, kConvertTargets),
    mask(SQL_CONVERT_INTERVAL_DAY_TIME, 0),
    mask(SQL_CONVERT_INTERVAL_YEAR_MONTH, 0),
    mask(SQL_CONVERT_WLONGVARCHAR, kConvertTargets),
    mask(SQL_CONVERT_WVARCHAR, kConvertTargets),
    mask(SQL_CREATE_ASSERTION, 0),
    mask(SQL_CREATE_CHARACTER_SET, 0),
    mask(SQL_CREATE_COLLATION, 0),
    mask(SQL_CREATE_DOMAIN, 0),
    // The schemas are the service's, fixed when it starts.
    mask(SQL_CREATE_SCHEMA, 0),
    mask(SQL_CREATE_TABLE, SQL_CT_CREATE_TABLE),
    mask(SQL_CREATE_TRANSLATION, 0),
    mask(SQL_CREATE_VIEW, SQL_CV_CREATE_VIEW),
    handle(SQL_DRIVER_HDESC),
    mask(SQL_DROP_ASSERTION, 0),
    mask(SQL_DROP_CHARACTER_SET, 0),
    mask(SQL_DROP_COLLATION, 0),
    mask(SQL_DROP_DOMAIN, 0),
    mask(SQL_DROP_SCHEMA, 0),
    mask(SQL_DROP_TABLE, SQL_DT_DROP_TABLE),
    mask(SQL_DROP_TRANSLATION, 0),
    mask(SQL_DROP_VIEW, SQL_DV_DROP_VIEW),
    mask(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0),
    mask(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0),
    mask(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, kForwardOnlyCursorAttributes1),
    mask(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, kCursorAttributes2),
    mask(SQL_INDEX_KEYWORDS, SQL_IK_ASC | SQL_IK_DESC),
    mask(SQL_INFO_SCHEMA_VIEWS, 0),
    mask(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0),
    mask(SQL_KEYSET_CURSOR_ATTRIBUTES2, 0),
    u32(SQL_ODBC_INTERFACE_CONFORMANCE, SQL_OIC_CORE),
    u32(SQL_PARAM_ARRAY_ROW_COUNTS, SQL_PARC_NO_BATCH),
    u32(SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_BATCH),
    mask(SQL_SQL92_DATETIME_FUNCTIONS, 0x07),
    mask(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, kForeignKeyRules),
    mask(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, kForeignKeyRules),
    mask(SQL_SQL92_GRANT, 0),
    // CHAR_LENGTH(x), POSITION(a IN b), EXTRACT(... FROM x) and the rest are not SQL here (their
    // escapes {fn CHAR_LENGTH(x)} ... are).
    mask(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0),
    // No MATCH, OVERLAPS, UNIQUE or quantified (ANY, ALL) predicates.
    mask(SQL_SQL92_PREDICATES, SQL_SP_EXISTS | SQL_SP_ISNOTNULL | SQL_SP_ISNULL | SQL_SP_LIKE |
                                   SQL_SP_IN | SQL_SP_BETWEEN | SQL_SP_COMPARISON),
    // Every join but UNION JOIN, and no CORRESPONDING.
    mask(SQL_SQL92_RELATIONAL_JOIN_OPERATORS,
         SQL_SRJO_CROSS_JOIN | SQL_SRJO_EXCEPT_JOIN | SQL_SRJO_FULL_OUTER_JOIN |
             SQL_SRJO_INNER_JOIN | SQL_SRJO_INTERSECT_JOIN | SQL_SRJO_LEFT_OUTER_JOIN |
             SQL_SRJO_NATURAL_JOIN | SQL_SRJO_RIGHT_OUTER_JOIN),
    mask(SQL_SQL92_REVOKE, 0),
    // No DEFAULT in a VALUES row.
    mask(SQL_SQL92_ROW_VALUE_CONSTRUCTOR,
         SQL_SRVC_VALUE_EXPRESSION | SQL_SRVC_NULL | SQL_SRVC_ROW_SUBQUERY),
    // LOWER and UPPER; SUBSTRING(x FROM ...), TRIM(BOTH ...), TRANSLATE and CONVERT(x USING ...)
    // are not SQL here.
    mask(SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_LOWER | SQL_SSF_UPPER),
    mask(SQL_SQL92_VALUE_EXPRESSIONS, 0x0F),
    mask(SQL_STANDARD_CLI_CONFORMANCE, 0),
    mask(SQL_STATIC_CURSOR_ATTRIBUTES1, kStaticCursorAttributes1),
    mask(SQL_STATIC_CURSOR_ATTRIBUTES2, kCursorAttributes2),
    mask(SQL_AGGREGATE_FUNCTIONS, 0x7F),
    mask(SQL_DDL_INDEX, SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX),
    unhandled(SQL_DM_VER, IUG_OTHER),
    // INSERT ... VALUES and INSERT ... SELECT; no SELECT ... INTO.
    mask(SQL_INSERT_STATEMENT, SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED),
    u32(SQL_CONVERT_GUID, 0, "TODO:  Add support for reporting conversion functions!"),
    str(SQL_XOPEN_CLI_YEAR, ""),
    u32(SQL_CURSOR_SENSITIVITY, 0),
    str(SQL_DESCRIBE_PARAMETER, "Y"),
    str(SQL_CATALOG_NAME, "N"),
    str(SQL_COLLATION_SEQ, ""),
    u16(SQL_MAX_IDENTIFIER_LEN, 0),
    u32(SQL_ASYNC_MODE, SQL_AM_NONE),
    u32(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
    mask(SQL_ASYNC_DBC_FUNCTIONS, 0),
};

// Compares each row with the one before it. The test is strict, so a repeated InfoType fails like
// a misplaced one: for 1, 2, 2 the last step asks whether 2 < 2 and returns false. Zero rows or
// one row pass, since the loop starts at 1.
constexpr bool strictly_ascending(const InfoEntry *rows, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    if (!(rows[i - 1].info_type < rows[i].info_type)) return false;
  }
  return true;
}
// Stops the build on a row out of place, which the binary search could otherwise miss without any
// error. The order is that of the numeric values and not of the names or topics, which is why
// SQL_CONVERT_GUID stands far from the other conversion rows.
static_assert(strictly_ascending(kInfoTable, std::size(kInfoTable)),
              "InfoType rows must be sorted and unique");

// Each kind carries the field it needs, so get_info never meets an incomplete row.
constexpr bool rows_complete(const InfoEntry *rows, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const InfoEntry &r = rows[i];
    // get_info builds a std::string from this pointer, which must not be null. An empty text is a
    // valid answer and passes.
    if (r.kind == IK_STRING && r.text == nullptr) return false;
    // Without a source, connection_text would return an empty string and the mistake would look
    // like a real answer.
    if (r.kind == IK_CONNECTION && r.source == ISRC_NONE) return false;
    // 0xFFFF still fits; 0x10000 would be cut to 0 when get_info stores 16 bits. The u16 builder
    // takes a 16-bit argument, so this guards rows written without it.
    if (r.kind == IK_USMALLINT && r.number > 0xFFFF) return false;
    if ((r.kind == IK_HANDLE || r.kind == IK_UNHANDLED) && r.group == IUG_NONE) return false;
  }
  return true;
}
static_assert(rows_complete(kInfoTable, std::size(kInfoTable)), "incomplete InfoType row");

}  // namespace

// The pointer leads into the constant table: it stays valid for the life of the program and is not
// the caller's to free.
const InfoEntry *find_info_entry(SQLUSMALLINT info_type) {
  const InfoEntry *end = std::end(kInfoTable);
  // Finds the first row whose InfoType is not below the requested one, halving the range at each
  // step. The comparator takes the row first and the plain number second, the order lower_bound
  // calls it in.
  const InfoEntry *it =
      std::lower_bound(std::begin(kInfoTable), end, info_type,
                       [](const InfoEntry &row, SQLUSMALLINT t) { return row.info_type < t; });
  // The search also stops at a neighbour: a number that falls in a gap lands on the next higher
  // row, and one above the last row lands on end. The end test must come first, because end cannot
  // be read.
  return it != end && it->info_type == info_type ? it : nullptr;
}

// The table has no closing row, so count is the only way to know where it stops; a null count is
// accepted and skipped.
const InfoEntry *info_table(std::size_t *count) {
  if (count != nullptr) *count = std::size(kInfoTable);
  return kInfoTable;
}

}  // namespace zodbc
