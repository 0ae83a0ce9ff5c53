// The statement's side of reading ahead: the read of the page after the current one starts
// when a page arrives, the page request takes its answer, and closing, cancelling or a new
// result stops it (connection/page_read_ahead.h does the reading).

#include <algorithm>
#include <cstdint>

#include "connection/connection.h"
#include "driver/log.h"
#include "statement/statement.h"

namespace zodbc {

void Statement::read_ahead_next_page() {
  SPConnection connection = get_connection();
  if (!connection || !connection->get_read_ahead() || page_rows == 0 || !has_schema()) return;
  const int next = rowset_start + page_rows;
  // The last page is known: nothing follows it.
  if (total_rows >= 0 && next >= total_rows) return;
  const int batch = page_sizing.next_page_rows(connection->get_dsn_batch_size());
  PageReadAhead::Read read;
  read.owner = this;
  connection->describe_read_ahead(page_resource(next, batch, false), read);
  read.timeout = static_cast<uint32_t>(std::min<SQLULEN>(query_timeout, UINT32_MAX));
  read.service_wait = page_wait_ms() / 1000;
  read.response_limit = page_response_limit(batch, connection->get_page_limit_mb());
  const bool started = connection->page_reader().start(std::move(read));
  reading_ahead.store(started);
  if (started) TRACE("Reading ahead the page at row %d (%d rows)", next, batch);
}

bool Statement::take_read_ahead(const std::string &resource, HTTPRequestResponse &exchange,
                                SQLRETURN &rc) {
  if (!reading_ahead.load()) return false;
  SPConnection connection = get_connection();
  if (!connection) {
    reading_ahead.store(false);
    return false;
  }
  PageReadAhead::Answer answer;
  // The wait counts as this statement's request: SQLCancel meanwhile ends it with HY008.
  const unsigned long serial = ++last_request;
  running_request.store(serial);
  const bool got =
      connection->page_reader().take(this, connection->get_kyvo_base_url() + resource, answer);
  // Cleared only now: a cancel during the wait must still find the read to abort.
  reading_ahead.store(false);
  const bool canceled = canceled_request.load() == serial || call_canceled();
  running_request.store(0);
  if (canceled) {
    LOG("Statement was canceled while its page was read ahead.");
    add_error(ERR_OPERATION_CANCELED);
    rc = SQL_ERROR;
    return true;
  }
  if (!got) return false;
  exchange = std::move(answer.exchange);
  exchange.progress_callback = nullptr;
  exchange.progress_context = nullptr;
  rc = answer.rc;
  return true;
}

void Statement::stop_read_ahead() {
  if (!reading_ahead.exchange(false)) return;
  if (SPConnection connection = get_connection()) connection->page_reader().stop(this);
}

}  // namespace zodbc
