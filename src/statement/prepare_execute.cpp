// Preparing SQL on the service, executing it with zero, one or many parameter sets, the status
// of each set, and the gathering of values during data-at-execution.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "connection/connection.h"
#include "convert/param_conversion.h"
#include "descriptor/descriptor.h"
#include "driver/log.h"
#include "statement/response_shape.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

// Index 5 is the sixth element, counted from 0. It holds an object after a prepare, the cursor id
// string after an execution, and the object of failed sets in a parameter status answer.
constexpr Json::ArrayIndex kInfoElement = 5;  // the member of the first row that carries answers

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

int clamp_to_int(SQLULEN n) {
  // Compares in the unsigned type before narrowing, so a count above INT_MAX becomes INT_MAX
  // instead of a negative number.
  return n > static_cast<SQLULEN>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace

// Resets the statement, posts the text and accepts the answer only if it describes exactly one
// statement. The id, command type and parameter count become members together at the end, just
// before the state turns to SS_PREPARED, so an answer that fails a check never counts as prepared.
SQLRETURN Statement::prepare_sql(const std::string &sql) {
  clear_cancel();
  SQLRETURN rc = goto_state(SS_ALLOCATED);
  if (!is_ok(rc)) {
    LOG_ERROR("Statement state is really messed up...");
    return rc;
  }
  // A cursor that could not be released is a warning the application should see.
  const SQLRETURN release_rc = rc;
  reset_rowset_state();

  sql_text = sql;
  // "SELECT 1" is sent as "SELECT 1;", and a text already ending in a semicolon is left alone.
  // execute_for_describe later examines this stored form.
  if (sql_text.empty() || sql_text.back() != ';') sql_text.push_back(';');
  LOG("prepare_sql:  \"%s\"", sql_text.c_str());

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
  // For a prepare, totalRows counts the statements found in the text, so two statements in one
  // text end here with an error that quotes the count.
  if (statements != 1) {
    LOG_ERROR("Server says there were %d SQL statements; we only support 1.", statements);
    add_error(ERR_SYNTAX_ERROR, "Must prepare exactly one SQL statement; got %d", statements);
    return SQL_ERROR;
  }
  const Json::Value *info = first_row_element(doc, kInfoElement);
  int cmd_type = 0, param_count = 0;
  // The order of the tests matters: a member may be looked up only in an object, and asString is
  // called only on what is known to be a string. The numbers go to locals first, so a half-valid
  // answer changes no member.
  if (info == nullptr || !info->isObject() || !(*info)["preparedId"].isString() ||
      (*info)["preparedId"].asString().empty() || !json_to_int((*info)["commandType"], cmd_type) ||
      !json_to_int((*info)["positionalParameterCount"], param_count) || param_count < 0) {
    LOG_ERROR("Prepare answer lacks the prepared statement's id, command type or parameter count");
    add_error(ERR_COMM_LINK_FAILURE, "Server response to the prepare request was malformed");
    return SQL_ERROR;
  }
  const std::string id = (*info)["preparedId"].asString();
  prepared_stmt_path = std::string(kPreparedResource) + "/" + id;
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

// Reads parameter `number`, counted from 1, of the set set_index, counted from 0. SQL_NEED_DATA is
// an answer rather than a failure here: cvt_params_to_json turns it into a diagnostic, while
// collect_parameter_values hands it on to its caller.
SQLRETURN Statement::load_parameter_value(int number, Json::Value &value, SQLULEN set_index) {
  SPDescriptorRecord apd_rec = app_param_desc->get_record(static_cast<SQLSMALLINT>(number), false);
  if (!apd_rec) return SQL_NEED_DATA;  // no binding: only the application can supply it
  SPDescriptorRecord ipd_rec = impl_param_desc->get_record(static_cast<SQLSMALLINT>(number), false);
  const SQLULEN row_size = app_param_desc->get_bind_type();
  const SQLLEN *offset_ptr = app_param_desc->get_bind_offset_ptr();
  const SQLLEN offset = offset_ptr != nullptr ? *offset_ptr : 0;
  // With column-wise arrays and no bind offset the bound addresses are already right, and
  // set_index alone picks the element, so the record needs no copy.
  if (row_size == 0 && offset == 0) {
    return read_descrec_value(*apd_rec, ipd_rec.get(), value, set_index, number);
  }
  // Row-wise arrays step by the row structure's size, and the bind offset moves every address
  // of the record; the conversion then reads element 0 (row-wise) or element set_index.
  const SQLLEN shift = offset + static_cast<SQLLEN>(row_size * (row_size > 0 ? set_index : 0));
  // With a row size of 24, an offset of 100 and set_index 2 the shift is 100 + 48 = 148 bytes. A
  // null pointer must stay null, or an absent buffer or length would look like a real address.
  auto moved = [shift](auto *p) {
    using P = decltype(p);
    return p == nullptr ? p : reinterpret_cast<P>(reinterpret_cast<char *>(p) + shift);
  };
  // The shift goes into a copy because the bound record serves every set: changing it in place
  // would add the shifts of successive sets together.
  DescriptorRecord rec(*apd_rec);
  rec.data_ptr = moved(static_cast<char *>(rec.data_ptr));
  rec.indicator_ptr = moved(rec.indicator_ptr);
  rec.octet_length_ptr = moved(rec.octet_length_ptr);
  // Row-wise, the shift already contains set_index rows, so passing set_index again would step
  // twice. Column-wise, the shift is the offset alone and the index still has to be applied.
  return read_descrec_value(rec, ipd_rec.get(), value, row_size > 0 ? 0 : set_index, number);
}

// Adds one set's values to body in parameter order, stopping at the first that fails; body gets
// its member only when all were converted. A warning on any value makes the whole set a warning.
SQLRETURN Statement::cvt_params_to_json(Json::Value &body, SQLULEN set_index) {
  Json::Value values(Json::arrayValue);
  SQLRETURN result = SQL_SUCCESS;
  for (int i = 1; i <= num_parameters; ++i) {
    Json::Value v;
    SQLRETURN rc = load_parameter_value(i, v, set_index);
    if (rc == SQL_NEED_DATA) {
      // The count covers it but nothing was bound: sending a guess would insert wrong data.
      LOG_ERROR("Parameter %d has no binding", i);
      add_error(ERR_COUNT_FIELD_INCORRECT, "Parameter %d is not bound", i);
      return SQL_ERROR;
    }
    if (!is_ok(rc)) return rc;
    if (rc == SQL_SUCCESS_WITH_INFO) result = SQL_SUCCESS_WITH_INFO;
    values.append(std::move(v));
  }
  body["positionalParameters"] = std::move(values);
  return result;
}

// Runs the prepared statement with the bound values. When bindings are too few it sends nothing
// and returns SQL_NEED_DATA; the values are then gathered by collect_parameter_values and sent by
// execute_sql_finish.
SQLRETURN Statement::execute_sql() {
  clear_cancel();
  SQLRETURN result = SQL_SUCCESS;
  // A cursor that could not be released only makes the result a warning.
  if (state == SS_EXECUTED && goto_state(SS_PREPARED) == SQL_SUCCESS_WITH_INFO) {
    result = SQL_SUCCESS_WITH_INFO;
  }
  implicitly_executed = false;
  // This also catches a goto_state above that did not bring the statement back to SS_PREPARED.
  if (state != SS_PREPARED || prepared_stmt_path.empty()) {
    LOG_ERROR("execute_sql():  statement is not prepared (state %d)", static_cast<int>(state));
    add_error(ERR_FUNCTION_SEQUENCE, "Statement is not prepared");
    return SQL_ERROR;
  }

  const SQLSMALLINT bindings = app_param_desc->get_entry_count();
  // Only the count is compared here: 3 parameters with 2 bindings ask for data. A gap below a
  // sufficient count is found later by cvt_params_to_json, as an error.
  if (bindings < num_parameters) {
    LOG("This statement has %d parameters, but only %d bindings.  Returning SQL_NEED_DATA.",
        num_parameters, static_cast<int>(bindings));
    // Starts the gathering afresh, so values left from an earlier execution cannot mix with the
    // new ones.
    parameters.reset(num_parameters, clamp_to_int(app_param_desc->get_array_size()));
    put_data_calls = 0;
    return SQL_NEED_DATA;
  }

  // Without parameters the count stays 0 and the body is an empty JSON object.
  SQLULEN sets = 0;
  Json::Value body(Json::objectValue);
  if (num_parameters > 0) {
    sets = app_param_desc->get_array_size();
    TRACE("Parameter-set size is %lu", static_cast<unsigned long>(sets));
    // A single set puts its values directly into the body; an array of sets becomes a list of
    // objects, each with its own positionalParameters.
    if (sets == 1) {
      SQLRETURN rc = cvt_params_to_json(body, 0);
      if (!is_ok(rc)) return rc;
      if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    } else {
      Json::Value list(Json::arrayValue);
      for (SQLULEN k = 0; k < sets; ++k) {
        Json::Value set(Json::objectValue);
        SQLRETURN rc = cvt_params_to_json(set, k);
        if (!is_ok(rc)) return rc;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
        list.append(std::move(set));
      }
      body["parameterSets"] = std::move(list);
    }
    Json::Value options(Json::objectValue);
    options["ReturnStatusMap"] = "true";
    body["options"] = std::move(options);
  }
  SQLRETURN rc = post_execution(body, sets);
  if (!is_ok(rc)) return rc;
  return rc == SQL_SUCCESS_WITH_INFO ? rc : result;
}

// Common last step of execute_sql, execute_sql_finish and execute_for_describe: posts the body,
// records the new cursor and, where needed, asks how each parameter set fared.
SQLRETURN Statement::post_execution(const Json::Value &body, SQLULEN paramset_size) {
  HTTPRequestResponse exchange;
  init_exchange(exchange);
  exchange.request_body = to_compact_json(body);
  const std::string execute_path = prepared_stmt_path + "/cursors";
  SQLRETURN rc = invoke(execute_path, HTTP_POST, exchange, 1);
  Json::Value doc;
  rc = check_response(rc, exchange, doc, "Couldn't execute SQL:  %s");
  if (!is_ok(rc)) return rc;

  const Json::Value *id_value = first_row_element(doc, kInfoElement);
  if (id_value == nullptr || !id_value->isString() || id_value->asString().empty()) {
    LOG_ERROR("Execute answer lacks the cursor id");
    add_error(ERR_COMM_LINK_FAILURE, "Server response to the execute request was malformed");
    return SQL_ERROR;
  }
  const std::string id = id_value->asString();
  // The cursor exists on the service from here on. State and path are recorded before the status
  // request, so they hold even if that request fails and this method returns an error.
  state = SS_EXECUTED;
  TRACE("Cursor's ID is \"%s\"", id.c_str());
  invocation_path = execute_path + "/" + id;
  TRACE("Cursor path is %s", invocation_path.c_str());
  cursor_name = id;
  LOG("Cursor name is %s", cursor_name.c_str());
  exchange.clear(true);

  SQLRETURN status_rc = SQL_SUCCESS;
  if (num_parameters > 0) {
    store_sqlulen(impl_param_desc->get_rows_processed_ptr(), paramset_size);
    // With an array of sets the service runs the others when one fails; asking for the status
    // even without a status array is what lets the failure reach the application at all.
    if ((impl_param_desc->get_array_status_ptr() != nullptr || paramset_size > 1) &&
        command_type != 0) {
      // Command type 0 never gets here, and neither does a single set without a status array,
      // which saves the extra request.
      status_rc = request_parameter_status(exchange, id, paramset_size);
      if (!is_ok(status_rc)) return status_rc;
    }
  }
  LOG("Successfully received details from server command invocation.");
  return status_rc;
}

// The answer's object has one member per failed set, named by its index from 0. With 3 sets and a
// member "1", the statuses become success, error, success, and one record is added for row 2.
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
  // Without a status array the loop does not run, but the diagnostic records below are still made.
  for (SQLULEN k = 0; statuses != nullptr && k < paramset_size; ++k) {
    statuses[k] =
        failed_sets.count(static_cast<long>(k)) != 0 ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS;
  }
  // A set that failed is also said in a record, with the service's reason, so that an
  // application reading diagnostics rather than the status array learns which and why.
  std::map<long, std::string> reasons;  // in set order, not the members' text order
  for (const std::string &name : failed->getMemberNames()) {
    const long set = decimal_prefix(name);
    // An index outside the sets that were sent gets no record, since it would point the
    // application to a row it does not have.
    if (set < 0 || static_cast<SQLULEN>(set) >= paramset_size) continue;
    const Json::Value &reason = (*failed)[name];
    reasons[set] = reason.isString() ? reason.asString() : std::string("no reason given");
  }
  for (const auto &entry : reasons) {
    add_error(ERR_ERROR_IN_ROW, "Parameter set %ld failed:  %s", entry.first, entry.second.c_str());
    // Set indexes count from 0 and diagnostic rows from 1, so set 0 is reported as row 1.
    set_last_error_row(entry.first + 1);
  }
  // Failed sets make the execution a warning, not an error, even when all of them failed; the
  // records and statuses tell which.
  return reasons.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// Loads bound parameters set by set until one has no binding or all are done. The position lives
// in `parameters`, not in this method, so a later call resumes where the last one stopped.
SQLRETURN Statement::collect_parameter_values() {
  LOG("collect_parameter_values():  Collecting parameters for row %d of %d, parameter %d of %d",
      parameters.get_paramset_index(), parameters.get_paramset_size(),
      parameters.get_parameter_index(), parameters.get_num_parameters());
  if (is_canceled()) return SQL_ERROR;
  SQLRETURN result = SQL_SUCCESS;
  for (;;) {
    if (parameters.get_parameter_index() >= parameters.get_num_parameters()) return result;
    LOG("paramset_index: %d, paramset_size: %d: ", parameters.get_paramset_index(),
        parameters.get_paramset_size());
    if (parameters.get_paramset_index() > parameters.get_paramset_size() - 1) return result;
    Json::Value v;
    // A parameter without a binding answers SQL_NEED_DATA: the application supplies it next.
    SQLRETURN rc = load_parameter_value(parameters.get_parameter_index() + 1, v,
                                        static_cast<SQLULEN>(parameters.get_paramset_index()));
    // SQL_NEED_DATA leaves here too, before add_param_value, so the position still names the
    // parameter whose value is wanted.
    if (!is_ok(rc)) return rc;
    if (result == SQL_SUCCESS) result = rc;
    // This call is what moves the loop forward; the loop itself changes no index.
    parameters.add_param_value(std::move(v));
  }
}

SQLRETURN Statement::execute_sql_finish() {
  LOG("execute_sql_finish():  Parameters collected; running SQL on server");
  if (state != SS_PREPARED || prepared_stmt_path.empty()) {
    add_error(ERR_FUNCTION_SEQUENCE, "Statement is not prepared");
    return SQL_ERROR;
  }
  Json::Value body(Json::objectValue);
  const int sets = parameters.get_paramset_size();
  // The gathered sets have the same shape as those built by execute_sql, so a lone set is
  // unwrapped and several are sent as they stand.
  if (sets == 1 && parameters.get_paramsets().size() >= 1) {
    body["positionalParameters"] = parameters.get_paramsets()[0]["positionalParameters"];
  } else if (sets > 1) {
    body["parameterSets"] = parameters.get_paramsets();
  }
  return post_execution(body, static_cast<SQLULEN>(sets < 0 ? 0 : sets));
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

// Makes the result columns known before the application executes. A prepared statement is run if
// it may be, an executed one without a schema only fetches, and in other states nothing happens.
SQLRETURN Statement::execute_for_describe() {
  if (state == SS_PREPARED) {
    if (app_param_desc->get_entry_count() < num_parameters) {
      // Applications describe a prepared query before binding its parameters (DBI does).
      // A query has no effects, so it is run once with every parameter NULL just to learn its
      // columns; the cursor is dropped by the real execution. Anything else is not run.
      if (command_type != 0 || !is_plain_query(sql_text)) return SQL_SUCCESS;
      clear_cancel();
      Json::Value nulls(Json::arrayValue);
      for (int i = 0; i < num_parameters; ++i) nulls.append(Json::Value());
      Json::Value body(Json::objectValue);
      body["positionalParameters"] = std::move(nulls);
      // The set count is 0 because no real set is sent, so the application's processed-rows
      // counter, if it gave one, does not report this trial run as work done.
      SQLRETURN rc = post_execution(body, 0);
      if (!is_ok(rc)) return rc;
      SQLRETURN frc = fetch_rowset(0, -1);
      // A failed fetch decides the result first, then a fetch warning, then whatever the execution
      // returned.
      return is_ok(frc) && frc == SQL_SUCCESS_WITH_INFO ? frc : (is_ok(frc) ? rc : frc);
    }
    SQLRETURN rc = execute_sql();
    if (!is_ok(rc)) return rc;
    // Must follow execute_sql, which clears this flag on its way.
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
