#pragma once
// The ODBC connection handle object: the settings a connection string and DSN profile give it,
// the service URLs built from them, the session it holds, its statements and the connection
// attributes the application sets.

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config_map.h"
#include "connection/http_transport.h"
#include "connection/page_read_ahead.h"
#include "connection/prepared_cache.h"
#include "connection/release_sender.h"
#include "diag/errors.h"
#include "driver/driver_state.h"
#include "driver/handles.h"
#include "driver/locks.h"

namespace zodbc {

enum ConnectionState : int {
  CS_DISCONNECTED = 0,          // no session (initial)
  CS_CONNECTED = 1,             // session open and in use
  CS_DISCONNECT_REQUESTED = 2,  // disconnected by the application, session kept for reuse
};

const char *connection_state_to_str(ConnectionState state);

class Connection : public ODBCErrorContext, public CallSerialised {
 public:
  explicit Connection(const SPEnvironment &env);
  ~Connection() override;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Merges the profile of the map's "DSN" into config (config's own values win). 08001 when
  // the map names no DSN.
  SQLRETURN read_connection_config(ConfigMap &config);
  // Validates and stores every setting, configures the log and builds the service URLs. A
  // failing step adds one 08001 record; the steps before it stay applied, later ones untouched.
  SQLRETURN apply_connection_config(const ConfigMap &config);
  // Rebuilds the server and service base URLs from the current fields and returns the latter.
  std::string get_kyvo_base_url();

  SPEnvironment get_environment() const { return environment.lock(); }
  ConnectionState get_state() const { return state; }
  void set_state(ConnectionState new_state) { state = new_state; }
  bool is_connected() const { return state == CS_CONNECTED; }

  const std::string &get_dsn() const { return dsn; }
  const std::string &get_username() const { return username; }
  const std::string &get_server_name() const { return server_name; }
  void set_server_name(const std::string &name) { server_name = name; }
  const std::string &get_client_id() const { return client_id; }
  const std::string &get_consumer() const { return consumer; }
  const std::string &get_env_host() const { return env_host; }
  bool get_bypass_api_gateway() const { return bypass_api_gateway; }
  const std::string &get_ssl_version() const { return ssl_version; }
  bool get_use_ssl() const { return use_ssl; }
  bool get_ssl_verify_server() const { return ssl_verify_server; }
  const std::string &get_ssl_ca_file() const { return ssl_ca_file; }
  const std::string &get_ssl_ca_path() const { return ssl_ca_path; }
  // The floor of a page answer's byte budget, in MB (PageLimitMB).
  uint32_t get_page_limit_mb() const { return page_limit_mb; }
  uint32_t get_stall_timeout() const { return stall_timeout; }
  // Memory a static cursor may keep in pages besides its current one, in MB (ScrollCacheMB).
  uint32_t get_scroll_cache_mb() const { return scroll_cache_mb; }
  // Whether the next page of a result is read while the application works through one (ReadAhead).
  bool get_read_ahead() const { return read_ahead_enabled; }
  PageReadAhead &page_reader() { return read_ahead; }
  // Fills in what a page read ahead needs to reach the service on its own handle: the URL of
  // the resource, the session's token and secrets, the connection's time limits.
  void describe_read_ahead(const std::string &resource, PageReadAhead::Read &read);
  int get_server_port() const { return server_port; }
  const std::string &get_protocol_version() const { return protocol_version; }
  const std::string &get_proxy_host() const { return proxy_host; }
  int get_proxy_port() const { return proxy_port; }
  const std::string &get_proxy_type() const { return proxy_type; }
  bool get_trace_libcurl() const { return trace_libcurl; }
  bool get_use_utf8() const { return use_utf8; }
  int get_dsn_batch_size() const { return dsn_batch_size; }
  int get_diagmsg_max_length() const { return diagmsg_max_length; }
  const std::string &get_server_base_url() const { return server_base_url; }
  const std::string &get_service_base_url() const { return service_base_url; }
  const std::string &get_oauth_url() const { return oauth_url; }

  SQLUINTEGER get_access_mode() const { return access_mode; }
  void set_access_mode(SQLUINTEGER value) { access_mode = value; }
  SQLUINTEGER get_autocommit() const { return autocommit; }
  void set_autocommit(SQLUINTEGER value) { autocommit = value; }
  // Sets SQL_ATTR_AUTOCOMMIT. On a connected connection, switching it off opens a transaction
  // on the service ("begin") and switching it on commits the open one.
  SQLRETURN change_autocommit(SQLUINTEGER value);
  // With autocommit off: opens the transaction that lasts until the next commit or rollback.
  SQLRETURN begin_manual_transaction();
  // Work left uncommitted at SQLDisconnect is rolled back, so a kept session starts clean.
  SQLRETURN rollback_manual_transaction();
  SQLUINTEGER get_metadata_id() const { return metadata_id; }
  void set_metadata_id(SQLUINTEGER value) { metadata_id = value; }
  SQLUINTEGER get_connect_timeout() const { return connect_timeout; }
  void set_connect_timeout(SQLUINTEGER value) { connect_timeout = value; }
  SQLUINTEGER get_login_timeout() const { return login_timeout; }
  void set_login_timeout(SQLUINTEGER value) { login_timeout = value; }
  SQLPOINTER get_quiet_mode() const { return quiet_mode; }
  void set_quiet_mode(SQLPOINTER value) { quiet_mode = value; }
  SQLUINTEGER get_txn_isolation() const { return txn_isolation; }

  // --- session and transport (session.cpp, service_calls.cpp) ---
  // The whole connect sequence: profile merge, session reuse, settings, login.
  SQLRETURN connect(ConfigMap &config, bool read_profile);
  SQLRETURN open_db_session(const std::string &user, const std::string &pass);
  // True once the service forgot the session while the connection could not log in again
  // (SQL_ATTR_CONNECTION_DEAD); cleared by the next connect.
  bool is_session_lost() const { return session_lost; }
  // SQLDisconnect of a lost session: nothing is kept for reuse, the next connect logs in.
  void drop_lost_session();
  SQLRETURN close_db_session();
  SQLRETURN cleanup_statements();
  void add_statement(const SPStatement &stmt);
  void remove_statement(const SPStatement &stmt);
  bool has_cursor_name(const std::string &name);
  // May run on another thread than the one inside an entry point.
  void cancel_all_statements();
  // Before a call that ends what the connection does (SQLDisconnect, SQLEndTran), without its
  // call lock: while another thread runs a call on the connection, its statements' requests are
  // cancelled (that call fails with HY008), so that this one waits only as long as a cancel
  // takes. Gives up cancelling after kStopOtherCallsLimit and lets the caller wait.
  void stop_calls_of_other_threads() noexcept;
  static constexpr std::chrono::milliseconds kStopOtherCallsLimit{10000};
  SQLRETURN end_transaction(SQLSMALLINT completion_type);

  int init_curl();
  void cleanup_curl();
  bool has_curl_handle() const;
  std::string get_url_for_service(const std::string &resource);
  // ctx null: the connection's own diagnostics.
  SQLRETURN invoke_service(const std::string &resource, HTTPMethod method,
                           HTTPRequestResponse &exchange, ODBCErrorContext *ctx, int max_attempts);
  SQLRETURN do_http(const std::string &url, HTTPMethod method, HTTPRequestResponse &exchange,
                    ODBCErrorContext *ctx, int max_attempts);
  // Queues the DELETE of a service resource the application no longer needs (a cursor, a
  // prepared statement); it rides on the connection's next request when the service takes
  // releases that way, else the connection's release sender sends it, in order with the other
  // releases, beside the connection's next exchange (or the connection at its end).
  // generation: of the session the resource belongs to; a release of an earlier session is
  // dropped (its ids may name resources of the current one).
  void defer_release(const std::string &resource, uint64_t generation);
  // Counts the sessions logged into and ended.
  uint64_t get_session_generation() const { return session_generation; }
  // A prepared statement of this text kept from an earlier statement of the session, handed
  // over to the caller alone; false when there is none.
  bool take_prepared(const std::string &sql, KeptPrepared &out);
  // A statement lets its prepared statement go: it is kept for the next statement that
  // prepares the same text, and what no longer fits is released on the service.
  void keep_prepared(const std::string &sql, KeptPrepared kept);
  // Queues the release of every kept prepared statement (the service refused a request for its
  // limit); returns how many.
  std::size_t release_kept_prepared();
  // False, with a record in ctx, when a prepared statement of that generation belongs to a
  // session the driver has replaced since (logged in again after the service forgot it).
  bool check_session_generation(uint64_t generation, ODBCErrorContext &ctx) const;
  // Sends the queued releases over the connection's own handle, after the one the sender may
  // be sending (stops when one goes unanswered). Failures are logged,
  // never reported to the caller: a release that failed is retried before a later exchange (a
  // few times at most).
  void flush_releases();
  std::size_t pending_releases() const { return releases.size(); }
  // The sender may fall this many releases behind; beyond, the next exchange waits for it, so
  // that the service never holds more than a few released cursors at a time.
  static constexpr std::size_t kReleasesBehindLimit = 32;
  // The bearer token (the session id with the gateway bypassed), for masking in log lines.
  std::vector<std::string> secrets() const;
  const std::string &get_session_url() const { return session_url; }
  // --- end session and transport ---

 private:
  // The login of open_db_session with its records going to diag.
  SQLRETURN log_in(const std::string &user, const std::string &pass, ODBCErrorContext &diag);
  // After a 401 for the session this connection held: true when the driver may log in again
  // and repeat the request (nothing of the old session is still in use).
  bool may_log_in_again(const std::string &url, const HTTPRequestResponse &exchange);
  // The rest of do_http after that 401: log in again and repeat, or report the session lost.
  SQLRETURN renew_session_and_repeat(const std::string &url, HTTPMethod method,
                                     HTTPRequestResponse &exchange, ODBCErrorContext &target,
                                     int max_attempts, const ODBCErrorContext &first_try);
  // Ends a session still held when the object goes away (server logout, transport teardown);
  // afterwards the connection is in CS_DISCONNECTED with no credentials kept. Never throws.
  void release_session() noexcept;
  // Hands the current token, time-out and secrets to the transport before a request.
  void prepare_transport();
  // After an exchange that carried releases: hands the service's acknowledgement to the
  // release sender, which sends apart what the service did not take.
  void settle_riding_releases(HTTPRequestResponse &exchange);
  // Hands what sending releases needs (URL, token, secrets, time-outs) to the release sender.
  void publish_session();
  // Forgets the credentials of the session.
  void clear_session_fields() noexcept;

  std::weak_ptr<Environment> environment;
  ConnectionState state = CS_DISCONNECTED;
  std::string dsn;
  std::string username;
  std::string client_id;
  std::string consumer;
  std::string env_host;
  bool bypass_api_gateway = false;
  std::string ssl_version;
  int dsn_batch_size = 0;
  std::string password;
  bool use_ssl = false;
  bool ssl_verify_server = false;
  std::string ssl_ca_file;
  std::string ssl_ca_path;
  uint32_t page_limit_mb = 0;
  uint32_t stall_timeout = 0;
  uint32_t exchange_timeout = 0;  // ExchangeTimeout
  uint32_t scroll_cache_mb = 64;
  bool read_ahead_enabled = true;
  bool session_lost = false;
  bool session_renewed = false;  // logged in again after the service forgot the session
  // Counts the sessions logged into; a release belongs to the one it was queued in.
  uint64_t session_generation = 0;
  uint32_t published_connect_timeout = 0;  // the release sender's
  // The login's answer said the service takes releases in a header of the session's requests.
  bool service_takes_release_header = false;
  std::string server_name;
  int server_port = 0;
  std::string protocol_version;
  std::string proxy_host;
  int proxy_port = 0;
  std::string proxy_type;
  bool use_utf8 = false;
  int diagmsg_max_length = -1;
  std::string server_base_url;
  std::string service_base_url;
  std::string oauth_url;
  bool trace_libcurl = false;
  std::string access_token;  // bearer token; the session id when the gateway is bypassed
  std::string session_url;
  HandleSet<Statement> statements;  // guarded by statements_lock
  rwlock_t statements_lock;
  SQLUINTEGER access_mode = 0;
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  bool manual_transaction_open = false;  // "begin" sent, no commit or rollback since
  // A statement exchange ran inside the open manual transaction: losing the session would lose
  // its work. An empty transaction (just begun) holds nothing and may be begun again elsewhere.
  bool manual_transaction_used = false;
  bool renewing_session = false;  // logging in again after a 401; a second 401 is final
  SQLRETURN run_control_sql(const char *sql);
  SQLRETURN open_manual_transaction_if_needed(SQLRETURN connect_rc);
  SQLUINTEGER metadata_id = 0;
  SQLUINTEGER connect_timeout = 0;  // seconds
  SQLUINTEGER login_timeout = 0;    // seconds
  SQLPOINTER quiet_mode = nullptr;
  SQLUINTEGER txn_isolation = SQL_TXN_READ_UNCOMMITTED;
  std::unique_ptr<HttpTransport> transport;  // session.cpp; created by init_curl
  // Sends the releases on a handle and a thread of its own. When a release gets no answer at
  // all (time-out, stall, no connection), further releases and the logout are skipped until an
  // exchange is answered again, so that a dead service costs a disconnect one release
  // time-out, not one per queued release. Declared last: its thread ends first.
  ReleaseSender releases;
  PreparedCache kept_prepared;
  // Reads pages ahead on a handle and a thread of its own (page_read_ahead.h); its thread
  // ends before the sender's.
  PageReadAhead read_ahead;
};

}  // namespace zodbc
