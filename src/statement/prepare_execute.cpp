// Preparing SQL on the service, executing it with zero, one or many parameter sets, the status
// of each set, and the gathering of values during data-at-execution.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "connection/connection.h"
#include "connection/prepared_cache.h"
#include "connection/service_values.h"
#include "convert/param_conversion.h"
#include "descriptor/descriptor.h"
#include "driver/log.h"
#include "statement/response_shape.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

constexpr Json::ArrayIndex kInfoElement = 5;   // the member of the first row that carries answers
constexpr Json::ArrayIndex kCountElement = 4;  // of an execute answer: the rows changed
constexpr int kQueryCommandType = 0;           // the prepare answer's type of a query
constexpr int kExecuteCancelGraceMs = 500;     // an execute's answer comes at once (see use)
constexpr int kMaxParameterMarkers = 32767;    // what SQLNumParams and a descriptor can number

bool is_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Leading blanks, optional sign, leading digits; 0 when there are none (member names of the
// parameter-status object).
long decimal_prefix(const std::string &s) {
  // For example "  -12x" gives -12 and "7" gives 7; reading stops at the first character that is
  // not a digit.
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long value = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    // The limit leaves room for one more step: at most (LONG_MAX - 9) / 10, times 10, plus 9,
    // still fits a long. Further digits are dropped, and the large number left over matches no
    // parameter set.
    if (value > (LONG_MAX - 9) / 10) break;  // far beyond any set index
    value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

SQLRETURN Statement::prepare_sql(const std::string &sql) {
  end_data_at_exec();
  SQLRETURN rc = goto_state(SS_ALLOCATED);
  if (!is_ok(rc)) {
    LOG_ERROR("Statement state is really messed up...");
    return rc;
  }
  // A cursor that could not be released is a warning the application should see.
  const SQLRETURN release_rc = rc;
  reset_rowset_state();

  sql_text = sql;
  if (sql_text.empty() || sql_text.back() != ';') sql_text.push_back(';');
  LOG("prepare_sql:  \"%s\"", sql_text.c_str());

  // The same text run again on the connection: its prepared statement was kept.
  KeptPrepared kept;
  SPConnection connection = get_connection();
  if (connection && connection->take_prepared(sql_text, kept)) {
    prepared_stmt_path = std::move(kept.path);
    prepared_generation = kept.generation;
    prepared_reused = true;
    command_type = kept.command_type;
    num_parameters = kept.num_parameters;
    state = SS_PREPARED;
    LOG("Using the prepared statement kept for this text: %s", prepared_stmt_path.c_str());
    return release_rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  return send_prepare(release_rc);
}

void Statement::give_back_refused_prepare(const Json::Value *info) {
  if (info == nullptr || !info->isObject()) return;
  const Json::Value &id = (*info)["preparedId"];
  if (!id.isString() || !is_path_segment_id(id.asString())) return;
  SPConnection connection = get_connection();
  if (connection) {
    connection->defer_release(std::string(kPreparedResource) + "/" + id.asString(),
                              session_generation_now());
  }
}

SQLRETURN Statement::send_prepare(SQLRETURN release_rc) {
  SQLRETURN rc = SQL_SUCCESS;

  Json::Value body(Json::objectValue);
  body["command"] = sql_text;
  HTTPRequestResponse exchange;
  init_exchange(exchange);
  exchange.request_body = to_compact_json(body);
  rc = invoke(kPreparedResource, HTTP_POST, exchange, 1);

  Json::Value doc;
  rc = check_response(rc, exchange, doc, "Couldn't prepare SQL:  %s");
  if (!is_ok(rc)) return rc;

  const Json::Value *data = response_data(doc);
  int statements = 0;
  if (data == nullptr || !json_to_int((*data)["totalRows"], statements)) {
    LOG_ERROR("Prepare answer has no data.totalRows count");
    add_error(ERR_COMM_LINK_FAILURE, "Server response to the prepare request was malformed");
    return SQL_ERROR;
  }
  const Json::Value *info = first_row_element(doc, kInfoElement);
  if (statements != 1) {
    LOG_ERROR("Server says there were %d SQL statements; we only support 1.", statements);
    add_error(ERR_SYNTAX_ERROR, "Must prepare exactly one SQL statement; got %d", statements);
    give_back_refused_prepare(info);
    return SQL_ERROR;
  }
  int cmd_type = 0, param_count = 0;
  if (info == nullptr || !info->isObject() || !(*info)["preparedId"].isString() ||
      !is_path_segment_id((*info)["preparedId"].asString()) ||
      !json_to_int((*info)["commandType"], cmd_type) ||
      !json_to_int((*info)["positionalParameterCount"], param_count) || param_count < 0) {
    LOG_ERROR(
        "Prepare answer lacks a usable prepared statement id (letters, digits, -._~), the command "
        "type or the parameter count");
    add_error(ERR_COMM_LINK_FAILURE, "Server response to the prepare request was malformed");
    return SQL_ERROR;
  }
  if (param_count > kMaxParameterMarkers) {
    // A parameter is numbered by a 16-bit signed number in descriptors and SQLNumParams.
    LOG_ERROR("The statement has %d parameter markers, more than %d", param_count,
              kMaxParameterMarkers);
    add_error(ERR_GENERAL_ERROR,
              "The statement has %d parameter markers, more than the %d an application can bind",
              param_count, kMaxParameterMarkers);
    give_back_refused_prepare(info);
    return SQL_ERROR;
  }
  const std::string id = (*info)["preparedId"].asString();
  prepared_stmt_path = std::string(kPreparedResource) + "/" + id;
  prepared_generation = session_generation_now();
  prepared_reused = false;
  TRACE("Prepared statement's ID is \"%s\"", id.c_str());
  TRACE("Prepared statement path is %s", prepared_stmt_path.c_str());
  command_type = cmd_type;
  num_parameters = param_count;
  state = SS_PREPARED;
  LOG("Successfully received results from server command preparation.");
  LOG("Number of positional parameters is %d", num_parameters);
  return release_rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN Statement::read_descrec_value(const DescriptorRecord &apd_rec,
                                        const DescriptorRecord *ipd_rec, Json::Value &value,
                                        SQLULEN row, int param_number) {
  return zodbc::read_descrec_value(*this, apd_rec, ipd_rec, value, row, param_number);
}

std::unique_ptr<DescriptorRecord> Statement::bound_parameter(int number, SQLULEN set_index,
                                                             SQLULEN *row) const {
  SPDescriptorRecord apd_rec = app_param_desc->get_record(static_cast<SQLSMALLINT>(number), false);
  if (!apd_rec) return nullptr;
  auto rec = std::make_unique<DescriptorRecord>(*apd_rec);
  const SQLULEN row_size = app_param_desc->get_bind_type();
  const SQLLEN *offset_ptr = app_param_desc->get_bind_offset_ptr();
  const SQLLEN offset = offset_ptr != nullptr ? *offset_ptr : 0;
  *row = row_size > 0 ? 0 : set_index;
  if (row_size == 0 && offset == 0) return rec;
  // Row-wise arrays step by the row structure's size, and the bind offset moves every address
  // of the record; the conversion then reads element 0 (row-wise) or element set_index.
  const SQLLEN shift = offset + static_cast<SQLLEN>(row_size * (row_size > 0 ? set_index : 0));
  auto moved = [shift](auto *p) {
    using P = decltype(p);
    return p == nullptr ? p : reinterpret_cast<P>(reinterpret_cast<char *>(p) + shift);
  };
  rec->data_ptr = moved(static_cast<char *>(rec->data_ptr));
  rec->indicator_ptr = moved(rec->indicator_ptr);
  rec->octet_length_ptr = moved(rec->octet_length_ptr);
  return rec;
}

SQLRETURN Statement::gather_parameter_values() {
  const SQLULEN sets = num_parameters > 0 ? app_param_desc->get_array_size() : 0;
  TRACE("Parameter-set size is %lu", static_cast<unsigned long>(sets));
  parameters.reset(sets);
  SQLRETURN result = SQL_SUCCESS;
  for (SQLULEN k = 0; k < sets; ++k) {
    for (int i = 1; i <= num_parameters; ++i) {
      SQLULEN row = 0;
      std::unique_ptr<DescriptorRecord> rec = bound_parameter(i, k, &row);
      if (!rec) {
        // Sending a guess would store wrong data.
        LOG_ERROR("Parameter %d has no binding", i);
        add_error(ERR_COUNT_FIELD_INCORRECT,
                  "Parameter %d is not bound: bind every parameter marker with "
                  "SQLBindParameter before executing",
                  i);
        return SQL_ERROR;
      }
      if (is_data_at_exec_parameter(*rec, row)) {
        parameters.append_deferred(k, i);
        continue;
      }
      SPDescriptorRecord ipd_rec = impl_param_desc->get_record(static_cast<SQLSMALLINT>(i), false);
      Json::Value v;
      SQLRETURN rc = read_descrec_value(*rec, ipd_rec.get(), v, row, i);
      if (!is_ok(rc)) return rc;
      if (rc == SQL_SUCCESS_WITH_INFO) result = SQL_SUCCESS_WITH_INFO;
      parameters.append(k, std::move(v));
    }
  }
  return result;
}

SQLRETURN Statement::execute_sql() {
  end_data_at_exec();
  SQLRETURN result = SQL_SUCCESS;
  // A cursor that could not be released only makes the result a warning.
  if (state == SS_EXECUTED && goto_state(SS_PREPARED) == SQL_SUCCESS_WITH_INFO) {
    result = SQL_SUCCESS_WITH_INFO;
  }
  implicitly_executed = false;
  if (state != SS_PREPARED || prepared_stmt_path.empty()) {
    LOG_ERROR("execute_sql():  statement is not prepared (state %d)", static_cast<int>(state));
    add_error(ERR_FUNCTION_SEQUENCE, "Statement is not prepared");
    return SQL_ERROR;
  }
  // Ids are counted per session: an old session's id may name a statement of the new one.
  SPConnection connection = get_connection();
  if (connection && prepared_reused &&
      prepared_generation != connection->get_session_generation()) {
    SQLRETURN prc = prepare_forgotten_again();
    if (!is_ok(prc)) return prc;
  }
  if (connection && !connection->check_session_generation(prepared_generation, *this)) {
    return SQL_ERROR;
  }
  SQLRETURN rc = gather_parameter_values();
  if (!is_ok(rc)) return rc;
  if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
  if (parameters.has_deferred()) {
    LOG("Parameters are marked data-at-execution.  Returning SQL_NEED_DATA.");
    awaiting_data.store(true);
    return SQL_NEED_DATA;
  }
  rc = execute_with_parameters();
  if (!is_ok(rc)) return rc;
  return rc == SQL_SUCCESS_WITH_INFO ? rc : result;
}

SQLRETURN Statement::execute_with_parameters() {
  const SQLULEN sets = parameters.set_count();
  Json::Value body(Json::objectValue);
  if (num_parameters > 0) {
    parameters.move_into_body(body);
    Json::Value options(Json::objectValue);
    options["ReturnStatusMap"] = "true";
    body["options"] = std::move(options);
  }
  return post_execution(body, sets);
}

void Statement::take_result_without_rows(int changed_rows) {
  TRACE("Rows changed: %d; the statement has no result set", changed_rows);
  Json::Value schema(Json::objectValue);
  schema["columns"] = Json::Value(Json::arrayValue);
  result_set_schema = std::move(schema);
  result_columns.invalidate();
  describe_result_into_ird();
  rowset = Json::Value(Json::objectValue);
  rowset["rows"] = Json::Value(Json::arrayValue);
  rowset["totalRows"] = changed_rows;
  page.clear();
  page_rows = 0;
  total_rows = changed_rows;
  rowset_start = 0;
  row_index_in_rowset = -1;
  reset_get_data_state();
}

SQLRETURN Statement::prepare_forgotten_again() {
  LOG("The service no longer knows the kept prepared statement %s; preparing the text again.",
      prepared_stmt_path.c_str());
  prepared_stmt_path.clear();  // nothing to release: the service has no such statement
  prepared_reused = false;
  state = SS_ALLOCATED;
  return send_prepare(SQL_SUCCESS);
}

SQLRETURN Statement::send_execution(HTTPRequestResponse &exchange, Json::Value &doc) {
  const bool reused = prepared_reused;
  // Records from before this request (warnings of the parameter values) stay; those of a
  // request for a forgotten statement go with it.
  ODBCErrorContext records_before;
  if (reused) records_before = *this;
  exchange.redone_on_not_found = reused;
  SQLRETURN rc = invoke(prepared_stmt_path + "/cursors", HTTP_POST, exchange, 1);
  if (reused && rc == SQL_ERROR && exchange.status_code == 404) {
    static_cast<ODBCErrorContext &>(*this) = records_before;
    rc = prepare_forgotten_again();
    if (!is_ok(rc)) return rc;
    exchange.clear(false);
    exchange.redone_on_not_found = false;
    rc = invoke(prepared_stmt_path + "/cursors", HTTP_POST, exchange, 1);
  }
  return check_response(rc, exchange, doc, "Couldn't execute SQL:  %s");
}

SQLRETURN Statement::post_execution(const Json::Value &body, SQLULEN paramset_size) {
  HTTPRequestResponse exchange;
  init_exchange(exchange);
  exchange.request_body = to_compact_json(body);
  // A cancel once the service has the execute: its answer names the cursor it opened, which is
  // then released rather than left running on the service.
  exchange.cancel_grace_ms = kExecuteCancelGraceMs;
  Json::Value doc;
  SQLRETURN rc = send_execution(exchange, doc);
  if (!is_ok(rc)) return rc;
  const std::string execute_path = prepared_stmt_path + "/cursors";

  const Json::Value *id_value = first_row_element(doc, kInfoElement);
  if (id_value == nullptr || !id_value->isString() || !is_path_segment_id(id_value->asString())) {
    LOG_ERROR("Execute answer lacks a usable cursor id (letters, digits, -._~)");
    add_error(ERR_COMM_LINK_FAILURE, "Server response to the execute request was malformed");
    return SQL_ERROR;
  }
  const std::string id = id_value->asString();
  state = SS_EXECUTED;
  TRACE("Cursor's ID is \"%s\"", id.c_str());
  invocation_path = execute_path + "/" + id;
  TRACE("Cursor path is %s", invocation_path.c_str());
  cursor_name = id;
  LOG("Cursor name is %s", cursor_name.c_str());
  if (exchange.cancelled_late) {
    LOG("The execute was cancelled as its answer arrived; releasing its cursor.");
    close_cursor();
    add_error(ERR_OPERATION_CANCELED);
    return SQL_ERROR;
  }
  // The answer's element 4 is the number of rows a statement that is not a query changed (-1
  // for a query): with it, such a statement's result is known without asking for its page.
  int changed_rows = -1;
  const Json::Value *count = first_row_element(doc, kCountElement);
  if (command_type != kQueryCommandType && count != nullptr && json_to_int(*count, changed_rows) &&
      changed_rows >= 0) {
    take_result_without_rows(changed_rows);
  }
  exchange.clear(true);

  SQLRETURN status_rc = SQL_SUCCESS;
  if (num_parameters > 0) {
    store_sqlulen(impl_param_desc->get_rows_processed_ptr(), paramset_size);
    // With an array of sets the service runs the others when one fails; asking for the status
    // even without a status array is what lets the failure reach the application at all.
    if ((impl_param_desc->get_array_status_ptr() != nullptr || paramset_size > 1) &&
        command_type != 0) {
      status_rc = request_parameter_status(exchange, id, paramset_size);
      if (!is_ok(status_rc)) return status_rc;
    } else if (SQLUSMALLINT *statuses = impl_param_desc->get_array_status_ptr()) {
      // A query has one result for the whole array: the service answers it only when every
      // set ran (one that fails fails the execution).
      for (SQLULEN k = 0; k < paramset_size; ++k) statuses[k] = SQL_PARAM_SUCCESS;
    }
  }
  LOG("Successfully received details from server command invocation.");
  return status_rc;
}

SQLRETURN Statement::request_parameter_status(HTTPRequestResponse &exchange,
                                              const std::string &cursor_id, SQLULEN paramset_size) {
  SQLRETURN rc =
      invoke(prepared_stmt_path + "/cursors/" + cursor_id + "?start=0", HTTP_GET, exchange, 1);
  if (!is_ok(rc)) return rc;
  const long status = static_cast<long>(exchange.status_code);
  if (status != 200) {
    LOG_ERROR("Expected a \"200 OK\" response for query execution status, got %ld instead.",
              status);
    add_error(ERR_COMM_LINK_FAILURE, "Query execution response wasn't \"200 OK\"; got %ld", status);
    return SQL_ERROR;
  }
  Json::Value doc;
  if (!parse_body(exchange, doc, nullptr)) return SQL_ERROR;
  const Json::Value *failed = first_row_element(doc, kInfoElement);
  if (failed == nullptr || !failed->isObject()) {
    LOG_ERROR("Parameter status answer lacks the object of failed parameter sets");
    add_error(ERR_COMM_LINK_FAILURE,
              "Server response to the parameter status request was malformed");
    return SQL_ERROR;
  }
  std::set<long> failed_sets;
  for (const std::string &name : failed->getMemberNames()) failed_sets.insert(decimal_prefix(name));
  SQLUSMALLINT *statuses = impl_param_desc->get_array_status_ptr();
  for (SQLULEN k = 0; statuses != nullptr && k < paramset_size; ++k) {
    statuses[k] =
        failed_sets.count(static_cast<long>(k)) != 0 ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS;
  }
  // A set that failed is also said in a record, with the service's reason, so that an
  // application reading diagnostics rather than the status array learns which and why.
  std::map<long, std::string> reasons;  // in set order, not the members' text order
  for (const std::string &name : failed->getMemberNames()) {
    const long set = decimal_prefix(name);
    if (set < 0 || static_cast<SQLULEN>(set) >= paramset_size) continue;
    const Json::Value &reason = (*failed)[name];
    reasons[set] = reason.isString() ? reason.asString() : std::string("no reason given");
  }
  // Element 6, when the service sends it, names the SQLSTATE of each failed set the same way.
  std::map<long, std::string> states;
  const Json::Value *named = first_row_element(doc, kInfoElement + 1);
  if (named != nullptr && named->isObject()) {
    for (const std::string &name : named->getMemberNames()) {
      const Json::Value &named_state = (*named)[name];
      if (named_state.isString()) states[decimal_prefix(name)] = named_state.asString();
    }
  }
  for (const auto &entry : reasons) {
    // Some clients (R's odbc) never read a warning's records: the log keeps the failure.
    LOG_WARN("Parameter set %ld failed:  %s", entry.first, entry.second.c_str());
    add_error(ERR_ERROR_IN_ROW, "Parameter set %ld failed:  %s", entry.first, entry.second.c_str());
    set_last_error_row(entry.first + 1);
    const auto named_state = states.find(entry.first);
    if (named_state != states.end()) set_last_error_sqlstate(named_state->second);
  }
  return reasons.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

namespace {

// A text that only reads: it starts with SELECT, VALUES or WITH and names no statement that
// writes. (INSERT ... RETURNING is a query to the service too, but running it to describe it
// would change data.)
bool is_plain_query(const std::string &sql) {
  std::string upper;
  upper.reserve(sql.size());
  for (char c : sql)
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto is_word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  // Matches whole words only: UPDATE is not found in UPDATED_AT or LAST_UPDATE, because letters,
  // digits and underscores continue a word. Words inside quoted text do match, which at worst
  // leaves a harmless query undescribed.
  auto has_word = [&](const char *word) {
    const std::string w(word);
    for (size_t p = upper.find(w); p != std::string::npos; p = upper.find(w, p + 1)) {
      const bool starts = p == 0 || !is_word_char(upper[p - 1]);
      const bool ends = p + w.size() >= upper.size() || !is_word_char(upper[p + w.size()]);
      if (starts && ends) return true;
    }
    return false;
  };
  // Opening parentheses are skipped along with blanks, so "(SELECT 1)" is recognised as a query.
  size_t first = upper.find_first_not_of(" \t\r\n(");
  if (first == std::string::npos) return false;
  const std::string head = upper.substr(first, 6);
  const bool reads =
      head.rfind("SELECT", 0) == 0 || head.rfind("VALUES", 0) == 0 || head.rfind("WITH", 0) == 0;
  if (!reads) return false;
  for (const char *writer : {"INSERT", "UPDATE", "DELETE", "REPLACE", "RETURNING", "MERGE"}) {
    if (has_word(writer)) return false;
  }
  return true;
}

}  // namespace

bool Statement::parameters_ready() const {
  if (app_param_desc->get_entry_count() < num_parameters) return false;
  const SQLULEN sets = num_parameters > 0 ? app_param_desc->get_array_size() : 0;
  for (SQLULEN k = 0; k < sets; ++k) {
    for (int i = 1; i <= num_parameters; ++i) {
      SQLULEN row = 0;
      std::unique_ptr<DescriptorRecord> rec = bound_parameter(i, k, &row);
      if (!rec || is_data_at_exec_parameter(*rec, row)) return false;
    }
  }
  return true;
}

SQLRETURN Statement::execute_for_describe() {
  if (state == SS_PREPARED) {
    if (!parameters_ready()) {
      // Applications describe a prepared query before binding its parameters (DBI does), or
      // with parameters whose values come at execution.
      // A query has no effects, so it is run once with every parameter NULL just to learn its
      // columns; the cursor is dropped by the real execution. Anything else is not run.
      if (command_type != 0 || !is_plain_query(sql_text)) return SQL_SUCCESS;
      Json::Value nulls(Json::arrayValue);
      for (int i = 0; i < num_parameters; ++i) nulls.append(Json::Value());
      Json::Value body(Json::objectValue);
      body["positionalParameters"] = std::move(nulls);
      SQLRETURN rc = post_execution(body, 0);
      if (!is_ok(rc)) return rc;
      SQLRETURN frc = fetch_rowset(0, -1);
      return is_ok(frc) && frc == SQL_SUCCESS_WITH_INFO ? frc : (is_ok(frc) ? rc : frc);
    }
    SQLRETURN rc = execute_sql();
    if (!is_ok(rc)) return rc;
    implicitly_executed = true;
    if (!has_schema()) {
      SQLRETURN frc = fetch_rowset(0, -1);
      if (!is_ok(frc)) return frc;
      if (frc == SQL_SUCCESS_WITH_INFO) rc = frc;
    }
    return rc;
  }
  if (state == SS_EXECUTED && !has_schema()) return fetch_rowset(0, -1);
  return SQL_SUCCESS;
}

}  // namespace zodbc
