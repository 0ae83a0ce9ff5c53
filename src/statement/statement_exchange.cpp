// How the statement talks to the service: one request through its connection, and the checks
// every answer passes before any member of it is read.
#include <algorithm>
#include <limits>

#include "connection/connection.h"
#include "driver/log.h"
#include "statement/result_page.h"
#include "statement/statement.h"

namespace zodbc {

// Carries one request from the statement to the service and turns the answer into a parsed
// document or an error. init_exchange gives the exchange its timeout and progress callback, and
// invoke sends it through the connection unless the call was canceled. check_response then judges
// the transport result, the HTTP status, the body through parse_body, and last the error a 207
// answer reports. Each step relies on the one before it, so the document is fit to use only after
// SQL_SUCCESS.
SQLRETURN Statement::invoke(const std::string &resource, HTTPMethod method,
                            HTTPRequestResponse &exchange, int max_attempts) {
  SPConnection connection = get_connection();
  if (!connection) {
    add_error(ERR_CONNECTION_NOT_OPEN);
    return SQL_ERROR;
  }
  if (call_canceled()) {
    // SQLCancel came while this call was between two requests (or before its first).
    LOG("Statement was canceled during this call; the request is not sent.");
    add_error(ERR_OPERATION_CANCELED);
    return SQL_ERROR;
  }
  // Only the thread holding the statement makes requests, so the serial needs no atomic step.
  struct Running {
    std::atomic<unsigned long> &serial;
    // Runs on every way out, exceptions included, so a serial never stays behind once its request
    // is over; 0 means that none is running.
    ~Running() { serial.store(0); }
  } running{running_request};
  running_request.store(++last_request);
  return connection->invoke_service(resource, method, exchange, this, max_attempts);
}

void Statement::init_exchange(HTTPRequestResponse &exchange) {
  // Capped rather than cut to 32 bits: a plain cast would turn 4294967296 into 0, while this gives
  // 4294967295.
  exchange.timeout =
      static_cast<uint32_t>(std::min<SQLULEN>(query_timeout, std::numeric_limits<uint32_t>::max()));
  exchange.kind = ExchangeKind::kStatement;
  exchange.progress_callback = &Statement::progress_callback;
  exchange.progress_context = this;
}

// With into set, the body is parsed as a page of rows and its text is moved out of the exchange;
// otherwise the reader leaves the text intact. On failure an error is recorded, and doc and the
// page are emptied so that no half-read content remains.
bool Statement::parse_body(HTTPRequestResponse &exchange, Json::Value &doc, ResultPage *into) {
  const bool tracing = Logger::singleton().would_log(LL_TRACE);
  std::string details;
  bool ok = false;
  try {
    if (into != nullptr) {
      if (tracing) {
        // The page parse decodes the text in place: show the document before it does.
        Json::Value shown;
        const char *begin = exchange.response_data.data();
        if (reader->parse(begin, begin + exchange.response_data.size(), &shown, nullptr))
          TRACE("Parsed JSON data:\n%s", shown.toStyledString().c_str());
      }
      ok = into->parse(std::move(exchange.response_data), doc, &details, &page);
      // A moved-from string has an unspecified value, so it is cleared to a known empty state.
      exchange.response_data.clear();
    } else {
      const char *begin = exchange.response_data.data();
      ok = reader->parse(begin, begin + exchange.response_data.size(), &doc, &details);
    }
  } catch (const std::exception &e) {
    details = e.what();
    ok = false;
  }
  // Tested before the general failure, so that a page with the wrong shape is not reported as bad
  // JSON.
  if (!ok && into != nullptr && !into->shape_problem().empty()) {
    LOG_ERROR("Malformed page of rows: %s", into->shape_problem().c_str());
    add_error(ERR_COMM_LINK_FAILURE, "Server response to the page request was malformed: %s",
              into->shape_problem().c_str());
    doc = Json::Value();
    into->clear();
    return false;
  }
  if (!ok) {
    LOG_ERROR("Couldn't parse response JSON.  Details:\n%s", details.c_str());
    add_error(ERR_COMM_LINK_FAILURE, "Server response wasn't properly formatted JSON");
    doc = Json::Value();
    if (into != nullptr) into->clear();
    return false;
  }
  if (into == nullptr && tracing) TRACE("Parsed JSON data:\n%s", doc.toStyledString().c_str());
  return true;
}

SQLRETURN Statement::check_response(SQLRETURN transport_rc, HTTPRequestResponse &exchange,
                                    Json::Value &doc, const char *what207, ResultPage *into) {
  // A failed transport leaves no answer to judge, so its code goes back unchanged and no record is
  // added here.
  if (transport_rc != SQL_SUCCESS && transport_rc != SQL_SUCCESS_WITH_INFO) return transport_rc;
  const long status = static_cast<long>(exchange.status_code);
  if (status != 200 && status != 207) {
    LOG_ERROR("Expected a \"200 OK\" or \"207 Multi-Status\" response, got %ld instead.", status);
    add_error(ERR_COMM_LINK_FAILURE,
              "Server response status wasn't \"200 OK\" or \"207 Multi-Status\"; got %ld", status);
    return SQL_ERROR;
  }
  if (!parse_body(exchange, doc, into)) return SQL_ERROR;
  if (status == 207) {
    std::string message;
    // The isObject test comes first because looking up a name in an array or a plain value is an
    // error in jsoncpp. A message that is not a string is written out as JSON, and a missing or
    // null one stays empty.
    if (doc.isObject() && doc["exceptionMessage"].isString()) {
      message = doc["exceptionMessage"].asString();
    } else if (doc.isObject() && !doc["exceptionMessage"].isNull()) {
      message = Json::FastWriter().write(doc["exceptionMessage"]);
    }
    LOG_ERROR(what207, message.c_str());
    // what207 serves as a format and must hold exactly one %s. The record has to be added before
    // set_last_error_sqlstate, which changes the latest one.
    add_error(ERR_SYNTAX_ERROR, what207, message.c_str());
    // The service may name the error's class; without a usable one the record stays 42000.
    if (doc.isObject() && doc["sqlState"].isString()) {
      const std::string sqlstate = doc["sqlState"].asString();
      if (set_last_error_sqlstate(sqlstate))
        TRACE("The service gives the error SQLSTATE %s", sqlstate.c_str());
      else
        LOG_WARN("Ignoring the service's SQLSTATE \"%s\": not five of [0-9A-Z], or no error's",
                 sqlstate.c_str());
    }
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

}  // namespace zodbc
