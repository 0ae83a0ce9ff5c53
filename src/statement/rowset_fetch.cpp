// The page request: one batch of result rows (and, with the first page, the result schema)
// becomes the statement's current page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "connection/connection.h"
#include "driver/log.h"
#include "statement/response_shape.h"
#include "statement/statement.h"

namespace zodbc {

namespace {

constexpr unsigned kMaxPageWaitSeconds = 1170;
constexpr int kPageAttempts = 5;

}  // namespace

unsigned Statement::page_wait_ms() const {
  unsigned wait = kMaxPageWaitSeconds;
  if (query_timeout != 0 && query_timeout < kMaxPageWaitSeconds) {
    wait = static_cast<unsigned>(query_timeout);
  }
  return wait * 1000;
}

std::string Statement::page_resource(int start, int batch, bool want_schema) const {
  char query[500];
  std::snprintf(query, sizeof query, "?start=%d&size=%d&wait=%u&schema=%s", start, batch,
                page_wait_ms(), want_schema ? "true" : "false");
  return invocation_path + query;
}

SQLRETURN Statement::fetch_rowset_until_rows(int start) {
  for (;;) {
    const auto asked = std::chrono::steady_clock::now();
    const SQLRETURN r = fetch_rowset(start, -1);
    if ((r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) || rowset_size() != 0 ||
        total_rows != -1 || query_timeout > 0)
      return r;
    LOG("No rows at result row %d within the page's wait; asking again", start + 1);
    const auto pause = std::chrono::milliseconds(250) - (std::chrono::steady_clock::now() - asked);
    if (pause > std::chrono::milliseconds(0)) std::this_thread::sleep_for(pause);
  }
}

int Statement::next_page_rows() const {
  SPConnection connection = get_connection();
  return page_sizing.next_page_rows(connection ? connection->get_dsn_batch_size() : 0);
}

SQLRETURN Statement::fetch_rowset(int start, int /*size*/) {
  if (state != SS_EXECUTED || invocation_path.empty()) {
    LOG_WARN("fetch_rowset:  Not in SS_EXECUTED state!  State = %d", static_cast<int>(state));
    add_error(ERR_INVALID_CURSOR_STATE, "No open cursor to fetch rows from");
    return SQL_ERROR;
  }
  const bool want_schema = result_set_schema.isNull();

  int configured = 0;
  if (SPConnection connection = get_connection()) {
    configured = connection->get_dsn_batch_size();
    conversion_options.use_utf8 = connection->get_use_utf8();
    if (rowset_start == -1 && rowset.isNull()) {
      // The first page of a result: the cursor type in effect now is the result's.
      scrolling = cursor_type == SQL_CURSOR_STATIC;
      page_cache.set_budget(static_cast<std::size_t>(connection->get_scroll_cache_mb()) << 20);
    }
  }
  const int batch = page_sizing.next_page_rows(configured);
  TRACE("Batch size = %d", batch);

  const std::string resource = page_resource(start, batch, want_schema);
  HTTPRequestResponse exchange;
  SQLRETURN rc = SQL_SUCCESS;
  // The page read ahead when it is this one (its answer is checked below as any other's);
  // otherwise the request, with its retries.
  if (!take_read_ahead(resource, exchange, rc)) {
    init_exchange(exchange);
    exchange.service_wait = page_wait_ms() / 1000;
    if (SPConnection connection = get_connection())
      exchange.response_limit = page_response_limit(batch, connection->get_page_limit_mb());
    rc = invoke(resource, HTTP_GET, exchange, kPageAttempts);
  }
  Json::Value doc;
  ResultPage next_page;
  next_page.expect(page_expectation(result_set_schema, start, batch));
  rc = check_response(rc, exchange, doc, "Couldn't fetch rowset:  %s", &next_page);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;

  const Json::Value *data = response_data(doc);
  const std::string problem = page_shape_problem(data, want_schema, next_page, start, batch);
  if (!problem.empty()) {
    LOG_ERROR("Malformed page of rows: %s", problem.c_str());
    add_error(ERR_COMM_LINK_FAILURE, "Server response to the page request was malformed: %s",
              problem.c_str());
    return SQL_ERROR;  // the previous page and position stay
  }
  // Move, not copy: a page can be large. A static cursor keeps the page it leaves.
  rowset.swap(doc["data"]);
  if (scrolling && page_rows > 0) page_cache.keep(rowset_start, page, pin_first, pin_end);
  if (keep_block_pages && page_rows > 0) block_pages.push_back({rowset_start, std::move(page)});
  page.swap(next_page);
  page_rows = rowset.isObject() ? static_cast<int>(page.row_count()) : 0;
  next_page.clear();  // the previous page goes now, not when this function returns
  if (!rowset["schema"].isNull()) {
    result_set_schema.swap(rowset["schema"]);
    result_columns.invalidate();
    rowset.removeMember("schema");
    describe_result_into_ird();
  }
  // A static cursor keeps a count once known: a page asked for again may come from a service
  // that produces the rows anew and does not know the count yet.
  const int page_total = rowset["totalRows"].asInt();
  if (!(scrolling && page_total < 0 && total_rows >= 0)) total_rows = page_total;
  // A static cursor reads ahead only while it reads on past every row it has seen.
  const bool reading_on = !scrolling || start == rows_seen_end;
  rowset_start = start;
  rows_seen_end = std::max(rows_seen_end, start + page_rows);
  page_sizing.page_received(batch, page.row_count(), page.text_size());
  row_index_in_rowset = -1;
  reset_get_data_state();
  LOG("Successfully retrieved a rowset from the server.  Currently, total_rows = %d", total_rows);
  if (reading_on) read_ahead_next_page();
  return SQL_SUCCESS;
}

}  // namespace zodbc
