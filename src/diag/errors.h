#pragma once
// The driver's error vocabulary: one catalogue row per error, and the per-handle list of
// diagnostic records that entry points fill and SQLGetDiagRecW/SQLGetDiagFieldW read back.

#include <cstdarg>
#include <string>
#include <vector>

namespace zodbc {

// The identifier is the catalogue row number and doubles as the native error code.
enum ODBCErrorIDs : int {
  ERR_SUCCESS = 0,                         // 00000
  ERR_GENERAL_WARNING = 1,                 // 01000
  ERR_DISCONNECT_ERROR = 2,                // 01002
  ERR_DATA_TRUNCATED = 3,                  // 01004
  ERR_PRIVILEGE_NOT_REVOKED = 4,           // 01006
  ERR_INVALID_CONN_STR_ATTR = 5,           // 01S00
  ERR_ERROR_IN_ROW = 6,                    // 01S01
  ERR_OPTION_VALUE_CHANGED = 7,            // 01S02
  ERR_NO_ROWS_UPDATED = 8,                 // 01S03
  ERR_MULTIPLE_ROWS_UPDATED = 9,           // 01S04
  ERR_CANCEL_TREATED_AS_CLOSE = 10,        // 01S05
  ERR_FETCH_BEFORE_FIRST_ROWSET = 11,      // 01S06
  ERR_FRACTIONAL_TRUNCATION = 12,          // 01S07
  ERR_WRONG_NUM_PARAMS = 13,               // 07001
  ERR_COUNT_FIELD_INCORRECT = 14,          // 07002
  ERR_RESTRICTED_DATA_TYPE = 15,           // 07006
  ERR_INVALID_DESC_INDEX = 16,             // 07009
  ERR_INVALID_DEFAULT_PARAM = 17,          // 07S01
  ERR_UNABLE_TO_CONNECT = 18,              // 08001
  ERR_CONNECTION_IN_USE = 19,              // 08002
  ERR_CONNECTION_NOT_OPEN = 20,            // 08003
  ERR_CONNECTION_REJECTED = 21,            // 08004
  ERR_CONN_FAILURE_IN_TXN = 22,            // 08007
  ERR_COMM_LINK_FAILURE = 23,              // 08S01
  ERR_INSERT_LIST_MISMATCH = 24,           // 21S01
  ERR_DERIVED_TABLE_MISMATCH = 25,         // 21S02
  ERR_STRING_RIGHT_TRUNCATION = 26,        // 22001
  ERR_INDICATOR_REQUIRED = 27,             // 22002
  ERR_NUMERIC_OUT_OF_RANGE = 28,           // 22003
  ERR_ASSIGNMENT_ERROR = 29,               // 22005
  ERR_INVALID_DATETIME_FORMAT = 30,        // 22007
  ERR_DATETIME_OVERFLOW = 31,              // 22008
  ERR_DIVISION_BY_ZERO = 32,               // 22012
  ERR_STRING_LENGTH_MISMATCH = 33,         // 22026
  ERR_INTEGRITY_VIOLATION = 34,            // 23000
  ERR_INVALID_CURSOR_STATE = 35,           // 24000
  ERR_INVALID_TXN_STATE = 36,              // 25000
  ERR_INVALID_AUTHORIZATION = 37,          // 28000
  ERR_INVALID_CURSOR_NAME = 38,            // 34000
  ERR_SYNTAX_ERROR_ODBC2 = 39,             // 37000
  ERR_DUPLICATE_CURSOR_NAME = 40,          // 3C000
  ERR_SERIALIZATION_FAILURE = 41,          // 40001
  ERR_SYNTAX_ERROR = 42,                   // 42000
  ERR_OPERATION_ABORTED = 43,              // 70100
  ERR_GENERAL_ERROR = 44,                  // HY000
  ERR_MEMORY_ALLOCATION = 45,              // HY001
  ERR_OPERATION_CANCELED = 46,             // HY008
  ERR_INVALID_NULL_POINTER = 47,           // HY009
  ERR_FUNCTION_SEQUENCE = 48,              // HY010
  ERR_MEMORY_MANAGEMENT = 49,              // HY013
  ERR_INVALID_ATTR_VALUE = 50,             // HY024
  ERR_INVALID_DESC_FIELD_ID = 51,          // HY091
  ERR_FETCH_TYPE_OUT_OF_RANGE = 52,        // HY106
  ERR_NOT_IMPLEMENTED = 53,                // HYC00
  ERR_TIMEOUT_EXPIRED = 54,                // HYT00
  ERR_CONNECTION_TIMEOUT = 55,             // HYT01
  ERR_DRIVER_NOT_SUPPORTED = 56,           // IM001
  ERR_DSN_NOT_FOUND = 57,                  // IM002
  ERR_DRIVER_NOT_LOADED = 58,              // IM003
  ERR_DRIVER_ALLOC_ENV_FAILED = 59,        // IM004
  ERR_DRIVER_ALLOC_CONN_FAILED = 60,       // IM005
  ERR_DRIVER_SET_CONN_OPTION_FAILED = 61,  // IM006
  ERR_NO_DSN_DIALOG_PROHIBITED = 62,       // IM007
  ERR_DIALOG_FAILED = 63,                  // IM008
  ERR_TRANSLATION_DLL = 64,                // IM009
  ERR_DSN_TOO_LONG = 65,                   // IM010
  ERR_DRIVER_NAME_TOO_LONG = 66,           // IM011
  ERR_DRIVER_KEYWORD_SYNTAX = 67,          // IM012
  ERR_TRACE_FILE_ERROR = 68,               // IM013
  ERR_TABLE_EXISTS = 69,                   // S0001
  ERR_TABLE_NOT_FOUND = 70,                // S0002
  ERR_INDEX_EXISTS = 71,                   // S0011
  ERR_INDEX_NOT_FOUND = 72,                // S0012
  ERR_COLUMN_EXISTS = 73,                  // S0021
  ERR_COLUMN_NOT_FOUND = 74,               // S0022
  ERR_NO_COLUMN_DEFAULT = 75,              // S0023
  ERR_S1_GENERAL_ERROR = 76,               // S1000
  ERR_S1_MEMORY_ALLOCATION = 77,           // S1001
  ERR_S1_INVALID_COLUMN_NUMBER = 78,       // S1002
  ERR_S1_PROGRAM_TYPE_RANGE = 79,          // S1003
  ERR_S1_SQL_TYPE_RANGE = 80,              // S1004
  ERR_S1_OPERATION_CANCELED = 81,          // S1008
  ERR_S1_INVALID_ARGUMENT = 82,            // S1009
  ERR_S1_FUNCTION_SEQUENCE = 83,           // S1010
  ERR_S1_OPERATION_INVALID_NOW = 84,       // S1011
  ERR_S1_INVALID_TXN_CODE = 85,            // S1012
  ERR_S1_NO_CURSOR_NAME = 86,              // S1015
  ERR_S1_INVALID_LENGTH = 87,              // S1090
  ERR_S1_DESC_TYPE_RANGE = 88,             // S1091
  ERR_S1_OPTION_TYPE_RANGE = 89,           // S1092
  ERR_S1_INVALID_PARAM_NUMBER = 90,        // S1093
  ERR_S1_INVALID_SCALE = 91,               // S1094
  ERR_S1_FUNCTION_TYPE_RANGE = 92,         // S1095
  ERR_S1_INFO_TYPE_RANGE = 93,             // S1096
  ERR_S1_COLUMN_TYPE_RANGE = 94,           // S1097
  ERR_S1_SCOPE_TYPE_RANGE = 95,            // S1098
  ERR_S1_NULLABLE_TYPE_RANGE = 96,         // S1099
  ERR_S1_UNIQUENESS_RANGE = 97,            // S1100
  ERR_S1_ACCURACY_RANGE = 98,              // S1101
  ERR_S1_DIRECTION_RANGE = 99,             // S1103
  ERR_S1_INVALID_PRECISION = 100,          // S1104
  ERR_S1_INVALID_PARAM_TYPE = 101,         // S1105
  ERR_S1_FETCH_TYPE_RANGE = 102,           // S1106
  ERR_S1_ROW_VALUE_RANGE = 103,            // S1107
  ERR_S1_CONCURRENCY_RANGE = 104,          // S1108
  ERR_S1_INVALID_CURSOR_POSITION = 105,    // S1109
  ERR_S1_INVALID_DRIVER_COMPLETION = 106,  // S1110
  ERR_S1_INVALID_BOOKMARK = 107,           // S1111
  ERR_S1_DRIVER_NOT_CAPABLE = 108,         // S1C00
  ERR_S1_NO_DATA_AT_EXEC_PENDING = 109,    // S1DE0
  ERR_S1_TIMEOUT_EXPIRED = 110,            // S1T00
  ERR_NON_CHARACTER_IN_PIECES = 111,       // HY019
  ERR_CONCATENATE_NULL = 112,              // HY020
  ERR_CANNOT_MODIFY_IRD = 113,             // HY016
  ERR_INVALID_BUFFER_LENGTH = 114,         // HY090
  ERR_INVALID_APP_BUFFER_TYPE = 115,       // HY003
  ERR_ROW_VALUE_OUT_OF_RANGE = 116,        // HY107
  ERR_INVALID_CURSOR_POSITION = 117,       // HY109
  ERR_INVALID_ERROR_ID = -1,               // INVAL
};

struct ODBCErrorDescriptor {
  ODBCErrorIDs id;
  char sqlstate[6];
  const char *description;
};

// Every message on a diagnostic record starts with this prefix.
constexpr const char *kMessagePrefix = "[Zorvel][KYVO-ODBC] ";

const ODBCErrorDescriptor &error_code_descriptor(ODBCErrorIDs id);
const char *sqlstate_from_error_code(ODBCErrorIDs id);
const char *description_from_error_code(ODBCErrorIDs id);
// The whole catalogue, sentinel row included, for tests and documentation tools.
const ODBCErrorDescriptor *error_catalogue(size_t *count);
// Five characters of [0-9A-Z] outside the classes 00 (success) and 01 (warning).
bool is_error_sqlstate(const std::string &sqlstate);

class ODBCErrorContext {
 public:
  struct ErrorInfo {
    ODBCErrorIDs id;
    std::string message;    // UTF-8, prefix included
    long row_number = -1;   // 1-based row or parameter set the record is about; -1: none
    char sqlstate[6] = {};  // the source's own SQLSTATE; empty: the catalogue row's
  };

  ODBCErrorContext() = default;
  ODBCErrorContext(const ODBCErrorContext &) = default;
  ODBCErrorContext &operator=(const ODBCErrorContext &) = default;
  virtual ~ODBCErrorContext() = default;

  // Appends a record. Without a format the catalogue description is the text; with one the
  // composed text is cut to 1023 bytes.
  void add_error(ODBCErrorIDs id, const char *fmt = nullptr, ...)
      __attribute__((format(printf, 3, 4)));
  void add_error_v(ODBCErrorIDs id, const char *fmt, va_list args);
  // Appends a record whose text is taken as it is (no formatting, no cut).
  void add_error_text(ODBCErrorIDs id, const std::string &text);
  // Tags the last record added with the 1-based row or parameter set it concerns.
  void set_last_error_row(long row_number);
  // Gives the last record added the SQLSTATE its source named, in place of its catalogue
  // row's, when that is one an error can have (see is_error_sqlstate); the native error and
  // the message stay. Returns whether it was taken.
  bool set_last_error_sqlstate(const std::string &sqlstate);
  // Appends copies of all records of another context (a failure seen on a helper handle).
  void append_errors(const ODBCErrorContext &other);

  void clear_errors() { errors.clear(); }
  int count_errors() const { return static_cast<int>(errors.size()); }
  bool has_errors() const { return !errors.empty(); }
  ODBCErrorIDs get_native_error_id(int i) const;
  const char *get_error_sqlstate(int i) const;
  const std::string &get_error_detail(int i) const;
  long get_error_row_number(int i) const;

 private:
  std::vector<ErrorInfo> errors;
};

}  // namespace zodbc
