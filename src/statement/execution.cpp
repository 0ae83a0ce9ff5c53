// The work behind the execution entry points: binding parameters, prepare, execute and the
// data-at-execution dialogue of SQLParamData and SQLPutData.
#include <cstdint>
#include <cstring>

#include "connection/connection.h"
#include "convert/param_conversion.h"
#include "descriptor/descriptor.h"
#include "driver/log.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

// SQL_NEED_DATA and SQL_NO_DATA do not count as ok, so callers hand them back unchanged.
bool is_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The result of a successful step followed by the first page request: the page's failure, or
// a warning from either.
SQLRETURN combine(SQLRETURN step, SQLRETURN fetch) {
  // For a step with a warning and a clean fetch the result is SQL_SUCCESS_WITH_INFO; a fetch that
  // is not ok replaces the step's result entirely.
  if (!is_ok(fetch)) return fetch;
  return step == SQL_SUCCESS_WITH_INFO ? step : fetch;
}

}  // namespace

// Only stores the addresses; the application's buffers are not read here. The C side goes to the
// application descriptor, the SQL side to the implementation descriptor.
SQLRETURN Statement::bind_parameter(SQLUSMALLINT number, SQLSMALLINT value_type,
                                    SQLSMALLINT param_type, SQLULEN column_size,
                                    SQLSMALLINT decimal_digits, SQLPOINTER value_ptr,
                                    SQLLEN buffer_length, SQLLEN *strlen_or_ind) {
  // A plain cast would wrap, turning 40000 into -25536. The -1 skips the record lookups, so such a
  // number ends in the allocation error below.
  const SQLSMALLINT n = number > 32767 ? -1 : static_cast<SQLSMALLINT>(number);
  SPDescriptorRecord apd_rec, ipd_rec;
  if (n >= 0) {
    app_param_desc->extend_record_count(n);
    impl_param_desc->extend_record_count(n);
    apd_rec = app_param_desc->get_record(n, true);
    ipd_rec = impl_param_desc->get_record(n, true);
  }
  if (!apd_rec || !ipd_rec) {
    LOG_ERROR("Couldn't allocate a parameter-descriptor record!");
    add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  apd_rec->set_value_type(value_type);
  apd_rec->octet_length = buffer_length;
  apd_rec->data_ptr = value_ptr;
  // ODBC passes one pointer for both the length and the indicator, so both fields share it.
  apd_rec->octet_length_ptr = strlen_or_ind;
  apd_rec->indicator_ptr = strlen_or_ind;
  ipd_rec->set_value_type(param_type);
  ipd_rec->set_length_precision_scale(param_type, column_size, decimal_digits);
  return SQL_SUCCESS;
}

SQLRETURN Statement::prepare(const std::string &sql) {
  SPConnection connection = get_connection();
  if (!connection || !connection->is_connected()) {
    LOG_ERROR("SQLPrepareW:  the statement's connection is not connected");
    add_error(ERR_CONNECTION_NOT_OPEN);
    return SQL_ERROR;
  }
  return prepare_sql(sql);
}

// Runs the prepared statement, or adopts the run already made to describe it. Without a schema
// afterwards, the first page is requested at once.
SQLRETURN Statement::execute() {
  if (implicitly_executed && state == SS_EXECUTED) {
    // Describing the prepared statement ran it already; running it again would repeat its
    // effects (an INSERT would insert twice).
    implicitly_executed = false;
    LOG("SQLExecute:  using the result of the execution made to describe the statement");
    return has_schema() ? SQL_SUCCESS : fetch_rowset(0, -1);
  }
  SQLRETURN rc = execute_sql();
  if (is_ok(rc) && !has_schema()) rc = combine(rc, fetch_rowset(0, -1));
  return rc;
}

// Prepares and runs in one call. A result that is not ok, SQL_NEED_DATA included, returns before
// any page is requested, and a warning from either step survives a clean one.
SQLRETURN Statement::exec_direct(const std::string &sql) {
  SQLRETURN rc = prepare(sql);
  if (!is_ok(rc)) return rc;
  SQLRETURN rc2 = execute_sql();
  if (!is_ok(rc2)) return rc2;
  SQLRETURN result = (rc == SQL_SUCCESS_WITH_INFO || rc2 == SQL_SUCCESS_WITH_INFO)
                         ? SQL_SUCCESS_WITH_INFO
                         : SQL_SUCCESS;
  if (!has_schema()) result = combine(result, fetch_rowset(0, -1));
  return result;
}

SQLPOINTER Statement::data_at_exec_token(const ParameterSets::Slot &slot) const {
  const SQLLEN r = static_cast<SQLLEN>(slot.set);
  const DescriptorRecord &rec =
      app_param_desc->get_record_or_default(static_cast<SQLSMALLINT>(slot.parameter));
  const SQLLEN *offset_ptr = app_param_desc->get_bind_offset_ptr();
  const SQLLEN offset = offset_ptr != nullptr ? *offset_ptr : 0;
  // Column-wise, an element of a fixed-size type is that type's size (its buffer length is
  // ignored), one of any other type the buffer length.
  const std::size_t fixed = fixed_value_size(rec.concise_type);
  const SQLLEN element = app_param_desc->get_bind_type() > 0
                             ? static_cast<SQLLEN>(app_param_desc->get_bind_type())
                             : (fixed != 0 ? static_cast<SQLLEN>(fixed) : rec.octet_length);
  // Integer arithmetic: the token is an address the application recognises, never read here.
  const std::uintptr_t token = reinterpret_cast<std::uintptr_t>(rec.data_ptr) +
                               static_cast<std::uintptr_t>(r * element + offset);
  LOG(" * data pointer = %p, row index (0-based) = %d, parameter index (1-based) = %d, binding "
      "offset = %lu, element offset = %ld -> output pointer = %p",
      rec.data_ptr, static_cast<int>(r), slot.parameter, static_cast<unsigned long>(offset),
      static_cast<long>(element), reinterpret_cast<void *>(token));
  return reinterpret_cast<SQLPOINTER>(token);
}

void Statement::end_data_at_exec() {
  if (awaiting_data.load()) LOG("Ending the data-at-execution dialogue");
  awaiting_data.store(false);
  data_canceled.store(false);
  parameters.reset(0);
}

void Statement::take_data_cancel() {
  if (data_canceled.load()) {
    LOG("SQLCancel ended the data-at-execution dialogue; nothing was executed");
    end_data_at_exec();
  }
}

SQLRETURN Statement::finish_slot() {
  const ParameterSets::Slot slot = parameters.slot();
  ParameterSets::Pieces &pieces = parameters.pieces();
  SQLULEN row = 0;
  std::unique_ptr<DescriptorRecord> rec = bound_parameter(slot.parameter, slot.set, &row);
  if (!rec) {  // rebinding during the dialogue is refused by the Driver Manager
    add_error(ERR_FUNCTION_SEQUENCE, "Parameter %d is no longer bound", slot.parameter);
    return SQL_ERROR;
  }
  if (pieces.calls == 0) {
    // No SQLPutData at all: nothing was given, which the service stores as NULL.
    LOG("No data given for parameter %d of set %lu; sending NULL", slot.parameter,
        static_cast<unsigned long>(slot.set));
    parameters.supply(Json::Value());
    return SQL_SUCCESS;
  }
  // The value is read exactly as from a bound buffer that holds all the pieces.
  SQLLEN length = pieces.null ? SQL_NULL_DATA : static_cast<SQLLEN>(pieces.bytes.size());
  rec->data_ptr = &pieces.bytes[0];  // never null, also for an empty value
  rec->octet_length = static_cast<SQLLEN>(pieces.bytes.size());
  rec->indicator_ptr = &length;
  rec->octet_length_ptr = &length;
  SPDescriptorRecord ipd_rec =
      impl_param_desc->get_record(static_cast<SQLSMALLINT>(slot.parameter), false);
  Json::Value value;
  SQLRETURN rc = read_descrec_value(*rec, ipd_rec.get(), value, 0, slot.parameter);
  if (is_ok(rc)) parameters.supply(std::move(value));
  return rc;
}

SQLRETURN Statement::param_data(SQLPOINTER *value_ptr_ptr) {
  take_data_cancel();
  if (!awaiting_data.load()) {
    add_error(ERR_FUNCTION_SEQUENCE,
              "No data-at-execution parameters are pending: SQLParamData follows an execution "
              "that returned SQL_NEED_DATA");
    return SQL_ERROR;
  }
  SQLRETURN result = SQL_SUCCESS;
  if (parameters.slot_open()) {
    SQLRETURN rc = finish_slot();
    if (!is_ok(rc)) {
      end_data_at_exec();  // the execution fails as a whole; nothing was sent
      return rc;
    }
    if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
  }
  if (parameters.open_next_slot()) {
    const ParameterSets::Slot &slot = parameters.slot();
    LOG("Awaiting data for parameter %d of set %lu", slot.parameter,
        static_cast<unsigned long>(slot.set));
    if (value_ptr_ptr != nullptr) *value_ptr_ptr = data_at_exec_token(slot);
    return SQL_NEED_DATA;
  }
  LOG("Collected all data from client; finishing SQL execution.");
  awaiting_data.store(false);
  SQLRETURN rc = execute_with_parameters();
  end_data_at_exec();
  if (is_ok(rc) && !has_schema()) rc = combine(rc, fetch_rowset(0, -1));
  if (is_ok(rc) && result == SQL_SUCCESS_WITH_INFO) rc = result;
  return rc;
}

SQLRETURN Statement::put_data(SQLPOINTER data, SQLLEN strlen_or_ind) {
  SQLRETURN rc = append_piece(data, strlen_or_ind);
  // A failed SQLPutData ends the execution, as the Driver Manager's state does: the statement
  // is back where it was before SQLExecute.
  if (rc == SQL_ERROR && awaiting_data.load()) end_data_at_exec();
  return rc;
}

SQLRETURN Statement::append_piece(SQLPOINTER data, SQLLEN strlen_or_ind) {
  take_data_cancel();
  if (!awaiting_data.load() || !parameters.slot_open()) {
    add_error(ERR_FUNCTION_SEQUENCE,
              "No parameter value is awaited: SQLPutData follows an SQLParamData that returned "
              "SQL_NEED_DATA");
    return SQL_ERROR;
  }
  const int n = parameters.slot().parameter;
  ParameterSets::Pieces &pieces = parameters.pieces();
  const SQLSMALLINT c_type =
      app_param_desc->get_record_or_default(static_cast<SQLSMALLINT>(n)).concise_type;
  const std::size_t fixed = fixed_value_size(c_type);
  if (pieces.null || (strlen_or_ind == SQL_NULL_DATA && pieces.calls > 0)) {
    add_error(ERR_CONCATENATE_NULL,
              "Parameter %d: SQL_NULL_DATA is a whole value and cannot be joined with pieces", n);
    return SQL_ERROR;
  }
  if (fixed != 0 && pieces.calls > 0) {
    add_error(ERR_NON_CHARACTER_IN_PIECES,
              "Parameter %d is not character or binary data: its value is given in one "
              "SQLPutData call",
              n);
    return SQL_ERROR;
  }
  if (strlen_or_ind == SQL_NULL_DATA) {
    pieces.null = true;
    ++pieces.calls;
    return SQL_SUCCESS;
  }
  if (strlen_or_ind < 0 && strlen_or_ind != SQL_NTS) {
    add_error(ERR_INVALID_BUFFER_LENGTH, "Invalid string or buffer length %lld for parameter %d",
              static_cast<long long>(strlen_or_ind), n);
    return SQL_ERROR;
  }
  if (data == nullptr && strlen_or_ind != 0) {
    add_error(ERR_INVALID_NULL_POINTER, "Invalid use of null pointer: parameter %d has no data", n);
    return SQL_ERROR;
  }
  std::size_t length = 0;
  const char *bytes = static_cast<const char *>(data);
  if (fixed != 0) {
    length = fixed;  // a fixed-size value is always whole; its length is not read
  } else if (strlen_or_ind == SQL_NTS) {
    if (c_type == SQL_C_WCHAR) {
      utf16char_t unit = 0;
      for (;; length += sizeof unit) {
        std::memcpy(&unit, bytes + length, sizeof unit);
        if (unit == 0) break;
      }
    } else {
      length = std::strlen(bytes);
    }
  } else {
    length = static_cast<std::size_t>(strlen_or_ind);
  }
  // Pieces are joined as bytes, so a piece may end inside a character's encoding.
  if (length > 0) pieces.bytes.append(bytes, length);
  ++pieces.calls;
  return SQL_SUCCESS;
}

SQLRETURN Statement::describe_param(SQLUSMALLINT number, SQLSMALLINT *data_type, SQLULEN *size,
                                    SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable) {
  if (state == SS_ALLOCATED) {
    add_error(ERR_FUNCTION_SEQUENCE,
              "SQLDescribeParam needs a prepared statement: call SQLPrepare first");
    return SQL_ERROR;
  }
  if (number < 1 || number > num_parameters) {
    add_error(ERR_INVALID_DESC_INDEX, "Parameter %u does not exist: the statement has %d",
              static_cast<unsigned>(number), num_parameters);
    return SQL_ERROR;
  }
  if (data_type != nullptr) *data_type = SQL_WVARCHAR;
  // The service does not say: the size psqlODBC gives long text by default, so that a buffer
  // an application sizes from it stays small. It is no limit: longer values are sent whole.
  if (size != nullptr) *size = kDescribedParameterChars;
  if (decimal_digits != nullptr) *decimal_digits = 0;
  if (nullable != nullptr) *nullable = SQL_NULLABLE_UNKNOWN;
  return SQL_SUCCESS;
}

// A null count is accepted and still succeeds.
SQLRETURN Statement::num_params(SQLSMALLINT *count) {
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(num_parameters);
  return SQL_SUCCESS;
}

}  // namespace zodbc
