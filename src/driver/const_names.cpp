// Names of ODBC constants for the log. See const_names.h.

#include "driver/const_names.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <iterator>
#include <limits>

namespace zodbc {

namespace {

// One table row: the value of a macro and the macro's own name, spelled by the preprocessor
// from the argument before it is expanded, so the text is exactly the header's spelling.
#define ZN(macro)                            \
  ConstantName {                             \
    static_cast<std::int32_t>(macro), #macro \
  }

// handle_type_to_str searches this table. The ODBC values run from 1 to 4, so 0 or 5 matches no
// row and logs as "UNKNOWN".
constexpr ConstantName kHandleTypes[] = {
    ZN(SQL_HANDLE_ENV),
    ZN(SQL_HANDLE_DBC),
    ZN(SQL_HANDLE_STMT),
    ZN(SQL_HANDLE_DESC),
};

// Two of these codes are negative, SQL_ERROR (-1) and SQL_INVALID_HANDLE (-2), so the table must
// be searched with a signed 16-bit value. The ODBC 3.8 code SQL_PARAM_DATA_AVAILABLE (101) has no
// row and logs as "UNKNOWN".
constexpr ConstantName kReturnCodes[] = {
    ZN(SQL_SUCCESS),         ZN(SQL_SUCCESS_WITH_INFO), ZN(SQL_ERROR),   ZN(SQL_INVALID_HANDLE),
    ZN(SQL_STILL_EXECUTING), ZN(SQL_NEED_DATA),         ZN(SQL_NO_DATA),
};

constexpr ConstantName kTxEnd[] = {
    ZN(SQL_COMMIT),
    ZN(SQL_ROLLBACK),
};

// SQL_DROP (1) is not among them.
constexpr ConstantName kFreeStmtOptions[] = {
    ZN(SQL_CLOSE),
    ZN(SQL_UNBIND),
    ZN(SQL_RESET_PARAMS),
};

// The values are 1, 2, 4, 8 and 16 in ODBC, with the two stream types as 8 and 16. The other codes
// in that range, such as SQL_PARAM_TYPE_UNKNOWN (0), SQL_RESULT_COL (3) and SQL_RETURN_VALUE (5),
// have no row and get the fallback.
constexpr ConstantName kParamIoTypes[] = {
    ZN(SQL_PARAM_INPUT),         ZN(SQL_PARAM_INPUT_OUTPUT),
    ZN(SQL_PARAM_OUTPUT),        ZN(SQL_PARAM_INPUT_OUTPUT_STREAM),
    ZN(SQL_PARAM_OUTPUT_STREAM),
};

// These are the operations of SQLBulkOperations, 4 to 7. The SQLSetPos operations 0 to 3
// (SQL_POSITION, SQL_REFRESH, SQL_UPDATE, SQL_DELETE) are not listed, so only SQL_ADD, which both
// functions share, would be named for a SQLSetPos call.
constexpr ConstantName kBulkOperations[] = {
    ZN(SQL_ADD),
    ZN(SQL_UPDATE_BY_BOOKMARK),
    ZN(SQL_DELETE_BY_BOOKMARK),
    ZN(SQL_FETCH_BY_BOOKMARK),
};

// The rows are not in order of value (SQL_FETCH_PRIOR is 4, SQL_FETCH_FIRST is 2), which is
// harmless because the table is searched and not indexed. The values skip 7, so 7 gives "UNKNOWN"
// while 8 gives "SQL_FETCH_BOOKMARK".
constexpr ConstantName kFetchOrientations[] = {
    ZN(SQL_FETCH_NEXT),     ZN(SQL_FETCH_PRIOR),    ZN(SQL_FETCH_FIRST),    ZN(SQL_FETCH_LAST),
    ZN(SQL_FETCH_ABSOLUTE), ZN(SQL_FETCH_RELATIVE), ZN(SQL_FETCH_BOOKMARK),
};

// These name entries of a row status array. A row operation array reuses the same small numbers
// with another meaning (SQL_ROW_PROCEED is 0, SQL_ROW_IGNORE is 1), so its entries must not be
// named with this table: 1 would come out as "SQL_ROW_DELETED".
constexpr ConstantName kRowStatuses[] = {
    ZN(SQL_ROW_SUCCESS), ZN(SQL_ROW_SUCCESS_WITH_INFO), ZN(SQL_ROW_ERROR),
    ZN(SQL_ROW_UPDATED), ZN(SQL_ROW_DELETED),           ZN(SQL_ROW_ADDED),
    ZN(SQL_ROW_NOROW),
};

// The twelve header and record fields 1 to 12; the negative row and column fields are not
// among them.
constexpr ConstantName kDiagFields[] = {
    ZN(SQL_DIAG_RETURNCODE),       ZN(SQL_DIAG_NUMBER),       ZN(SQL_DIAG_ROW_COUNT),
    ZN(SQL_DIAG_SQLSTATE),         ZN(SQL_DIAG_NATIVE),       ZN(SQL_DIAG_MESSAGE_TEXT),
    ZN(SQL_DIAG_DYNAMIC_FUNCTION), ZN(SQL_DIAG_CLASS_ORIGIN), ZN(SQL_DIAG_SUBCLASS_ORIGIN),
    ZN(SQL_DIAG_CONNECTION_NAME),  ZN(SQL_DIAG_SERVER_NAME),  ZN(SQL_DIAG_DYNAMIC_FUNCTION_CODE),
};

// A driver-specific attribute has no row here and logs as "UNKNOWN". So does SQL_ATTR_ASYNC_ENABLE
// (4) when it is set on a connection, because its row is in the statement table and each function
// searches just its own table.
constexpr ConstantName kConnectionAttributes[] = {
    ZN(SQL_ATTR_ACCESS_MODE),     ZN(SQL_ATTR_ANSI_APP),
    ZN(SQL_ATTR_AUTO_IPD),        ZN(SQL_ATTR_AUTOCOMMIT),
    ZN(SQL_ATTR_CONNECTION_DEAD), ZN(SQL_ATTR_CONNECTION_TIMEOUT),
    ZN(SQL_ATTR_CURRENT_CATALOG), ZN(SQL_ATTR_LOGIN_TIMEOUT),
    ZN(SQL_ATTR_METADATA_ID),     ZN(SQL_ATTR_ODBC_CURSORS),
    ZN(SQL_ATTR_PACKET_SIZE),     ZN(SQL_ATTR_QUIET_MODE),
    ZN(SQL_ATTR_TRACE),           ZN(SQL_ATTR_TRACEFILE),
    ZN(SQL_ATTR_TRANSLATE_LIB),   ZN(SQL_ATTR_TRANSLATE_OPTION),
    ZN(SQL_ATTR_TXN_ISOLATION),
};

// 0 to 27, with 9 and 13 by their ODBC 2 names; the four descriptor handles; -1 and -2.
constexpr ConstantName kStatementAttributes[] = {
    ZN(SQL_ATTR_QUERY_TIMEOUT),          // 0
    ZN(SQL_ATTR_MAX_ROWS),               // 1
    ZN(SQL_ATTR_NOSCAN),                 // 2
    ZN(SQL_ATTR_MAX_LENGTH),             // 3
    ZN(SQL_ATTR_ASYNC_ENABLE),           // 4
    ZN(SQL_ATTR_ROW_BIND_TYPE),          // 5
    ZN(SQL_ATTR_CURSOR_TYPE),            // 6
    ZN(SQL_ATTR_CONCURRENCY),            // 7
    ZN(SQL_ATTR_KEYSET_SIZE),            // 8
    ZN(SQL_ROWSET_SIZE),                 // 9
    ZN(SQL_ATTR_SIMULATE_CURSOR),        // 10
    ZN(SQL_ATTR_RETRIEVE_DATA),          // 11
    ZN(SQL_ATTR_USE_BOOKMARKS),          // 12
    ZN(SQL_GET_BOOKMARK),                // 13
    ZN(SQL_ATTR_ROW_NUMBER),             // 14
    ZN(SQL_ATTR_ENABLE_AUTO_IPD),        // 15
    ZN(SQL_ATTR_FETCH_BOOKMARK_PTR),     // 16
    ZN(SQL_ATTR_PARAM_BIND_OFFSET_PTR),  // 17
    ZN(SQL_ATTR_PARAM_BIND_TYPE),        // 18
    ZN(SQL_ATTR_PARAM_OPERATION_PTR),    // 19
    ZN(SQL_ATTR_PARAM_STATUS_PTR),       // 20
    ZN(SQL_ATTR_PARAMS_PROCESSED_PTR),   // 21
    ZN(SQL_ATTR_PARAMSET_SIZE),          // 22
    ZN(SQL_ATTR_ROW_BIND_OFFSET_PTR),    // 23
    ZN(SQL_ATTR_ROW_OPERATION_PTR),      // 24
    ZN(SQL_ATTR_ROW_STATUS_PTR),         // 25
    ZN(SQL_ATTR_ROWS_FETCHED_PTR),       // 26
    ZN(SQL_ATTR_ROW_ARRAY_SIZE),         // 27
    ZN(SQL_ATTR_APP_ROW_DESC),           // 10010
    ZN(SQL_ATTR_APP_PARAM_DESC),         // 10011
    ZN(SQL_ATTR_IMP_ROW_DESC),           // 10012
    ZN(SQL_ATTR_IMP_PARAM_DESC),         // 10013
    ZN(SQL_ATTR_CURSOR_SCROLLABLE),      // -1
    ZN(SQL_ATTR_CURSOR_SENSITIVITY),     // -2
};

// SQLColAttribute field identifiers: 2 by its ODBC 3 name, 3 to 5 by their ODBC 2 names, the
// ODBC 2 codes 6 to 32 that equal a descriptor field by that field's name, and the ODBC 3 fields.
constexpr ConstantName kColumnAttributes[] = {
    ZN(SQL_DESC_CONCISE_TYPE),       // 2
    ZN(SQL_COLUMN_LENGTH),           // 3
    ZN(SQL_COLUMN_PRECISION),        // 4
    ZN(SQL_COLUMN_SCALE),            // 5
    ZN(SQL_DESC_DISPLAY_SIZE),       // 6
    ZN(SQL_DESC_UNSIGNED),           // 8
    ZN(SQL_DESC_FIXED_PREC_SCALE),   // 9
    ZN(SQL_DESC_UPDATABLE),          // 10
    ZN(SQL_DESC_AUTO_UNIQUE_VALUE),  // 11
    ZN(SQL_DESC_CASE_SENSITIVE),     // 12
    ZN(SQL_DESC_SEARCHABLE),         // 13
    ZN(SQL_DESC_TYPE_NAME),          // 14
    ZN(SQL_DESC_TABLE_NAME),         // 15
    ZN(SQL_DESC_SCHEMA_NAME),        // 16
    ZN(SQL_DESC_CATALOG_NAME),       // 17
    ZN(SQL_DESC_LABEL),              // 18
    ZN(SQL_DESC_BASE_COLUMN_NAME),   // 22
    ZN(SQL_DESC_BASE_TABLE_NAME),    // 23
    ZN(SQL_DESC_LITERAL_PREFIX),     // 27
    ZN(SQL_DESC_LITERAL_SUFFIX),     // 28
    ZN(SQL_DESC_LOCAL_TYPE_NAME),    // 29
    ZN(SQL_DESC_NUM_PREC_RADIX),     // 32
    ZN(SQL_DESC_COUNT),              // 1001
    ZN(SQL_DESC_TYPE),               // 1002
    ZN(SQL_DESC_LENGTH),             // 1003
    ZN(SQL_DESC_PRECISION),          // 1005
    ZN(SQL_DESC_SCALE),              // 1006
    ZN(SQL_DESC_NULLABLE),           // 1008
    ZN(SQL_DESC_NAME),               // 1011
    ZN(SQL_DESC_UNNAMED),            // 1012
    ZN(SQL_DESC_OCTET_LENGTH),       // 1013
};

// Every header and record field of an ODBC 3.51 descriptor (43), in alphabetical order.
constexpr ConstantName kDescriptorFields[] = {
    ZN(SQL_DESC_ALLOC_TYPE),
    ZN(SQL_DESC_ARRAY_SIZE),
    ZN(SQL_DESC_ARRAY_STATUS_PTR),
    ZN(SQL_DESC_AUTO_UNIQUE_VALUE),
    ZN(SQL_DESC_BASE_COLUMN_NAME),
    ZN(SQL_DESC_BASE_TABLE_NAME),
    ZN(SQL_DESC_BIND_OFFSET_PTR),
    ZN(SQL_DESC_BIND_TYPE),
    ZN(SQL_DESC_CASE_SENSITIVE),
    ZN(SQL_DESC_CATALOG_NAME),
    ZN(SQL_DESC_CONCISE_TYPE),
    ZN(SQL_DESC_COUNT),
    ZN(SQL_DESC_DATA_PTR),
    ZN(SQL_DESC_DATETIME_INTERVAL_CODE),
    ZN(SQL_DESC_DATETIME_INTERVAL_PRECISION),
    ZN(SQL_DESC_DISPLAY_SIZE),
    ZN(SQL_DESC_FIXED_PREC_SCALE),
    ZN(SQL_DESC_INDICATOR_PTR),
    ZN(SQL_DESC_LABEL),
    ZN(SQL_DESC_LENGTH),
    ZN(SQL_DESC_LITERAL_PREFIX),
    ZN(SQL_DESC_LITERAL_SUFFIX),
    ZN(SQL_DESC_LOCAL_TYPE_NAME),
    ZN(SQL_DESC_MAXIMUM_SCALE),
    ZN(SQL_DESC_MINIMUM_SCALE),
    ZN(SQL_DESC_NAME),
    ZN(SQL_DESC_NULLABLE),
    ZN(SQL_DESC_NUM_PREC_RADIX),
    ZN(SQL_DESC_OCTET_LENGTH),
    ZN(SQL_DESC_OCTET_LENGTH_PTR),
    ZN(SQL_DESC_PARAMETER_TYPE),
    ZN(SQL_DESC_PRECISION),
    ZN(SQL_DESC_ROWS_PROCESSED_PTR),
    ZN(SQL_DESC_ROWVER),
    ZN(SQL_DESC_SCALE),
    ZN(SQL_DESC_SCHEMA_NAME),
    ZN(SQL_DESC_SEARCHABLE),
    ZN(SQL_DESC_TABLE_NAME),
    ZN(SQL_DESC_TYPE),
    ZN(SQL_DESC_TYPE_NAME),
    ZN(SQL_DESC_UNNAMED),
    ZN(SQL_DESC_UNSIGNED),
    ZN(SQL_DESC_UPDATABLE),
};

// 37 SQL data types; the ODBC 2 date and time codes (9, 10, 11) are not among them.
constexpr ConstantName kSqlTypes[] = {
    ZN(SQL_ALL_TYPES),
    ZN(SQL_CHAR),
    ZN(SQL_VARCHAR),
    ZN(SQL_LONGVARCHAR),
    ZN(SQL_WCHAR),
    ZN(SQL_WVARCHAR),
    ZN(SQL_WLONGVARCHAR),
    ZN(SQL_DECIMAL),
    ZN(SQL_NUMERIC),
    ZN(SQL_SMALLINT),
    ZN(SQL_INTEGER),
    ZN(SQL_REAL),
    ZN(SQL_FLOAT),
    ZN(SQL_DOUBLE),
    ZN(SQL_TINYINT),
    ZN(SQL_BIGINT),
    ZN(SQL_BINARY),
    ZN(SQL_VARBINARY),
    ZN(SQL_LONGVARBINARY),
    ZN(SQL_BIT),
    ZN(SQL_GUID),
    ZN(SQL_TYPE_DATE),
    ZN(SQL_TYPE_TIME),
    ZN(SQL_TYPE_TIMESTAMP),
    ZN(SQL_INTERVAL_YEAR),
    ZN(SQL_INTERVAL_MONTH),
    ZN(SQL_INTERVAL_DAY),
    ZN(SQL_INTERVAL_HOUR),
    ZN(SQL_INTERVAL_MINUTE),
    ZN(SQL_INTERVAL_SECOND),
    ZN(SQL_INTERVAL_YEAR_TO_MONTH),
    ZN(SQL_INTERVAL_DAY_TO_HOUR),
    ZN(SQL_INTERVAL_DAY_TO_MINUTE),
    ZN(SQL_INTERVAL_DAY_TO_SECOND),
    ZN(SQL_INTERVAL_HOUR_TO_MINUTE),
    ZN(SQL_INTERVAL_HOUR_TO_SECOND),
    ZN(SQL_INTERVAL_MINUTE_TO_SECOND),
};

// Several macros are sums: SQL_C_SBIGINT is SQL_BIGINT plus the signed offset, -5 - 20 = -25, and
// SQL_C_UTINYINT is -6 - 22 = -28. Aliases are left out because a value may appear once:
// SQL_C_VARBOOKMARK equals SQL_C_BINARY and logs under that name. The interval C types have no
// row. Every value added here must fit a signed byte, since sqlctype_to_str reads an index built
// from this table.
constexpr ConstantName kCTypes[] = {
    ZN(SQL_C_CHAR),     ZN(SQL_C_WCHAR),     ZN(SQL_C_SHORT),     ZN(SQL_C_SSHORT),
    ZN(SQL_C_USHORT),   ZN(SQL_C_LONG),      ZN(SQL_C_SLONG),     ZN(SQL_C_ULONG),
    ZN(SQL_C_FLOAT),    ZN(SQL_C_DOUBLE),    ZN(SQL_C_BIT),       ZN(SQL_C_TINYINT),
    ZN(SQL_C_STINYINT), ZN(SQL_C_UTINYINT),  ZN(SQL_C_SBIGINT),   ZN(SQL_C_UBIGINT),
    ZN(SQL_C_BINARY),   ZN(SQL_C_TYPE_DATE), ZN(SQL_C_TYPE_TIME), ZN(SQL_C_TYPE_TIMESTAMP),
    ZN(SQL_C_NUMERIC),  ZN(SQL_C_GUID),      ZN(SQL_C_DEFAULT),
};

// The 58 ODBC 3.51 functions other than SQLDataSources and SQLDrivers, and
// SQL_API_ODBC3_ALL_FUNCTIONS. The functions that ODBC 3 deprecates (SQLAllocConnect, SQLError,
// SQLExtendedFetch, SQLTransact, ...) are not ODBC 3.51 functions and are not named, nor are
// SQL_API_ALL_FUNCTIONS (0) and the ODBC 3.8 SQLCancelHandle (1022).
constexpr ConstantName kFunctionIds[] = {
    ZN(SQL_API_SQLALLOCHANDLE),      ZN(SQL_API_SQLBINDCOL),
    ZN(SQL_API_SQLBINDPARAMETER),    ZN(SQL_API_SQLBROWSECONNECT),
    ZN(SQL_API_SQLBULKOPERATIONS),   ZN(SQL_API_SQLCANCEL),
    ZN(SQL_API_SQLCLOSECURSOR),      ZN(SQL_API_SQLCOLATTRIBUTE),
    ZN(SQL_API_SQLCOLUMNPRIVILEGES), ZN(SQL_API_SQLCOLUMNS),
    ZN(SQL_API_SQLCONNECT),          ZN(SQL_API_SQLCOPYDESC),
    ZN(SQL_API_SQLDESCRIBECOL),      ZN(SQL_API_SQLDESCRIBEPARAM),
    ZN(SQL_API_SQLDISCONNECT),       ZN(SQL_API_SQLDRIVERCONNECT),
    ZN(SQL_API_SQLENDTRAN),          ZN(SQL_API_SQLEXECDIRECT),
    ZN(SQL_API_SQLEXECUTE),          ZN(SQL_API_SQLFETCH),
    ZN(SQL_API_SQLFETCHSCROLL),      ZN(SQL_API_SQLFOREIGNKEYS),
    ZN(SQL_API_SQLFREEHANDLE),       ZN(SQL_API_SQLFREESTMT),
    ZN(SQL_API_SQLGETCONNECTATTR),   ZN(SQL_API_SQLGETCURSORNAME),
    ZN(SQL_API_SQLGETDATA),          ZN(SQL_API_SQLGETDESCFIELD),
    ZN(SQL_API_SQLGETDESCREC),       ZN(SQL_API_SQLGETDIAGFIELD),
    ZN(SQL_API_SQLGETDIAGREC),       ZN(SQL_API_SQLGETENVATTR),
    ZN(SQL_API_SQLGETFUNCTIONS),     ZN(SQL_API_SQLGETINFO),
    ZN(SQL_API_SQLGETSTMTATTR),      ZN(SQL_API_SQLGETTYPEINFO),
    ZN(SQL_API_SQLMORERESULTS),      ZN(SQL_API_SQLNATIVESQL),
    ZN(SQL_API_SQLNUMPARAMS),        ZN(SQL_API_SQLNUMRESULTCOLS),
    ZN(SQL_API_SQLPARAMDATA),        ZN(SQL_API_SQLPREPARE),
    ZN(SQL_API_SQLPRIMARYKEYS),      ZN(SQL_API_SQLPROCEDURECOLUMNS),
    ZN(SQL_API_SQLPROCEDURES),       ZN(SQL_API_SQLPUTDATA),
    ZN(SQL_API_SQLROWCOUNT),         ZN(SQL_API_SQLSETCONNECTATTR),
    ZN(SQL_API_SQLSETCURSORNAME),    ZN(SQL_API_SQLSETDESCFIELD),
    ZN(SQL_API_SQLSETDESCREC),       ZN(SQL_API_SQLSETENVATTR),
    ZN(SQL_API_SQLSETPOS),           ZN(SQL_API_SQLSETSTMTATTR),
    ZN(SQL_API_SQLSPECIALCOLUMNS),   ZN(SQL_API_SQLSTATISTICS),
    ZN(SQL_API_SQLTABLEPRIVILEGES),  ZN(SQL_API_SQLTABLES),
    ZN(SQL_API_ODBC3_ALL_FUNCTIONS),
};

// 178 information types, by value: every type that SQLGetInfoW answers, SQL_SCROLL_CONCURRENCY,
// and the ODBC 3.8 types SQL_DRIVER_AWARE_POOLING_SUPPORTED and SQL_ASYNC_NOTIFICATION, that is
// every standard type that a Driver Manager passes on to a driver. The types that the Driver
// Manager answers itself (SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT, SQL_ODBC_VER,
// SQL_DRIVER_HLIB, SQL_DRIVER_HDESC, SQL_DM_VER) are not named and log as "UNKNOWN". Where a
// value has an ODBC 2 and an ODBC 3 name, the ODBC 3 one.
constexpr ConstantName kInfoTypes[] = {
    ZN(SQL_MAX_DRIVER_CONNECTIONS),
    ZN(SQL_MAX_CONCURRENT_ACTIVITIES),
    ZN(SQL_DATA_SOURCE_NAME),
    ZN(SQL_DRIVER_NAME),
    ZN(SQL_DRIVER_VER),
    ZN(SQL_FETCH_DIRECTION),
    ZN(SQL_ODBC_API_CONFORMANCE),
    ZN(SQL_ROW_UPDATES),
    ZN(SQL_ODBC_SAG_CLI_CONFORMANCE),
    ZN(SQL_SERVER_NAME),
    ZN(SQL_SEARCH_PATTERN_ESCAPE),
    ZN(SQL_ODBC_SQL_CONFORMANCE),
    ZN(SQL_DATABASE_NAME),
    ZN(SQL_DBMS_NAME),
    ZN(SQL_DBMS_VER),
    ZN(SQL_ACCESSIBLE_TABLES),
    ZN(SQL_ACCESSIBLE_PROCEDURES),
    ZN(SQL_PROCEDURES),
    ZN(SQL_CONCAT_NULL_BEHAVIOR),
    ZN(SQL_CURSOR_COMMIT_BEHAVIOR),
    ZN(SQL_CURSOR_ROLLBACK_BEHAVIOR),
    ZN(SQL_DATA_SOURCE_READ_ONLY),
    ZN(SQL_DEFAULT_TXN_ISOLATION),
    ZN(SQL_EXPRESSIONS_IN_ORDERBY),
    ZN(SQL_IDENTIFIER_CASE),
    ZN(SQL_IDENTIFIER_QUOTE_CHAR),
    ZN(SQL_MAX_COLUMN_NAME_LEN),
    ZN(SQL_MAX_CURSOR_NAME_LEN),
    ZN(SQL_MAX_SCHEMA_NAME_LEN),
    ZN(SQL_MAX_PROCEDURE_NAME_LEN),
    ZN(SQL_MAX_CATALOG_NAME_LEN),
    ZN(SQL_MAX_TABLE_NAME_LEN),
    ZN(SQL_MULT_RESULT_SETS),
    ZN(SQL_MULTIPLE_ACTIVE_TXN),
    ZN(SQL_OUTER_JOINS),
    ZN(SQL_SCHEMA_TERM),
    ZN(SQL_PROCEDURE_TERM),
    ZN(SQL_CATALOG_NAME_SEPARATOR),
    ZN(SQL_CATALOG_TERM),
    ZN(SQL_SCROLL_CONCURRENCY),
    ZN(SQL_SCROLL_OPTIONS),
    ZN(SQL_TABLE_TERM),
    ZN(SQL_TXN_CAPABLE),
    ZN(SQL_USER_NAME),
    ZN(SQL_CONVERT_FUNCTIONS),
    ZN(SQL_NUMERIC_FUNCTIONS),
    ZN(SQL_STRING_FUNCTIONS),
    ZN(SQL_SYSTEM_FUNCTIONS),
    ZN(SQL_TIMEDATE_FUNCTIONS),
    ZN(SQL_CONVERT_BIGINT),
    ZN(SQL_CONVERT_BINARY),
    ZN(SQL_CONVERT_BIT),
    ZN(SQL_CONVERT_CHAR),
    ZN(SQL_CONVERT_DATE),
    ZN(SQL_CONVERT_DECIMAL),
    ZN(SQL_CONVERT_DOUBLE),
    ZN(SQL_CONVERT_FLOAT),
    ZN(SQL_CONVERT_INTEGER),
    ZN(SQL_CONVERT_LONGVARCHAR),
    ZN(SQL_CONVERT_NUMERIC),
    ZN(SQL_CONVERT_REAL),
    ZN(SQL_CONVERT_SMALLINT),
    ZN(SQL_CONVERT_TIME),
    ZN(SQL_CONVERT_TIMESTAMP),
    ZN(SQL_CONVERT_TINYINT),
    ZN(SQL_CONVERT_VARBINARY),
    ZN(SQL_CONVERT_VARCHAR),
    ZN(SQL_CONVERT_LONGVARBINARY),
    ZN(SQL_TXN_ISOLATION_OPTION),
    ZN(SQL_INTEGRITY),
    ZN(SQL_CORRELATION_NAME),
    ZN(SQL_NON_NULLABLE_COLUMNS),
    ZN(SQL_DRIVER_ODBC_VER),
    ZN(SQL_LOCK_TYPES),
    ZN(SQL_POS_OPERATIONS),
    ZN(SQL_POSITIONED_STATEMENTS),
    ZN(SQL_GETDATA_EXTENSIONS),
    ZN(SQL_BOOKMARK_PERSISTENCE),
    ZN(SQL_STATIC_SENSITIVITY),
    ZN(SQL_FILE_USAGE),
    ZN(SQL_NULL_COLLATION),
    ZN(SQL_ALTER_TABLE),
    ZN(SQL_COLUMN_ALIAS),
    ZN(SQL_GROUP_BY),
    ZN(SQL_KEYWORDS),
    ZN(SQL_ORDER_BY_COLUMNS_IN_SELECT),
    ZN(SQL_SCHEMA_USAGE),
    ZN(SQL_CATALOG_USAGE),
    ZN(SQL_QUOTED_IDENTIFIER_CASE),
    ZN(SQL_SPECIAL_CHARACTERS),
    ZN(SQL_SUBQUERIES),
    ZN(SQL_UNION),
    ZN(SQL_MAX_COLUMNS_IN_GROUP_BY),
    ZN(SQL_MAX_COLUMNS_IN_INDEX),
    ZN(SQL_MAX_COLUMNS_IN_ORDER_BY),
    ZN(SQL_MAX_COLUMNS_IN_SELECT),
    ZN(SQL_MAX_COLUMNS_IN_TABLE),
    ZN(SQL_MAX_INDEX_SIZE),
    ZN(SQL_MAX_ROW_SIZE_INCLUDES_LONG),
    ZN(SQL_MAX_ROW_SIZE),
    ZN(SQL_MAX_STATEMENT_LEN),
    ZN(SQL_MAX_TABLES_IN_SELECT),
    ZN(SQL_MAX_USER_NAME_LEN),
    ZN(SQL_MAX_CHAR_LITERAL_LEN),
    ZN(SQL_TIMEDATE_ADD_INTERVALS),
    ZN(SQL_TIMEDATE_DIFF_INTERVALS),
    ZN(SQL_NEED_LONG_DATA_LEN),
    ZN(SQL_MAX_BINARY_LITERAL_LEN),
    ZN(SQL_LIKE_ESCAPE_CLAUSE),
    ZN(SQL_CATALOG_LOCATION),
    ZN(SQL_OJ_CAPABILITIES),
    ZN(SQL_ACTIVE_ENVIRONMENTS),
    ZN(SQL_ALTER_DOMAIN),
    ZN(SQL_SQL_CONFORMANCE),
    ZN(SQL_DATETIME_LITERALS),
    ZN(SQL_BATCH_ROW_COUNT),
    ZN(SQL_BATCH_SUPPORT),
    ZN(SQL_CONVERT_WCHAR),
    ZN(SQL_CONVERT_INTERVAL_DAY_TIME),
    ZN(SQL_CONVERT_INTERVAL_YEAR_MONTH),
    ZN(SQL_CONVERT_WLONGVARCHAR),
    ZN(SQL_CONVERT_WVARCHAR),
    ZN(SQL_CREATE_ASSERTION),
    ZN(SQL_CREATE_CHARACTER_SET),
    ZN(SQL_CREATE_COLLATION),
    ZN(SQL_CREATE_DOMAIN),
    ZN(SQL_CREATE_SCHEMA),
    ZN(SQL_CREATE_TABLE),
    ZN(SQL_CREATE_TRANSLATION),
    ZN(SQL_CREATE_VIEW),
    ZN(SQL_DROP_ASSERTION),
    ZN(SQL_DROP_CHARACTER_SET),
    ZN(SQL_DROP_COLLATION),
    ZN(SQL_DROP_DOMAIN),
    ZN(SQL_DROP_SCHEMA),
    ZN(SQL_DROP_TABLE),
    ZN(SQL_DROP_TRANSLATION),
    ZN(SQL_DROP_VIEW),
    ZN(SQL_DYNAMIC_CURSOR_ATTRIBUTES1),
    ZN(SQL_DYNAMIC_CURSOR_ATTRIBUTES2),
    ZN(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1),
    ZN(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2),
    ZN(SQL_INDEX_KEYWORDS),
    ZN(SQL_INFO_SCHEMA_VIEWS),
    ZN(SQL_KEYSET_CURSOR_ATTRIBUTES1),
    ZN(SQL_KEYSET_CURSOR_ATTRIBUTES2),
    ZN(SQL_ODBC_INTERFACE_CONFORMANCE),
    ZN(SQL_PARAM_ARRAY_ROW_COUNTS),
    ZN(SQL_PARAM_ARRAY_SELECTS),
    ZN(SQL_SQL92_DATETIME_FUNCTIONS),
    ZN(SQL_SQL92_FOREIGN_KEY_DELETE_RULE),
    ZN(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE),
    ZN(SQL_SQL92_GRANT),
    ZN(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS),
    ZN(SQL_SQL92_PREDICATES),
    ZN(SQL_SQL92_RELATIONAL_JOIN_OPERATORS),
    ZN(SQL_SQL92_REVOKE),
    ZN(SQL_SQL92_ROW_VALUE_CONSTRUCTOR),
    ZN(SQL_SQL92_STRING_FUNCTIONS),
    ZN(SQL_SQL92_VALUE_EXPRESSIONS),
    ZN(SQL_STANDARD_CLI_CONFORMANCE),
    ZN(SQL_STATIC_CURSOR_ATTRIBUTES1),
    ZN(SQL_STATIC_CURSOR_ATTRIBUTES2),
    ZN(SQL_AGGREGATE_FUNCTIONS),
    ZN(SQL_DDL_INDEX),
    ZN(SQL_INSERT_STATEMENT),
    ZN(SQL_CONVERT_GUID),
    ZN(SQL_XOPEN_CLI_YEAR),
    ZN(SQL_CURSOR_SENSITIVITY),
    ZN(SQL_DESCRIBE_PARAMETER),
    ZN(SQL_CATALOG_NAME),
    ZN(SQL_COLLATION_SEQ),
    ZN(SQL_MAX_IDENTIFIER_LEN),
    ZN(SQL_ASYNC_MODE),
    ZN(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS),
    ZN(SQL_ASYNC_DBC_FUNCTIONS),
    ZN(SQL_DRIVER_AWARE_POOLING_SUPPORTED),
    ZN(SQL_ASYNC_NOTIFICATION),
};

// Attribute numbers are unique per handle type and not across them, which is why this is a table
// of its own: 10001 is SQL_ATTR_AUTO_IPD on a connection, but SQL_ATTR_OUTPUT_NTS on an
// environment, which is not listed and so gives "UNKNOWN!".
constexpr ConstantName kEnvAttributes[] = {
    ZN(SQL_ATTR_ODBC_VERSION),
    ZN(SQL_ATTR_CONNECTION_POOLING),
    ZN(SQL_ATTR_CP_MATCH),
};

// The values 1 to 3 come from odbcinst.h, the installer header, unlike the other tables. The
// system data source requests that follow them, from ODBC_ADD_SYS_DSN (4) on, have no row.
constexpr ConstantName kSetupRequests[] = {
    ZN(ODBC_ADD_DSN),
    ZN(ODBC_CONFIG_DSN),
    ZN(ODBC_REMOVE_DSN),
};

#undef ZN

// Both fallbacks are string literals, so a caller may keep the pointer for the life of the program
// and must not free it. They are used twice, by the functions and by the rows of kTables, which
// keeps the reported fallback equal to the returned one.
constexpr const char *kUnknown = "UNKNOWN";
// Differs from kUnknown by the exclamation mark and belongs to env_attr_to_string alone.
constexpr const char *kUnknownEnv = "UNKNOWN!";

// Linear search that returns the first row with the value. N is deduced from the array, so the
// loop bound cannot drift from the table's size. The comparison is made in 32 bits, and the
// caller's parameter type decides what arrives: the bits 0xFFFF come in as -1 from a SQLSMALLINT
// and as 65535 from a SQLUSMALLINT.
template <std::size_t N>
constexpr const char *find_name(const ConstantName (&table)[N], std::int32_t value,
                                const char *fallback) {
  for (const ConstantName &entry : table) {
    if (entry.value == value) return entry.name;
  }
  // Reached when no row matched. The fallback is what keeps the result non-null for the log line.
  return fallback;
}

// Compile-time checks: every value fits the argument width of its function, and no value is
// listed twice (a second row would never be found).
template <std::size_t N>
constexpr bool fits_width(const ConstantName (&table)[N], ConstArgWidth width) {
  for (const ConstantName &entry : table) {
    // There is no default branch, so a width added to ConstArgWidth without a case here would pass
    // every value unchecked; add the case together with the enumerator.
    switch (width) {
      case CAW_INT16:
        // A row outside -32768 to 32767 could not equal a value that came through a SQLSMALLINT,
        // so its name would never be returned.
        if (entry.value < std::numeric_limits<std::int16_t>::min() ||
            entry.value > std::numeric_limits<std::int16_t>::max())
          return false;
        break;
      case CAW_UINT16:
        // Negative rows are refused because an unsigned argument arrives as 0 to 65535: a row
        // holding -1 would be compared with 65535 and miss.
        if (entry.value < 0 || entry.value > std::numeric_limits<std::uint16_t>::max())
          return false;
        break;
      // ConstantName::value is itself an int32_t, so any row fits.
      case CAW_INT32:
        break;
    }
  }
  return true;
}

// Compares each pair of rows once, which for the 178 information types is 178 * 177 / 2 = 15753
// comparisons, done during compilation. It catches ODBC aliases, two macros with different names
// and one value, which are easy to add by mistake.
template <std::size_t N>
constexpr bool distinct_values(const ConstantName (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    // Starting at i + 1 keeps a row from being compared with itself, which would make every table
    // fail. For three rows the pairs are (0,1), (0,2) and (1,2).
    for (std::size_t j = i + 1; j < N; ++j) {
      if (table[i].value == table[j].value) return false;
    }
  }
  return true;
}

// The # operator puts the table's and the width's own spelling into the message, so a failed build
// names the table at fault. The last assertion has no semicolon because the use of the macro
// supplies it. The width given here, the one in kTables and the parameter type of the function
// describe the same thing and must change together.
#define ZCHECK(table, width)                                                      \
  static_assert(fits_width(table, width), #table " has a value outside " #width); \
  static_assert(distinct_values(table), #table " lists a value twice")

// Each table needs a line in this list, with the width of the function that searches it. A table
// without one gets neither the range check nor the check for repeated values.
ZCHECK(kHandleTypes, CAW_INT16);
ZCHECK(kReturnCodes, CAW_INT16);
ZCHECK(kTxEnd, CAW_INT16);
// Unsigned, because freestmtopt_to_str takes a SQLUSMALLINT, as the Option argument of SQLFreeStmt
// does.
ZCHECK(kFreeStmtOptions, CAW_UINT16);
ZCHECK(kParamIoTypes, CAW_INT16);
ZCHECK(kBulkOperations, CAW_INT16);
ZCHECK(kFetchOrientations, CAW_INT16);
ZCHECK(kRowStatuses, CAW_UINT16);
ZCHECK(kDiagFields, CAW_INT16);
// With 32 bits the range check cannot fail, so for this table the useful half is the one for
// repeated values.
ZCHECK(kConnectionAttributes, CAW_INT32);
ZCHECK(kStatementAttributes, CAW_INT32);
// Column attributes are checked as unsigned and descriptor fields as signed although they share
// many SQL_DESC_ macros. Both checks hold because the shared values lie between 0 and 32767, where
// the two widths agree.
ZCHECK(kColumnAttributes, CAW_UINT16);
ZCHECK(kDescriptorFields, CAW_INT16);
// Signed is required here: many type codes are negative, for example SQL_WVARCHAR (-9) and
// SQL_GUID (-11).
ZCHECK(kSqlTypes, CAW_INT16);
ZCHECK(kCTypes, CAW_INT16);
ZCHECK(kFunctionIds, CAW_UINT16);
ZCHECK(kInfoTypes, CAW_UINT16);
ZCHECK(kEnvAttributes, CAW_INT32);
ZCHECK(kSetupRequests, CAW_UINT16);
#undef ZCHECK

// The sizes the tables must have.
static_assert(std::size(kFunctionIds) == 58 + 1, "58 functions and SQL_API_ODBC3_ALL_FUNCTIONS");
// Since the values were already shown to be distinct, the size is also the number of different
// types. Adding or removing a row means changing this number and the counts stated in the comments
// here and in the header.
static_assert(std::size(kInfoTypes) == 178, "178 information types");
static_assert(std::size(kSqlTypes) == 37, "37 SQL types");
static_assert(std::size(kDescriptorFields) == 43, "43 descriptor fields");

// The order of the initializers must follow the members of ConstantNameTable. The function
// argument is only turned into text and never looked up, so renaming a function does not break the
// build here; the row has to be renamed by hand. The table decays to a pointer in the entries
// member, which is why its size is stored beside it.
#define ZTABLE(function, width, fallback, table)        \
  ConstantNameTable {                                   \
#function, width, fallback, table, std::size(table) \
  }

// This is the list that const_name_tables and const_name_table hand out. The naming functions do
// not read it; they refer to their tables directly. A new function therefore works without a row
// here but cannot be found by name, and a row with the wrong table would misreport the function
// without changing what it returns.
constexpr ConstantNameTable kTables[] = {
    ZTABLE(handle_type_to_str, CAW_INT16, kUnknown, kHandleTypes),
    ZTABLE(sqlreturn_to_str, CAW_INT16, kUnknown, kReturnCodes),
    ZTABLE(txend_to_str, CAW_INT16, kUnknown, kTxEnd),
    ZTABLE(freestmtopt_to_str, CAW_UINT16, kUnknown, kFreeStmtOptions),
    ZTABLE(param_iotype_to_str, CAW_INT16, kUnknown, kParamIoTypes),
    ZTABLE(bulkop_to_str, CAW_INT16, kUnknown, kBulkOperations),
    ZTABLE(fetchorient_to_str, CAW_INT16, kUnknown, kFetchOrientations),
    ZTABLE(rowstatus_to_str, CAW_UINT16, kUnknown, kRowStatuses),
    ZTABLE(diagfield_to_str, CAW_INT16, kUnknown, kDiagFields),
    ZTABLE(connattr_to_str, CAW_INT32, kUnknown, kConnectionAttributes),
    ZTABLE(stmtattr_to_str, CAW_INT32, kUnknown, kStatementAttributes),
    ZTABLE(colattr_to_str, CAW_UINT16, kUnknown, kColumnAttributes),
    ZTABLE(descfield_to_str, CAW_INT16, kUnknown, kDescriptorFields),
    ZTABLE(sqltype_to_str, CAW_INT16, kUnknown, kSqlTypes),
    ZTABLE(sqlctype_to_str, CAW_INT16, kUnknown, kCTypes),
    ZTABLE(funcid_to_str, CAW_UINT16, kUnknown, kFunctionIds),
    ZTABLE(infotype_to_str, CAW_UINT16, kUnknown, kInfoTypes),
    ZTABLE(env_attr_to_string, CAW_INT32, kUnknownEnv, kEnvAttributes),
    ZTABLE(request_to_str, CAW_UINT16, kUnknown, kSetupRequests),
};
#undef ZTABLE

// The names of a table whose values all fit a signed byte, indexed by value + 128.
struct ByteIndexedNames {
  // Slot 0 stands for -128, slot 128 for 0 and slot 255 for 127. A null pointer marks a value
  // without a name, so a reader must test the slot before using it.
  const char *names[256];
};

// Turns a table into an array that is read with one access instead of a search. If a value were
// listed twice the later row would win, where find_name takes the first; the check for distinct
// values keeps the two in agreement.
template <std::size_t N>
constexpr ByteIndexedNames byte_indexed(const ConstantName (&table)[N]) {
  // The braces set all 256 slots to null, so the slots that no row fills can be told apart from
  // the named ones.
  ByteIndexedNames out{};
  for (const ConstantName &entry : table) {
    // Keeps the index between 0 and 255. SQL_C_UTINYINT (-28) goes to slot 100 and SQL_C_DEFAULT
    // (99) to slot 227. A row outside the range is skipped without an error, so the caller has to
    // rule that out beforehand.
    if (entry.value >= -128 && entry.value <= 127) out.names[entry.value + 128] = entry.name;
  }
  return out;
}

template <std::size_t N>
constexpr bool fits_a_byte(const ConstantName (&table)[N]) {
  for (const ConstantName &entry : table) {
    if (entry.value < -128 || entry.value > 127) return false;
  }
  return true;
}

// Without this, byte_indexed would drop a larger code silently: sqlctype_to_str would answer
// "UNKNOWN" for a value that kTables still lists with a name.
static_assert(fits_a_byte(kCTypes), "a C type code beyond a signed byte needs another index");
// Built during compilation, so there is no start-up work and no initialization order to care
// about, and threads can read it without a lock.
constexpr ByteIndexedNames kCTypeIndex = byte_indexed(kCTypes);

}  // namespace

// The conversion to 16 bits has happened by the time the body runs, because it is done by the
// parameter type. The search then widens the value to 32 bits without changing it. The other
// functions that call find_name follow the same pattern.
const char *handle_type_to_str(SQLSMALLINT v) {
  return find_name(kHandleTypes, v, kUnknown);
}
const char *sqlreturn_to_str(SQLSMALLINT v) {
  return find_name(kReturnCodes, v, kUnknown);
}
const char *txend_to_str(SQLSMALLINT v) {
  return find_name(kTxEnd, v, kUnknown);
}
// SQL_DROP (1) gives "UNKNOWN", as it has no row; SQL_CLOSE (0), SQL_UNBIND (2) and
// SQL_RESET_PARAMS (3) are named.
const char *freestmtopt_to_str(SQLUSMALLINT v) {
  return find_name(kFreeStmtOptions, v, kUnknown);
}
const char *param_iotype_to_str(SQLSMALLINT v) {
  return find_name(kParamIoTypes, v, kUnknown);
}
const char *bulkop_to_str(SQLSMALLINT v) {
  return find_name(kBulkOperations, v, kUnknown);
}
const char *fetchorient_to_str(SQLSMALLINT v) {
  return find_name(kFetchOrientations, v, kUnknown);
}
const char *rowstatus_to_str(SQLUSMALLINT v) {
  return find_name(kRowStatuses, v, kUnknown);
}
const char *diagfield_to_str(SQLSMALLINT v) {
  return find_name(kDiagFields, v, kUnknown);
}
// The argument keeps its 32 bits, so nothing wraps: 102 gives "SQL_ATTR_AUTOCOMMIT", while 65536 +
// 102 = 65638 gives "UNKNOWN".
const char *connattr_to_str(SQLINTEGER v) {
  return find_name(kConnectionAttributes, v, kUnknown);
}
const char *stmtattr_to_str(SQLINTEGER v) {
  return find_name(kStatementAttributes, v, kUnknown);
}
// Not interchangeable with descfield_to_str: 3 is "SQL_COLUMN_LENGTH" here, while the descriptor
// table has no row for 3 and answers "UNKNOWN".
const char *colattr_to_str(SQLUSMALLINT v) {
  return find_name(kColumnAttributes, v, kUnknown);
}
const char *descfield_to_str(SQLSMALLINT v) {
  return find_name(kDescriptorFields, v, kUnknown);
}
// The sign matters: -9 gives "SQL_WVARCHAR", whereas 9, an ODBC 2 date code, gives "UNKNOWN". The
// value 0 is also SQL_UNKNOWN_TYPE in ODBC but is returned as "SQL_ALL_TYPES".
const char *sqltype_to_str(SQLSMALLINT v) {
  return find_name(kSqlTypes, v, kUnknown);
}
const char *sqlctype_to_str(SQLSMALLINT v) {
  // Named in every SQLGetData call's entry line arguments: indexed, not searched (every C type
  // code fits a signed byte).
  if (v >= -128 && v <= 127) {
    // v is promoted to int before the addition, so the sum cannot overflow, and the test above
    // bounds it to 0 to 255. For SQL_C_SBIGINT, -25 + 128 reads slot 103.
    const char *name = kCTypeIndex.names[v + 128];
    // An empty slot is a code in range but not in kCTypes. For example 100 reads slot 228, finds
    // null and gives the fallback, which keeps the result non-null.
    return name != nullptr ? name : kUnknown;
  }
  // Codes beyond a signed byte, such as 200, end here without touching the index.
  return kUnknown;
}
// 999 is not a function but the SQLGetFunctions request for all of them, and is named
// "SQL_API_ODBC3_ALL_FUNCTIONS". Its ODBC 2 counterpart, 0, gives "UNKNOWN".
const char *funcid_to_str(SQLUSMALLINT v) {
  return find_name(kFunctionIds, v, kUnknown);
}
// The largest table that is searched: an unlisted type, including a driver-specific one, costs 178
// comparisons before the fallback is returned.
const char *infotype_to_str(SQLUSMALLINT v) {
  return find_name(kInfoTypes, v, kUnknown);
}
// Passes kUnknownEnv, the same constant as its row in kTables; the two must stay equal for the
// table to describe this function truthfully.
const char *env_attr_to_string(SQLINTEGER v) {
  return find_name(kEnvAttributes, v, kUnknownEnv);
}
const char *request_to_str(SQLUSMALLINT v) {
  return find_name(kSetupRequests, v, kUnknown);
}

const ConstantNameTable *const_name_tables(std::size_t *count) {
  // A null count is accepted and simply not written. The caller then has no end marker to stop at,
  // since the array has no closing null row.
  if (count != nullptr) *count = std::size(kTables);
  return kTables;
}

// Compares names exactly, including case, and needs the full function name, such as
// "sqlreturn_to_str". The result points into kTables, so it stays valid for the life of the
// program and must not be freed.
const ConstantNameTable *const_name_table(const char *function) {
  // strcmp must not be given a null pointer, so null is answered here like an unknown name.
  if (function == nullptr) return nullptr;
  // The loop variable has to be a reference: with a copy, the address returned below would point
  // to a local that is gone after the return.
  for (const ConstantNameTable &table : kTables) {
    if (std::strcmp(table.function, function) == 0) return &table;
  }
  return nullptr;
}

}  // namespace zodbc
