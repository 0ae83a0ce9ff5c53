#include "diag/errors.h"

#include <cstdio>
#include <cstring>

#include "util/zassert.h"

namespace zodbc {
namespace {

// Row n has identifier n; the sentinel closes the table.
const ODBCErrorDescriptor kCatalogue[] = {
    {ERR_SUCCESS, "00000", "Success"},
    {ERR_GENERAL_WARNING, "01000", "General warning"},
    {ERR_DISCONNECT_ERROR, "01002", "Disconnect error"},
    {ERR_DATA_TRUNCATED, "01004", "Data truncated"},
    {ERR_PRIVILEGE_NOT_REVOKED, "01006", "Privilege not revoked"},
    {ERR_INVALID_CONN_STR_ATTR, "01S00", "Invalid connection string attribute"},
    {ERR_ERROR_IN_ROW, "01S01", "Error in row"},
    {ERR_OPTION_VALUE_CHANGED, "01S02", "Option value changed"},
    {ERR_NO_ROWS_UPDATED, "01S03", "No rows updated or deleted"},
    {ERR_MULTIPLE_ROWS_UPDATED, "01S04", "More than one row updated or deleted"},
    {ERR_CANCEL_TREATED_AS_CLOSE, "01S05", "Cancel treated as FreeStmt/Close"},
    {ERR_FETCH_BEFORE_FIRST_ROWSET, "01S06",
     "Attempt to fetch before the result returned the first rowset"},
    {ERR_FRACTIONAL_TRUNCATION, "01S07", "Fractional truncation"},
    {ERR_WRONG_NUM_PARAMS, "07001", "Wrong number of parameters"},
    {ERR_COUNT_FIELD_INCORRECT, "07002", "COUNT field incorrect"},
    {ERR_RESTRICTED_DATA_TYPE, "07006", "Restricted data type attribute violation"},
    {ERR_INVALID_DESC_INDEX, "07009", "Invalid descriptor index"},
    {ERR_INVALID_DEFAULT_PARAM, "07S01", "Invalid use of default parameter"},
    {ERR_UNABLE_TO_CONNECT, "08001", "Unable to connect to data source"},
    {ERR_CONNECTION_IN_USE, "08002", "Connection in use"},
    {ERR_CONNECTION_NOT_OPEN, "08003", "Connection not open"},
    {ERR_CONNECTION_REJECTED, "08004", "Data source rejected establishment of connection"},
    {ERR_CONN_FAILURE_IN_TXN, "08007", "Connection failure during transaction"},
    {ERR_COMM_LINK_FAILURE, "08S01", "Communication link failure"},
    {ERR_INSERT_LIST_MISMATCH, "21S01", "Insert value list does not match column list"},
    {ERR_DERIVED_TABLE_MISMATCH, "21S02", "Degree of derived table does not match column list"},
    {ERR_STRING_RIGHT_TRUNCATION, "22001", "String data right truncation"},
    {ERR_INDICATOR_REQUIRED, "22002", "Indicator variable required but not supplied"},
    {ERR_NUMERIC_OUT_OF_RANGE, "22003", "Numeric value out of range"},
    {ERR_ASSIGNMENT_ERROR, "22005", "Error in assignment"},
    {ERR_INVALID_DATETIME_FORMAT, "22007", "Invalid datetime format"},
    {ERR_DATETIME_OVERFLOW, "22008", "Datetime field overflow"},
    {ERR_DIVISION_BY_ZERO, "22012", "Division by zero"},
    {ERR_STRING_LENGTH_MISMATCH, "22026", "String data, length mismatch"},
    {ERR_INTEGRITY_VIOLATION, "23000", "Integrity constraint violation"},
    {ERR_INVALID_CURSOR_STATE, "24000", "Invalid cursor state"},
    {ERR_INVALID_TXN_STATE, "25000", "Invalid transaction state"},
    {ERR_INVALID_AUTHORIZATION, "28000", "The service refused the credentials"},
    {ERR_INVALID_CURSOR_NAME, "34000", "Invalid cursor name"},
    {ERR_SYNTAX_ERROR_ODBC2, "37000", "Syntax error or access violation"},
    {ERR_DUPLICATE_CURSOR_NAME, "3C000", "Duplicate cursor name"},
    {ERR_SERIALIZATION_FAILURE, "40001", "Serialization failure"},
    {ERR_SYNTAX_ERROR, "42000", "Syntax error or access violation"},
    {ERR_OPERATION_ABORTED, "70100", "Operation aborted"},
    {ERR_GENERAL_ERROR, "HY000", "General error"},
    {ERR_MEMORY_ALLOCATION, "HY001", "Memory allocation error"},
    {ERR_OPERATION_CANCELED, "HY008", "Operation canceled"},
    {ERR_INVALID_NULL_POINTER, "HY009", "Invalid use of null pointer"},
    {ERR_FUNCTION_SEQUENCE, "HY010", "Function sequence error"},
    {ERR_MEMORY_MANAGEMENT, "HY013", "Memory management error"},
    {ERR_INVALID_ATTR_VALUE, "HY024", "Invalid attribute value"},
    {ERR_INVALID_DESC_FIELD_ID, "HY091", "Invalid descriptor field identifier"},
    {ERR_FETCH_TYPE_OUT_OF_RANGE, "HY106", "Fetch type out of range"},
    {ERR_NOT_IMPLEMENTED, "HYC00", "Feature not implemented"},
    {ERR_TIMEOUT_EXPIRED, "HYT00", "Timeout expired"},
    {ERR_CONNECTION_TIMEOUT, "HYT01", "Connection timeout expired"},
    {ERR_DRIVER_NOT_SUPPORTED, "IM001", "Driver does not support this function"},
    {ERR_DSN_NOT_FOUND, "IM002", "Data source name not found and no default driver specified"},
    {ERR_DRIVER_NOT_LOADED, "IM003", "Specified driver could not be loaded"},
    {ERR_DRIVER_ALLOC_ENV_FAILED, "IM004", "Driver's SQLAllocEnv failed"},
    {ERR_DRIVER_ALLOC_CONN_FAILED, "IM005", "Driver's SQLAllocConnect failed"},
    {ERR_DRIVER_SET_CONN_OPTION_FAILED, "IM006", "Driver's SQLSetConnectOption failed"},
    {ERR_NO_DSN_DIALOG_PROHIBITED, "IM007",
     "No data source or driver specified; dialog prohibited"},
    {ERR_DIALOG_FAILED, "IM008", "Dialog failed"},
    {ERR_TRANSLATION_DLL, "IM009", "Unable to load translation DLL"},
    {ERR_DSN_TOO_LONG, "IM010", "Data source name too long"},
    {ERR_DRIVER_NAME_TOO_LONG, "IM011", "Driver name too long"},
    {ERR_DRIVER_KEYWORD_SYNTAX, "IM012", "DRIVER keyword syntax error"},
    {ERR_TRACE_FILE_ERROR, "IM013", "Trace file error"},
    {ERR_TABLE_EXISTS, "S0001", "Base table or view already exists"},
    {ERR_TABLE_NOT_FOUND, "S0002", "Base table not found"},
    {ERR_INDEX_EXISTS, "S0011", "Index already exists"},
    {ERR_INDEX_NOT_FOUND, "S0012", "Index not found"},
    {ERR_COLUMN_EXISTS, "S0021", "Column already exists"},
    {ERR_COLUMN_NOT_FOUND, "S0022", "Column not found"},
    {ERR_NO_COLUMN_DEFAULT, "S0023", "No default for column"},
    {ERR_S1_GENERAL_ERROR, "S1000", "General error"},
    {ERR_S1_MEMORY_ALLOCATION, "S1001", "Memory allocation failure"},
    {ERR_S1_INVALID_COLUMN_NUMBER, "S1002", "Invalid column number"},
    {ERR_S1_PROGRAM_TYPE_RANGE, "S1003", "Program type out of range"},
    {ERR_S1_SQL_TYPE_RANGE, "S1004", "SQL data type out of range"},
    {ERR_S1_OPERATION_CANCELED, "S1008", "Operation canceled"},
    {ERR_S1_INVALID_ARGUMENT, "S1009", "Invalid argument value"},
    {ERR_S1_FUNCTION_SEQUENCE, "S1010", "Function sequence error"},
    {ERR_S1_OPERATION_INVALID_NOW, "S1011", "Operation invalid at this time"},
    {ERR_S1_INVALID_TXN_CODE, "S1012", "Invalid transaction operation code specified"},
    {ERR_S1_NO_CURSOR_NAME, "S1015", "No cursor name available"},
    {ERR_S1_INVALID_LENGTH, "S1090", "Invalid string or buffer length"},
    {ERR_S1_DESC_TYPE_RANGE, "S1091", "Descriptor type out of range"},
    {ERR_S1_OPTION_TYPE_RANGE, "S1092", "Option type out of range"},
    {ERR_S1_INVALID_PARAM_NUMBER, "S1093", "Invalid parameter number"},
    {ERR_S1_INVALID_SCALE, "S1094", "Invalid scale value"},
    {ERR_S1_FUNCTION_TYPE_RANGE, "S1095", "Function type out of range"},
    {ERR_S1_INFO_TYPE_RANGE, "S1096", "Information type out of range"},
    {ERR_S1_COLUMN_TYPE_RANGE, "S1097", "Column type out of range"},
    {ERR_S1_SCOPE_TYPE_RANGE, "S1098", "Scope type out of range"},
    {ERR_S1_NULLABLE_TYPE_RANGE, "S1099", "Nullable type out of range"},
    {ERR_S1_UNIQUENESS_RANGE, "S1100", "Uniqueness option type out of range"},
    {ERR_S1_ACCURACY_RANGE, "S1101", "Accuracy option type out of range"},
    {ERR_S1_DIRECTION_RANGE, "S1103", "Direction option out of range"},
    {ERR_S1_INVALID_PRECISION, "S1104", "Invalid precision value"},
    {ERR_S1_INVALID_PARAM_TYPE, "S1105", "Invalid parameter type"},
    {ERR_S1_FETCH_TYPE_RANGE, "S1106", "Fetch type out of range"},
    {ERR_S1_ROW_VALUE_RANGE, "S1107", "Row value out of range"},
    {ERR_S1_CONCURRENCY_RANGE, "S1108", "Concurrency option out of range"},
    {ERR_S1_INVALID_CURSOR_POSITION, "S1109", "Invalid cursor position"},
    {ERR_S1_INVALID_DRIVER_COMPLETION, "S1110", "Invalid driver completion"},
    {ERR_S1_INVALID_BOOKMARK, "S1111", "Invalid bookmark value"},
    {ERR_S1_DRIVER_NOT_CAPABLE, "S1C00", "Driver not capable"},
    {ERR_S1_NO_DATA_AT_EXEC_PENDING, "S1DE0", "No data at execution values pending"},
    {ERR_S1_TIMEOUT_EXPIRED, "S1T00", "Timeout expired"},
    {ERR_NON_CHARACTER_IN_PIECES, "HY019", "Non-character and non-binary data sent in pieces"},
    {ERR_CONCATENATE_NULL, "HY020", "Attempt to concatenate a null value"},
    {ERR_CANNOT_MODIFY_IRD, "HY016", "Cannot modify an implementation row descriptor"},
    {ERR_INVALID_BUFFER_LENGTH, "HY090", "Invalid string or buffer length"},
    {ERR_INVALID_APP_BUFFER_TYPE, "HY003", "Invalid application buffer type"},
    {ERR_ROW_VALUE_OUT_OF_RANGE, "HY107", "Row value out of range"},
    {ERR_INVALID_CURSOR_POSITION, "HY109", "Invalid cursor position"},
    {ERR_INVALID_ERROR_ID, "INVAL", "Invalid error ID - should never be used"},
};

// Counts the sentinel row too, so it is one more than the number of usable errors.
constexpr size_t kCatalogueSize = sizeof(kCatalogue) / sizeof(kCatalogue[0]);

}  // namespace

// The count is optional and may be null. The returned table is static, so the pointer stays valid
// for the life of the program and is not to be freed.
const ODBCErrorDescriptor *error_catalogue(size_t *count) {
  if (count) *count = kCatalogueSize;
  return kCatalogue;
}

// Searches by identifier instead of indexing, so negative or unknown values cannot read outside
// the table. The loop stops at the sentinel before comparing it, which means ERR_INVALID_ERROR_ID
// itself is not found either, and a row placed after the sentinel would be unreachable. A failed
// search ends in the assertion, and no return follows it, so callers must pass an identifier from
// the table. The reference points to static data and does not expire.
const ODBCErrorDescriptor &error_code_descriptor(ODBCErrorIDs id) {
  for (size_t i = 0; kCatalogue[i].id != ERR_INVALID_ERROR_ID; ++i) {
    if (kCatalogue[i].id == id) return kCatalogue[i];
  }
  ZASSERT(false);
}

const char *sqlstate_from_error_code(ODBCErrorIDs id) {
  return error_code_descriptor(id).sqlstate;
}

// Supplies the text for records added without a format, and for an odbc_error built from an
// identifier alone.
const char *description_from_error_code(ODBCErrorIDs id) {
  return error_code_descriptor(id).description;
}

// Packs the variable arguments and leaves the work to add_error_v. Text from outside the driver
// belongs in add_error_text instead, or behind a "%s", because a percent sign in fmt would be read
// as a conversion.
void ODBCErrorContext::add_error(ODBCErrorIDs id, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  add_error_v(id, fmt, args);
  va_end(args);
}

void ODBCErrorContext::add_error_v(ODBCErrorIDs id, const char *fmt, va_list args) {
  if (fmt == nullptr) {
    add_error_text(id, description_from_error_code(id));
    return;
  }
  char buffer[1024];  // a message is cut at this length, as it always was
  vsnprintf(buffer, sizeof(buffer), fmt, args);
  add_error_text(id, buffer);
}

void ODBCErrorContext::add_error_text(ODBCErrorIDs id, const std::string &text) {
  error_code_descriptor(id);  // validates the identifier
  errors.push_back(ErrorInfo{id, std::string(kMessagePrefix) + text, -1, {}});
}

// Existing records stay in front and the copies follow in their original order, with their
// identifiers and row numbers. Their messages already have the prefix, so they are inserted
// directly and not through add_error_text. The other context must be a different object, because a
// vector cannot insert a range of its own elements this way.
void ODBCErrorContext::append_errors(const ODBCErrorContext &other) {
  errors.insert(errors.end(), other.errors.begin(), other.errors.end());
}

// Call this right after adding the record, before another one is appended. After append_errors it
// tags just the last copy, not the whole group. With no records it does nothing.
void ODBCErrorContext::set_last_error_row(long row_number) {
  if (!errors.empty()) errors.back().row_number = row_number;
}

bool is_error_sqlstate(const std::string &sqlstate) {
  if (sqlstate.size() != 5) return false;
  for (char c : sqlstate) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return sqlstate.compare(0, 2, "00") != 0 && sqlstate.compare(0, 2, "01") != 0;
}

bool ODBCErrorContext::set_last_error_sqlstate(const std::string &sqlstate) {
  if (errors.empty() || !is_error_sqlstate(sqlstate)) return false;
  std::memcpy(errors.back().sqlstate, sqlstate.c_str(), sizeof(errors.back().sqlstate));
  return true;
}

// SQLGetDiagFieldW reaches this through SQL_DIAG_ROW_NUMBER, after its record number has been
// checked and lowered by one.
long ODBCErrorContext::get_error_row_number(int i) const {
  ZASSERT(i >= 0);
  ZASSERT((size_t)i < errors.size());
  return errors[i].row_number;
}

// The enum value is handed to applications as the native error code, so renumbering an identifier
// changes what they see; a 42000 syntax error, for example, reports 42.
ODBCErrorIDs ODBCErrorContext::get_native_error_id(int i) const {
  ZASSERT(i >= 0);
  ZASSERT((size_t)i < errors.size());
  return errors[i].id;
}

const char *ODBCErrorContext::get_error_sqlstate(int i) const {
  const ODBCErrorIDs id = get_native_error_id(i);
  const char *own = errors[static_cast<size_t>(i)].sqlstate;
  return own[0] != '\0' ? own : sqlstate_from_error_code(id);
}

// Returns a reference into the record list, with the prefix included. Adding or clearing records
// can invalidate it, so copy the string if it has to last longer or be changed, as the
// message-text field rule does.
const std::string &ODBCErrorContext::get_error_detail(int i) const {
  ZASSERT(i >= 0);
  ZASSERT((size_t)i < errors.size());
  return errors[i].message;
}

}  // namespace zodbc
