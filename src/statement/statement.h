#pragma once
// The ODBC statement handle object: its four descriptors, attributes, the prepared statement and
// cursor it holds on the service, the parameter values gathered during data-at-execution and the
// current page of result rows.
//
// Every member runs under its connection's call lock except cancel() and is_canceled(), which
// SQLCancel may call from another thread while a request of this statement is running.

#include <json/json.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "connection/http_transport.h"
#include "convert/column_conversion.h"
#include "descriptor/descriptor_record.h"
#include "diag/errors.h"
#include "driver/call_scope.h"
#include "driver/handles.h"
#include "statement/get_data_targets.h"
#include "statement/page_cache.h"
#include "statement/page_sizing.h"
#include "statement/parameter_sets.h"
#include "statement/result_columns.h"
#include "statement/result_page.h"
#include "statement/scroll_position.h"

namespace zodbc {

// The values are written into log lines; 2 is never used.
enum StatementState : int { SS_ALLOCATED = 0, SS_PREPARED = 1, SS_EXECUTED = 3 };

// The bound columns' conversions as a fetch resolved them, with everything they were resolved
// from, so that the next fetch resolves them again only when one of those changed
// (bound_rows.cpp).
struct BoundColumnPlan {
  struct Source {
    SQLUSMALLINT column = 0;
    ZSQLType column_type = ZSQL_OTHER;
    SQLSMALLINT concise_type = 0;
    SQLPOINTER data_ptr = nullptr;
    SQLLEN octet_length = 0;
    SQLLEN *indicator_ptr = nullptr;
    SQLLEN *octet_length_ptr = nullptr;
    bool operator==(const Source &o) const {
      return column == o.column && column_type == o.column_type && concise_type == o.concise_type &&
             data_ptr == o.data_ptr && octet_length == o.octet_length &&
             indicator_ptr == o.indicator_ptr && octet_length_ptr == o.octet_length_ptr;
    }
  };
  bool valid = false;
  SQLLEN bind_offset = 0;
  SQLULEN row_size = 0;
  bool log = false;
  bool trace = false;
  std::vector<Source> sources;
  std::vector<ColumnTarget> targets;
  // Work areas of a block's conversion, kept so that fetching a block allocates nothing.
  std::vector<RowView> rows;
  std::vector<SQLRETURN> outcomes;
  std::vector<unsigned char> pending;
};

class Statement : public ODBCErrorContext {
 public:
  static constexpr SQLULEN kDefaultMaxValueLength = 10485760;  // 10 MiB
  static constexpr const char *kPreparedResource = "zdbc/prepared";

  // All five must be non-null.
  Statement(const SPConnection &conn, const SPDescriptor &app_row_desc,
            const SPDescriptor &app_param_desc, const SPDescriptor &impl_row_desc,
            const SPDescriptor &impl_param_desc);
  // Gives the cursor and the prepared statement back to the service; never fails.
  ~Statement() override;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // ---- plain accessors ----
  StatementState get_state() const { return state; }
  // Null once the connection is gone.
  SPConnection get_connection() const { return conn.lock(); }
  const SPDescriptor &get_app_row_desc() const { return app_row_desc; }
  const SPDescriptor &get_app_param_desc() const { return app_param_desc; }
  const SPDescriptor &get_impl_row_desc() const { return impl_row_desc; }
  const SPDescriptor &get_impl_param_desc() const { return impl_param_desc; }

  SQLUINTEGER get_metadata_id() const { return metadata_id; }
  void set_metadata_id(SQLUINTEGER value) { metadata_id = value; }
  SQLULEN get_query_timeout() const { return query_timeout; }
  void set_query_timeout(SQLULEN value) { query_timeout = value; }
  SQLULEN get_max_rows() const { return max_rows; }
  void set_max_rows(SQLULEN value) { max_rows = value; }
  SQLULEN get_max_value_length() const { return max_value_length; }
  void set_max_value_length(SQLULEN value) { max_value_length = value; }
  void enable_odbc_escape_strings(bool enable) { odbc_escape_strings = enable; }
  bool is_odbc_escape_strings_enabled() const { return odbc_escape_strings; }
  SQLULEN get_concurrency() const { return concurrency; }
  void set_concurrency(SQLULEN value) { concurrency = value; }
  SQLULEN get_cursor_type() const { return cursor_type; }
  void set_cursor_type(SQLULEN value) { cursor_type = value; }
  SQLULEN get_keyset_size() const { return keyset_size; }
  void set_keyset_size(SQLULEN value) { keyset_size = value; }

  std::string get_sql_text() const { return sql_text; }
  const std::string &get_prepared_stmt_path() const { return prepared_stmt_path; }
  const std::string &get_invocation_path() const { return invocation_path; }
  int get_num_parameters() const { return num_parameters; }
  int get_command_type() const { return command_type; }
  const std::string &get_cursor_name() const { return cursor_name; }
  void set_cursor_name(const std::string &name) { cursor_name = name; }

  // True between an execution that answered SQL_NEED_DATA and the end of its dialogue.
  bool is_awaiting_data() const { return awaiting_data.load(); }

  // ---- result state (read and moved by fetching and describing) ----
  bool has_schema() const { return !result_set_schema.isNull(); }
  const Json::Value &get_schema() const { return result_set_schema; }
  // The schema's column types, read once per schema.
  const ResultColumns &get_result_columns() const {
    if (!result_columns.valid()) result_columns.assign(result_set_schema);
    return result_columns;
  }
  // The connection's settings for column conversions, as they were when the page arrived.
  const ColumnConversionOptions &get_conversion_options() const { return conversion_options; }
  const Json::Value &get_rowset() const { return rowset; }
  int get_total_rows() const { return total_rows; }
  void set_total_rows(int rows) { total_rows = rows; }
  int get_rowset_start() const { return rowset_start; }
  int get_row_index_in_rowset() const { return row_index_in_rowset; }
  void set_row_index_in_rowset(int index) { row_index_in_rowset = index; }
  // The 1-based number in the whole result of the row the cursor stands on (the first row of
  // the last rowset); 0 when it stands on none.
  SQLULEN current_row_number() const;
  // Rows delivered to the application from the current result (block fetches add to it).
  SQLULEN get_rows_fetched() const { return rows_fetched; }
  void set_rows_fetched(SQLULEN rows) { rows_fetched = rows; }
  // The page is dropped; the schema stays. Also forgets the SQLGetData position.
  void reset_rowset_state();
  // Rows in the current page. fetch_rowset only keeps pages whose "rows" is an array, so this
  // is 0 before the first page and never reads a malformed one.
  int rowset_size() const { return page_rows; }
  // The current row of the current page; a row without cells when there is none, so a caller
  // that did not position the cursor reads nulls instead of crashing.
  RowView get_current_row() const {
    if (row_index_in_rowset < 0 || row_index_in_rowset >= page_rows) return RowView();
    return page.row(static_cast<std::size_t>(row_index_in_rowset));
  }
  // Columns of the result schema; fetch_rowset only keeps schemas with a "columns" array.
  int schema_num_columns() const;
  bool has_data_result_set() const { return true; }
  bool has_open_cursor() const { return state == SS_EXECUTED && !invocation_path.empty(); }

  // SQLGetData continues a long value in pieces: the column last read and where its next piece
  // starts (0: from the beginning; kPieceDone from convert/piece_writer.h: all delivered).
  // Reset whenever the row changes or the page is dropped.
  struct GetDataState {
    int column = 0;  // 0: no column read in this row yet
    SQLLEN offset = 0;
  };
  GetDataState &get_data_state() { return getdata; }
  void reset_get_data_state() { getdata = GetDataState(); }

  // ---- cancellation ----
  // Lock-free: may be called from any thread. Aborts the request of this statement that is
  // running now, if any, and the rest of the application's call it lands in (no further request
  // of that call is sent), and ends a data-at-execution dialogue; between calls it changes
  // nothing (a later call is never aborted by it).
  void cancel();
  // True while the running request, or the call in progress, of this statement has been
  // canceled.
  bool is_canceled() const;
  // The entry frame marks the application's calls on the statement (CallScope): a call begins
  // with the previous mark returned (calls may nest) and ends by putting it back.
  unsigned long call_begins() {
    const unsigned long outer = running_call.load(std::memory_order_relaxed);
    running_call.store(++last_call, std::memory_order_release);
    return outer;
  }
  void call_ends(unsigned long outer) { running_call.store(outer, std::memory_order_release); }
  // The abort check of every exchange the statement makes: true (abort) once cancel() was
  // called during it. exchange.progress_context is the statement.
  static bool progress_callback(HTTPRequestResponse &exchange);
  // Sets the query time-out and the abort check of an exchange that this statement makes.
  void init_exchange(HTTPRequestResponse &exchange);

  // ---- server state ----
  // Moves to SS_PREPARED or SS_ALLOCATED, releasing the cursor and the prepared statement.
  SQLRETURN goto_state(StatementState new_state);
  // Forgets the prepared statement and queues its release on the service (requires
  // SS_PREPARED); the connection sends it before its next exchange.
  SQLRETURN release_prepared_sql();
  // Forgets the server cursor and queues its release likewise; SQL_SUCCESS, and nothing queued
  // when none is open.
  SQLRETURN close_cursor();

  // ---- prepare and execute ----
  SQLRETURN prepare_sql(const std::string &sql);
  // SQL_NEED_DATA (nothing sent) when a bound parameter is marked data-at-execution: the
  // values then come through SQLParamData/SQLPutData. 07002 when a parameter is not bound.
  SQLRETURN execute_sql();
  // Requests the page of rows that starts at result row `start` and makes it current (the
  // first page also brings the schema). `size` is not used: the batch-size setting decides.
  SQLRETURN fetch_rowset(int start, int size);
  // fetch_rowset, asking again (a few times a second at most) while the service answers with an
  // empty page and a total of -1: no rows came within the page's wait, although the result goes
  // on. With a query time-out the empty page is the answer (the caller reports the time-out).
  SQLRETURN fetch_rowset_until_rows(int start);

  // Runs a prepared, not yet executed statement so that its result schema is known, and marks
  // the result so that the next SQLExecute reuses it instead of running the SQL again. Already
  // executed: only fetches the first page if no schema is known. When parameters still need
  // data at execution nothing is sent and the result is SQL_SUCCESS without a schema.
  SQLRETURN execute_for_describe();
  // True while the current result came from execute_for_describe and no SQLExecute took it.
  bool is_implicitly_executed() const { return implicitly_executed; }

  // Reads parameter `param_number` (1-based) of set `row` into value: the APD record gives
  // the buffers, the IPD record (may be null) the SQL type.
  SQLRETURN read_descrec_value(const DescriptorRecord &apd_rec, const DescriptorRecord *ipd_rec,
                               Json::Value &value, SQLULEN row, int param_number);

  // ---- entry-point bodies (execution_api.cpp, statement_api.cpp) ----
  SQLRETURN bind_parameter(SQLUSMALLINT number, SQLSMALLINT value_type, SQLSMALLINT param_type,
                           SQLULEN column_size, SQLSMALLINT decimal_digits, SQLPOINTER value_ptr,
                           SQLLEN buffer_length, SQLLEN *strlen_or_ind);
  SQLRETURN prepare(const std::string &sql);
  SQLRETURN execute();
  SQLRETURN exec_direct(const std::string &sql);
  SQLRETURN param_data(SQLPOINTER *value_ptr_ptr);
  SQLRETURN put_data(SQLPOINTER data, SQLLEN strlen_or_ind);
  SQLRETURN num_params(SQLSMALLINT *count);
  // The service does not say what type a parameter marker has: every marker is described as
  // wide text of kDescribedParameterChars characters and unknown nullability, which every value
  // converts to.
  static constexpr SQLULEN kDescribedParameterChars = 8190;
  SQLRETURN describe_param(SQLUSMALLINT number, SQLSMALLINT *data_type, SQLULEN *size,
                           SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable);
  SQLRETURN get_stmt_attr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                          SQLINTEGER *string_length);
  SQLRETURN set_stmt_attr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);
  SQLRETURN get_cursor_name_w(SQLWCHAR *buffer, SQLSMALLINT buffer_length,
                              SQLSMALLINT *name_length);
  SQLRETURN set_cursor_name_checked(const std::string &name);

  // --- result fetching: declarations owned by fetch.cpp/describe.cpp/cursor_api.cpp ---
  // Moving through the result (fetch.cpp). advance_row: the next row, paging as needed;
  // SQL_NO_DATA at the end. goto_row: positions before result row `row` (0-based).
  SQLRETURN advance_row();
  SQLRETURN goto_row(int row);
  // One block fetch of up to the ARD's array size into the bound columns; the pointers may be
  // null. The second form reports through the IRD (SQL_ATTR_ROWS_FETCHED_PTR/ROW_STATUS_PTR).
  SQLRETURN fetch_and_process_rows(SQLULEN *rows_fetched_ptr, SQLUSMALLINT *row_status);
  SQLRETURN fetch_and_process_rows();
  static SQLUSMALLINT get_row_status(SQLRETURN code);

  // Entry-point bodies for reading results (results.cpp, get_data.cpp, cursor_ops.cpp).
  // Fetches the first page when no schema is known yet (the first page brings it).
  SQLRETURN ensure_schema();
  SQLRETURN num_result_cols(SQLSMALLINT *count);
  // Describes the current result with schema instead of the service's description (the catalog
  // functions describe their results as ODBC lists them); the IRD follows. The rows stay.
  void redescribe_result(Json::Value schema);
  SQLRETURN describe_col(SQLUSMALLINT column, SQLWCHAR *name, SQLSMALLINT buffer_length,
                         SQLSMALLINT *name_length, SQLSMALLINT *data_type, SQLULEN *column_size,
                         SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable);
  SQLRETURN col_attribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER char_attr,
                          SQLSMALLINT buffer_length, SQLSMALLINT *string_length,
                          SQLLEN *numeric_attr);
  SQLRETURN bind_col(SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                     SQLLEN buffer_length, SQLLEN *strlen_or_ind);
  SQLRETURN get_data(SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                     SQLLEN buffer_length, SQLLEN *strlen_or_ind);
  // SQLFetchScroll (use_ird) and SQLExtendedFetch (the explicit pointers).
  SQLRETURN fetch_scroll(SQLSMALLINT orientation, SQLLEN offset, bool use_ird,
                         SQLULEN *rows_fetched_ptr, SQLUSMALLINT *row_status);
  // A static cursor's move (scroll_fetch.cpp): the rowset the orientation selects, its rows
  // gathered from the pages held or asked for by their start, into the bound columns.
  SQLRETURN scroll_fetch(SQLSMALLINT orientation, SQLLEN offset, SQLULEN *rows_fetched_ptr,
                         SQLUSMALLINT *row_status);
  // SQLSetPos (set_pos.cpp): SQL_POSITION within the current rowset only.
  SQLRETURN set_pos(SQLULEN row_number, SQLUSMALLINT operation, SQLUSMALLINT lock_type);
  // Rows in the current rowset (0 when the cursor stands on none) and row `index` (0-based)
  // of it; false when there is no such row.
  int rowset_row_count() const;
  bool rowset_row(int index, RowView &row);
  SQLRETURN row_count(SQLLEN *count);
  // SQLCloseCursor: 24000 when no cursor is open.
  SQLRETURN close_cursor_checked();
  SQLRETURN free_stmt(SQLUSMALLINT option);
  // The target type of the SQLGetData piece in progress: a value is only continued in the
  // type it was started in (the piece offset counts bytes of that type's encoding).
  SQLSMALLINT get_data_target_type = 0;
  // Result row (0-based) of the first row of the last block fetch of a forward-only cursor,
  // and the rows it delivered; SQLGetData reads row setpos_index of that block (the cursor
  // stands on the first row of a rowset until SQLSetPos moves it). -1: the current row.
  int block_first_row = -1;
  int block_rows = 0;
  int setpos_index = 0;
  // A forward-only block that goes on into the next page keeps the pages its earlier rows
  // came from until the next block fetch, so that SQLSetPos and SQLGetData reach every row.
  struct BlockPage {
    int start;
    ResultPage page;
  };
  std::vector<BlockPage> block_pages;
  bool keep_block_pages = false;
  // --- end result fetching ---

 private:
  // One request of this statement to the service (the statement is the error context).
  // 08003 when the connection is gone.
  SQLRETURN invoke(const std::string &resource, HTTPMethod method, HTTPRequestResponse &exchange,
                   int max_attempts);
  // Checks a response of a POST or page request: transport result, 200/207 status, JSON body
  // (parsed into doc), 207 exception message (added as 42000 with what207, a format with one
  // %s). SQL_SUCCESS only for a 200 with a JSON body. With into given (a page request), the
  // body is taken from the exchange and its rows go into *into (see result_page.h).
  SQLRETURN check_response(SQLRETURN transport_rc, HTTPRequestResponse &exchange, Json::Value &doc,
                           const char *what207, ResultPage *into = nullptr);
  // Parses a response body with the statement's reader (or, with into, into that page): false
  // (and 08S01) when it is not JSON.
  bool parse_body(HTTPRequestResponse &exchange, Json::Value &doc, ResultPage *into);
  // The local part of a cursor release.
  void forget_cursor();
  // The rows of the next page request, as fetch_rowset will ask (the batch-size setting or
  // the growing page sizes).
  int next_page_rows() const;
  // The page request's resource (cursor path and query) and how long it lets the service wait
  // for rows, in milliseconds (rowset_fetch.cpp).
  std::string page_resource(int start, int batch, bool want_schema) const;
  unsigned page_wait_ms() const;
  // Reading ahead (read_ahead.cpp): starts the read of the page after the current one on the
  // connection's page reader; takes its answer when `resource` is the page read (false: it is
  // not, and the read, if any, is dropped); stops it (closing, a new result).
  void read_ahead_next_page();
  bool take_read_ahead(const std::string &resource, HTTPRequestResponse &exchange, SQLRETURN &rc);
  void stop_read_ahead();
  // A static cursor's rows [first, end) (0-based) held, asking for the pages that are not;
  // *held_end is where the held rows stop (before `end` when the result ends first).
  SQLRETURN hold_rows(int first, int end, int *held_end);
  // Reads on until the service knows the number of rows in the result.
  SQLRETURN find_result_end();
  // True when result row `row` is held (the current page or the cache), with the row.
  bool held_row(int row, RowView *out);
  // Fills the IRD's count and records from the result schema (or empties them without one).
  void describe_result_into_ird();
  // Hands the DELETE of a service resource to the connection's queue of releases.
  void defer_release(const std::string &resource);
  // The connection's session generation (0 without a connection).
  uint64_t session_generation_now() const;
  // The execute request body and the answer handling shared by execute_sql and
  // execute_sql_finish.
  SQLRETURN post_execution(const Json::Value &body, SQLULEN paramset_size);
  // The execute request of post_execution; a kept prepared statement the service no longer
  // knows (404) is prepared again from its text, once.
  SQLRETURN send_execution(HTTPRequestResponse &exchange, Json::Value &doc);
  // The prepare request of prepare_sql for sql_text; release_rc is the result of letting the
  // earlier prepared statement go (a warning is passed on).
  SQLRETURN send_prepare(SQLRETURN release_rc);
  // A prepare the driver refuses (several statements, too many markers) still made a prepared
  // statement on the service: its release is queued like any other.
  void give_back_refused_prepare(const Json::Value *info);
  // Drops a kept prepared statement the service has forgotten (nothing to release) and
  // prepares sql_text again.
  SQLRETURN prepare_forgotten_again();
  // A statement that is not a query, whose execute answer gave the rows it changed: its result
  // is what its first page would bring (no columns, no rows, that count), made here instead of
  // asked for.
  void take_result_without_rows(int changed_rows);
  SQLRETURN request_parameter_status(HTTPRequestResponse &exchange, const std::string &cursor_id,
                                     SQLULEN paramset_size);
  // The APD record of parameter `number` as it applies to set `set_index` (row-wise arrays and
  // the bind offset move its addresses), and the element of its arrays to read (*row).
  // Null when the parameter is not bound.
  std::unique_ptr<DescriptorRecord> bound_parameter(int number, SQLULEN set_index,
                                                    SQLULEN *row) const;
  // Reads every parameter of every set into `parameters`, leaving places for the values that
  // are marked data-at-execution.
  SQLRETURN gather_parameter_values();
  // True when every parameter is bound and none is marked data-at-execution.
  bool parameters_ready() const;
  // Sends the execution with the values in `parameters`.
  SQLRETURN execute_with_parameters();
  // The data-at-execution token of a slot: the parameter's ParameterValuePtr for its set.
  SQLPOINTER data_at_exec_token(const ParameterSets::Slot &slot) const;
  // Converts the pieces given for the open slot into its value.
  SQLRETURN finish_slot();
  // SQLPutData's work: appends one piece to the value of the open slot.
  SQLRETURN append_piece(SQLPOINTER data, SQLLEN strlen_or_ind);
  // Ends a data-at-execution dialogue (finished, failed, canceled or replaced).
  void end_data_at_exec();
  // Ends the dialogue if SQLCancel asked for it since the last call.
  void take_data_cancel();

  std::weak_ptr<Connection> conn;
  StatementState state = SS_ALLOCATED;
  SPDescriptor app_row_desc;
  SPDescriptor app_param_desc;
  SPDescriptor impl_row_desc;
  SPDescriptor impl_param_desc;
  ParameterSets parameters;
  SQLULEN max_rows = 0;
  SQLULEN max_value_length = kDefaultMaxValueLength;
  SQLULEN query_timeout = 0;
  SQLUINTEGER metadata_id = 0;
  SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
  SQLULEN cursor_type = SQL_CURSOR_FORWARD_ONLY;
  SQLULEN keyset_size = 0;
  SQLULEN cursor_sensitivity = SQL_UNSPECIFIED;
  bool odbc_escape_strings = true;
  std::string sql_text;
  std::string prepared_stmt_path;
  uint64_t prepared_generation = 0;  // the connection's session the path belongs to
  // The prepared statement was kept by the connection from an earlier statement of the same
  // text, so the service may have forgotten it meanwhile.
  bool prepared_reused = false;
  int num_parameters = 0;
  std::string invocation_path;
  std::string cursor_name;
  Json::Value result_set_schema;
  // The current page: its members other than the rows (totalRows, ...) and its rows.
  Json::Value rowset;
  ResultPage page;
  int page_rows = 0;  // rows of the page held: set with the page, read for every row and value
  PageSizing page_sizing;
  // A static cursor: the pages held besides the current one, where the cursor stands, the
  // rows of its rowset, the rowset size the last move asked for, the rows fetch_rowset must
  // not drop from the cache (the rowset being gathered) and the end of the rows seen so far.
  bool scrolling = false;
  PageCache page_cache;
  CursorPlace scroll_place;
  int scroll_rows = 0;
  std::int64_t scroll_asked = 0;
  int pin_first = 0, pin_end = 0;
  int rows_seen_end = 0;
  // A read of the next page was started on the connection's page reader (cancel() reads it
  // from another thread).
  std::atomic<bool> reading_ahead{false};
  mutable ResultColumns result_columns;
  ColumnConversionOptions conversion_options;
  BoundColumnPlan bound_columns;  // see fetch.cpp
  // SQLGetData's conversions, one per column, and the record they are resolved through.
  GetDataTargets get_data_targets;
  DescriptorRecord get_data_record{0};
  int rowset_start = -1;
  int row_index_in_rowset = -1;
  int total_rows = -1;
  int command_type = -1;
  SQLULEN rows_fetched = 0;
  GetDataState getdata;
  bool implicitly_executed = false;
  // The request running now (0: none) and the one a cancel was meant for: a cancel only ever
  // hits the request that was running when it came.
  std::atomic<unsigned long> running_request{0};
  std::atomic<unsigned long> canceled_request{0};
  unsigned long last_request = 0;
  // The same for the application's calls on the statement: a cancel between two requests of a
  // call (or before its first) stops the requests it has still to make.
  std::atomic<unsigned long> running_call{0};
  std::atomic<unsigned long> canceled_call{0};
  unsigned long last_call = 0;
  bool call_canceled() const {
    const unsigned long call = running_call.load(std::memory_order_acquire);
    return call != 0 && canceled_call.load(std::memory_order_acquire) == call;
  }
  // Set by cancel() while data-at-execution values are awaited; the dialogue ends at the next
  // call on the statement.
  std::atomic<bool> awaiting_data{false};
  std::atomic<bool> data_canceled{false};
  // Built once: every response of the statement is parsed with it, with a nesting limit.
  std::unique_ptr<Json::CharReader> reader;
};

// Marks each of the application's calls on a statement (see Statement::cancel).
template <>
struct CallScope<Statement> {
  Statement &stmt;
  const unsigned long outer;
  explicit CallScope(Statement &s) noexcept : stmt(s), outer(s.call_begins()) {}
  ~CallScope() { stmt.call_ends(outer); }
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;
};

}  // namespace zodbc
