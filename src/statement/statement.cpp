// The statement object: construction, destruction and the accessors of the current page.
#include "statement/statement.h"

#include "connection/connection.h"
#include "descriptor/descriptor.h"
#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

namespace {

// Deep enough for every document the service sends (rows of nested values), shallow enough that
// a hostile body cannot exhaust the stack of the parser.
constexpr int kJsonNestingLimit = 256;

std::unique_ptr<Json::CharReader> make_reader() {
  Json::CharReaderBuilder builder;
  // jsoncpp throws when nesting passes this limit instead of returning failure, so code that
  // parses with this reader must expect an exception.
  builder["stackLimit"] = kJsonNestingLimit;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

// ---- Statement ----

Statement::Statement(const SPConnection &connection, const SPDescriptor &ard,
                     const SPDescriptor &apd, const SPDescriptor &ird, const SPDescriptor &ipd)
    : conn(connection),
      app_row_desc(ard),
      app_param_desc(apd),
      impl_row_desc(ird),
      impl_param_desc(ipd),
      reader(make_reader()) {
  ZASSERT(connection != nullptr);
  ZASSERT(ard != nullptr && apd != nullptr && ird != nullptr && ipd != nullptr);
  metadata_id = connection->get_metadata_id();
}

Statement::~Statement() {
  try {
    // Runs while the members still exist, the connection among them. Failure is only logged: a
    // destructor has no return code, and an exception leaving it would end the process.
    SQLRETURN rc = goto_state(SS_ALLOCATED);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      LOG_WARN("Couldn't release statement's server state.");
    }
  } catch (...) {
    LOG_WARN("Couldn't release statement's server state.");
  }
}

// Forgets the pages, counts and positions of a result. result_set_schema is not touched, and
// fetch_rowset asks for a schema only while that is null, so code that starts a different result
// has to clear it separately.
void Statement::reset_rowset_state() {
  rowset = Json::Value();
  page.clear();
  page_rows = 0;
  page_sizing.reset();
  result_columns.invalidate();
  // fetch_rowset recognises a result's first page by this -1 together with the null rowset, and
  // only then fixes the cursor type.
  rowset_start = -1;
  row_index_in_rowset = -1;
  total_rows = -1;
  rows_fetched = 0;
  block_first_row = -1;
  block_rows = 0;
  setpos_index = 0;
  block_pages.clear();
  keep_block_pages = false;
  page_cache.clear();
  scroll_place = CursorPlace();
  scroll_rows = 0;
  scroll_asked = 0;
  pin_first = pin_end = 0;
  rows_seen_end = 0;
  reset_get_data_state();
}

// Numbers rows from 1 and returns 0 when there is no current row. scroll_place.first already
// counts from 1, while block_first_row and rowset_start count from 0 and need the extra 1: first
// 11 or block_first_row 10, with setpos_index 2, both give row 13.
SQLULEN Statement::current_row_number() const {
  if (state != SS_EXECUTED) return 0;
  if (scrolling) {
    if (scroll_place.kind != CursorPlace::kOnRowset || setpos_index >= scroll_rows) return 0;
    return static_cast<SQLULEN>(scroll_place.first) + static_cast<SQLULEN>(setpos_index);
  }
  if (block_first_row >= 0) {
    if (setpos_index >= block_rows) return 0;
    return static_cast<SQLULEN>(block_first_row) + static_cast<SQLULEN>(setpos_index) + 1;
  }
  const int index = row_index_in_rowset;
  if (rowset_start < 0 || index < 0 || index >= rowset_size()) return 0;
  return static_cast<SQLULEN>(rowset_start) + static_cast<SQLULEN>(index) + 1;
}

// A single-row forward fetch, with no block, counts as a rowset of 1, which lets SQLSetPos accept
// row 1 there.
int Statement::rowset_row_count() const {
  if (state != SS_EXECUTED) return 0;
  if (scrolling) return scroll_place.kind == CursorPlace::kOnRowset ? scroll_rows : 0;
  if (block_first_row >= 0) return block_rows;
  if (row_index_in_rowset < 0 || row_index_in_rowset >= rowset_size()) return 0;
  return 1;
}

bool Statement::rowset_row(int index, RowView &row) {
  if (scrolling) {
    if (index < 0 || index >= rowset_row_count()) return false;
    return held_row(static_cast<int>(scroll_place.first - 1) + index, &row);
  }
  // Forward-only (tested first: SQLGetData asks once per value).
  if (state != SS_EXECUTED || index < 0) return false;
  if (block_first_row < 0) {
    // No block fetched: the current row of the page.
    if (index != 0 || row_index_in_rowset < 0 || row_index_in_rowset >= page_rows) return false;
    row = page.row(static_cast<std::size_t>(row_index_in_rowset));
    return true;
  }
  if (index >= block_rows) return false;
  const int wanted = block_first_row + index;
  if (rowset_start >= 0 && wanted >= rowset_start && wanted < rowset_start + page_rows) {
    row = page.row(static_cast<std::size_t>(wanted - rowset_start));
    return true;
  }
  // A block may span pages, and fetch_rowset moves the ones it leaves here while keep_block_pages
  // is set. For a block from row 95 and a current page from row 100, index 2 is row 97, found
  // here, and index 7 is row 102, found in the page above.
  for (const BlockPage &held : block_pages) {
    if (wanted >= held.start && wanted < held.start + static_cast<int>(held.page.row_count())) {
      row = held.page.row(static_cast<std::size_t>(wanted - held.start));
      return true;
    }
  }
  return false;
}

// Rows count from 0 here. A null out only asks whether the row is held, as hold_rows does.
bool Statement::held_row(int row, RowView *out) {
  if (rowset_start >= 0 && row >= rowset_start && row < rowset_start + page_rows) {
    if (out != nullptr) *out = page.row(static_cast<std::size_t>(row - rowset_start));
    return true;
  }
  std::size_t index = 0;
  const ResultPage *held = page_cache.find(row, &index);
  if (held == nullptr) return false;
  if (out != nullptr) *out = held->row(index);
  return true;
}

int Statement::schema_num_columns() const {
  if (!result_set_schema.isObject()) return 0;
  const Json::Value &columns = result_set_schema["columns"];
  return columns.isArray() ? static_cast<int>(columns.size()) : 0;
}

// Records the number of the running request rather than a plain flag: is_canceled compares the
// two, so a mark left for request 7 does not stop request 8. Zero means nothing is running.
void Statement::cancel() {
  const unsigned long running = running_request.load();
  if (running != 0) canceled_request.store(running);
  const unsigned long call = running_call.load(std::memory_order_acquire);
  if (call != 0) canceled_call.store(call, std::memory_order_release);
  if (awaiting_data.load()) data_canceled.store(true);
  // A page read ahead ends at once; the fetch that needs it asks for it again.
  if (reading_ahead.load()) {
    if (SPConnection connection = get_connection()) connection->page_reader().abort(this);
  }
}

bool Statement::is_canceled() const {
  const unsigned long running = running_request.load();
  return (running != 0 && canceled_request.load() == running) || call_canceled();
}

// True makes libcurl abort the transfer. A null context means there is no statement to ask, and
// the transfer goes on.
bool Statement::progress_callback(HTTPRequestResponse &exchange) {
  auto *stmt = static_cast<const Statement *>(exchange.progress_context);
  if (stmt != nullptr && stmt->is_canceled()) {
    LOG("Statement was canceled, causing libcurl to abort operation.");
    return true;
  }
  return false;
}

}  // namespace zodbc
