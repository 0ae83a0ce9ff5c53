// The work behind the execution entry points: binding parameters, prepare, execute and the
// data-at-execution dialogue of SQLParamData and SQLPutData.
#include <cstdint>

#include "connection/connection.h"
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

// Computes the address that tells the application which value is wanted. With data pointer 0x1000,
// row 2, element size 8 and bind offset 16 it is 0x1000 + 2 * 8 + 16 = 0x1020.
SQLPOINTER Statement::data_at_exec_token() const {
  const SQLLEN r = parameters.get_paramset_index();
  const int p = parameters.get_parameter_index();
  const DescriptorRecord &rec =
      app_param_desc->get_record_or_default(static_cast<SQLSMALLINT>(p + 1));
  const SQLLEN *offset_ptr = app_param_desc->get_bind_offset_ptr();
  const SQLLEN offset = offset_ptr != nullptr ? *offset_ptr : 0;
  // A positive bind type is the size of a row structure (row-wise binding); otherwise values lie
  // in one array per parameter, spaced by the buffer length.
  const SQLLEN element = app_param_desc->get_bind_type() > 0
                             ? static_cast<SQLLEN>(app_param_desc->get_bind_type())
                             : rec.octet_length;
  // Integer arithmetic: the token is an address the application recognises, never read here.
  const std::uintptr_t token = reinterpret_cast<std::uintptr_t>(rec.data_ptr) +
                               static_cast<std::uintptr_t>(r * element + offset);
  LOG(" * data pointer = %p, row index (0-based) = %d, parameter index (1-based) = %d, binding "
      "offset = %lu, element offset = %ld -> output pointer = %p",
      rec.data_ptr, static_cast<int>(r), p + 1, static_cast<unsigned long>(offset),
      static_cast<long>(element), reinterpret_cast<void *>(token));
  return reinterpret_cast<SQLPOINTER>(token);
}

// Asks for the next value or, once all have been collected, finishes the execution. The
// application alternates it with put_data until it stops returning SQL_NEED_DATA.
SQLRETURN Statement::param_data(SQLPOINTER *value_ptr_ptr) {
  if (is_canceled()) {
    add_error(ERR_FUNCTION_SEQUENCE, "Statement was canceled, leaving.");
    return SQL_ERROR;
  }
  if (parameters.get_num_parameters() <= 0 || parameters.get_paramsets().isNull()) {
    add_error(ERR_FUNCTION_SEQUENCE, "No data-at-execution parameters are pending");
    return SQL_ERROR;
  }
  // Before the first put_data there is nothing to collect, so the call only hands out the first
  // token.
  SQLRETURN rc = num_put_data_calls() <= 0 ? SQL_NEED_DATA : collect_parameter_values();
  if (rc == SQL_NEED_DATA) {
    LOG("Still need data from client; computing pointer-value to pass back.");
    SQLPOINTER token = data_at_exec_token();
    if (value_ptr_ptr != nullptr) *value_ptr_ptr = token;
    return SQL_NEED_DATA;
  }
  if (!is_ok(rc)) return rc;
  LOG("Collected all data from client; finishing SQL execution.");
  rc = execute_sql_finish();
  // The same first-page step as in execute, delayed until the values were sent.
  if (is_ok(rc) && !has_schema()) rc = combine(rc, fetch_rowset(0, -1));
  return rc;
}

SQLRETURN Statement::put_data(SQLPOINTER data, SQLLEN strlen_or_ind) {
  if (is_canceled()) {
    add_error(ERR_FUNCTION_SEQUENCE, "Statement was canceled");
    return SQL_ERROR;
  }
  // A value is accepted only while parameter sets exist and are incomplete.
  if (parameters.get_num_parameters() <= 0 || parameters.get_paramsets().isNull() ||
      parameters.is_complete()) {
    add_error(ERR_FUNCTION_SEQUENCE, "No parameter value is awaited");
    return SQL_ERROR;
  }
  // The current index is 0-based, descriptor records are 1-based.
  const int n = get_current_parameter_index() + 1;
  SPDescriptorRecord apd_rec = app_param_desc->get_record(static_cast<SQLSMALLINT>(n), false);
  SPDescriptorRecord ipd_rec = impl_param_desc->get_record(static_cast<SQLSMALLINT>(n), false);
  if (!apd_rec) {
    add_error(ERR_GENERAL_ERROR, "Internal error:  No APD record for parameter %d", n);
    return SQL_ERROR;
  }
  // The value is read exactly as from a bound buffer of row 0.
  DescriptorRecord copy(*apd_rec);
  // The copy points at this local length, so it must not outlive the call; the application's own
  // binding stays untouched.
  SQLLEN length = strlen_or_ind;
  copy.data_ptr = data;
  copy.indicator_ptr = &length;
  copy.octet_length_ptr = &length;
  Json::Value value;
  SQLRETURN rc = read_descrec_value(copy, ipd_rec.get(), value, 0, n);
  // A failed read adds neither a value nor a call, so param_data does not count it as supplied.
  if (is_ok(rc)) {
    add_param_value(std::move(value));
    add_put_data_call();
  }
  return rc;
}

// A null count is accepted and still succeeds.
SQLRETURN Statement::num_params(SQLSMALLINT *count) {
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(num_parameters);
  return SQL_SUCCESS;
}

}  // namespace zodbc
