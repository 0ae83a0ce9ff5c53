/*
 * Answers the service's HTTP requests: logins, SQL statements and their cursors, and the control
 * of injected faults. Service::bind hands callbacks to HttpConnections, which run() drives; handle
 * applies a matching fault or routes by path, and handle_zdbc finds the session from the bearer
 * token before it prepares, executes or fetches. Meanwhile a reaper thread expires idle sessions
 * and cursors in the same session table. bind must succeed before run is of use, and stop wakes
 * both the reaper and handlers that wait out a delay.
 */
#include "http_server.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <strings.h>

#include <chrono>
#include <cstring>

#include "http_connections.hpp"
#include "json_writer.hpp"
#include "release_header.hpp"

namespace kyvo {
namespace {

using Clock = std::chrono::steady_clock;

const char *kJson = "application/json; charset=utf-8";

// Bodies of requests that carry no more than a few names and a password, or nothing.
constexpr size_t kSmallBodyBytes = 8192;
// Fault rules: at most 100 per request, each a few hundred bytes.
constexpr size_t kControlBodyBytes = 1 << 20;

void send_body(HttpResponse &res, int status, std::string body) {
  res.status = status;
  res.body = std::move(body);  // moved, not copied: pages can be large
  res.content_type = kJson;
}

// A body made of a head, shared text and a tail, written without joining them.
struct Pieces {
  std::string head;
  std::shared_ptr<const std::string> middle;
  std::string tail;
};

// Fills the three body parts that content_length() adds up. The response shares ownership of
// `middle`, so the text stays alive until the answer has been written, even if its cursor goes
// away first.
void send_pieces(HttpResponse &res, int status, Pieces pieces) {
  res.status = status;
  res.content_type = kJson;
  res.body = std::move(pieces.head);
  res.middle = std::move(pieces.middle);
  res.tail = std::move(pieces.tail);
}

void send_error(HttpResponse &res, int status, const std::string &message) {
  std::string b;
  {
    // The inner scope destroys the writer, which writes into `b`, before `b` is moved away below.
    JsonObjectWriter o(b);
    o.str("error", message);
  }
  send_body(res, status, std::move(b));
}

// An SQL error names the schema as the application does, and carries its SQLSTATE.
void send_sql_error(HttpResponse &res, const SqlError &e, const std::string &schema) {
  std::string b;
  {
    JsonObjectWriter o(b);
    o.str("exceptionMessage", with_user_schema(e.message, schema));
    o.str("sqlState", e.state());
  }
  // SQL failures travel under 207, apart from the 4xx codes for faulty requests.
  send_body(res, 207, std::move(b));
}

// Status 207 marks an outcome whose message and SQLSTATE come from the database; other failures
// become a plain error under their own status.
void send_outcome(HttpResponse &res, const Outcome &o, const std::string &schema) {
  if (o.status == 207)
    send_sql_error(res, SqlError(o.message, o.sql_state), schema);
  else
    send_error(res, o.status, o.message);
}

// Nesting deeper than any request of the protocol needs is refused like bad JSON.
constexpr int kMaxJsonDepth = 64;

// How many values a JSON text holds at most: every value but the first follows a ',' or
// opens an array or object. Counted before parsing, so that a body of millions of tiny
// values is refused before it becomes millions of parsed ones (each a hundred bytes or so).
size_t json_values_bound(const std::string &text) {
  // For {"a":[1,2]} the count goes from 1 to 2 at '{', 3 at '[' and 4 at ',': the object, the
  // array and two numbers. Empty containers are counted one too high, since "[]" gives 2, so this
  // is an upper bound.
  size_t n = 1;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that the quote in \" does not end the string and let later
      // commas in the text be counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '[' || c == '{') {
      ++n;
    }
  }
  return n;
}

// 0 with the parsed body in `out`, or the status to answer with (400, 413) and `error`.
int parse_json_text(const std::string &text, size_t max_values, Json::Value &out,
                    std::string &error) {
  // The two cheap scans come before the parser, which then sees only valid UTF-8 with a bounded
  // number of values.
  if (!is_valid_utf8(text)) {
    error = "request body is not valid UTF-8";
    return 400;
  }
  if (json_values_bound(text) > max_values) {
    error = "request body holds more than " + std::to_string(max_values) + " JSON values";
    return 413;
  }
  // One reader per request thread: building one is dearer than parsing a small body.
  thread_local std::unique_ptr<Json::CharReader> reader = [] {
    // Runs once per thread, on its first call; later calls on that thread use the same reader and
    // settings.
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    // Text after the JSON value makes the parse fail instead of being ignored.
    b["failIfExtra"] = true;
    b["rejectDupKeys"] = false;
    b["stackLimit"] = kMaxJsonDepth;
    return std::unique_ptr<Json::CharReader>(b.newCharReader());
  }();
  std::string errs;
  try {
    if (reader->parse(text.data(), text.data() + text.size(), &out, &errs)) return 0;
  } catch (const std::bad_alloc &) {
    // Running out of memory is not the client's mistake, so it must not fall into the handler
    // below and become a 400.
    throw;
  } catch (const std::exception &e) {
    // The reader throws when the nesting exceeds its stack limit.
    errs = e.what();
  }
  error = "request body is not valid JSON: " + errs;
  return 400;
}

// Callers look members up by name, which jsoncpp does not allow on an array, number or string; the
// object check has to come first.
int parse_body(const HttpRequest &req, size_t max_values, Json::Value &out, std::string &error) {
  if (const int status = parse_json_text(req.body, max_values, out, error)) return status;
  if (!out.isObject()) {
    error = "request body must be a JSON object";
    return 400;
  }
  return 0;
}

// The scheme is matched without regard to case, and extra spaces after it are skipped. Without a
// usable header the result is "", which callers treat like an unknown token.
std::string bearer_token(const HttpRequest &req) {
  const std::string *h = req.header("Authorization");
  if (h && h->size() > 7 && strncasecmp(h->c_str(), "Bearer ", 7) == 0) {
    size_t i = 7;
    while (i < h->size() && (*h)[i] == ' ') ++i;
    return h->substr(i);
  }
  return "";
}

// Empty parts are kept: "zdbc/prepared/" gives "zdbc", "prepared" and "". handle_zdbc relies on
// this to refuse paths with an empty id.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    const auto j = s.find(sep, i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// Constant-time comparison of two secrets, whatever their lengths.
bool same_secret(const std::string &given, const std::string &expected) {
  // Hashing first gives two digests of equal size, so the comparison does not depend on how long
  // the secrets are or where they differ.
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(given.data()), given.size(), a);
  SHA256(reinterpret_cast<const unsigned char *>(expected.data()), expected.size(), b);
  // An empty expected secret matches nothing, not even an empty given one.
  return !expected.empty() && CRYPTO_memcmp(a, b, sizeof a) == 0;
}

// Accepts a decimal number from `lo` to `hi`, both included, and leaves `out` alone on failure.
// Callers thus keep their default when the parse is refused.
bool parse_int(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // `*end` is non-zero when text follows the number, so "10x" is refused.
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Leaves the row open after a comma: the caller must append the last element or elements and the
// closing bracket. For "EXECUTE", id "p" and count 3 it writes [0,"OK","EXECUTE","p",3, and stops
// there.
void append_status_row(std::string &b, const char *verb, const std::string &id, int64_t count) {
  b.append("[0,\"OK\",");
  json_append_string(b, verb);
  b.push_back(',');
  json_append_string(b, id);
  b.push_back(',');
  json_append_int(b, count);
  b.push_back(',');
}

// Marks a session as busy for as long as this object lives, so every early return of a handler
// still reaches end_request. Holding the shared pointer keeps the session alive if it is removed
// meanwhile. Copying is forbidden because a copy would end the request twice.
struct InFlight {
  std::shared_ptr<Session> s;
  explicit InFlight(std::shared_ptr<Session> p) : s(std::move(p)) { s->begin_request(); }
  ~InFlight() { s->end_request(); }
  InFlight(const InFlight &) = delete;
  InFlight &operator=(const InFlight &) = delete;
};

bool is_login_path(const std::string &path) {
  if (path == "/api/oauth2/token") return true;
  const size_t at = path.rfind("/authentication");
  // "/authentication" has 15 characters, so this asks whether its last occurrence ends the path.
  return at != std::string::npos && at + 15 == path.size();
}

}  // namespace

// `sessions_` reads the member `opts_`, as the parameter has been moved from by then. Members are
// initialized in the order of their declaration, so `opts_` must stay declared before `sessions_`.
Service::Service(Options opts, std::unique_ptr<Database> db, UserStore users)
    : opts_(std::move(opts)),
      db_(std::move(db)),
      users_(std::move(users)),
      sessions_(opts_.max_sessions, opts_.max_sessions_per_user) {}

// The order matters. stop() ends the waits, then the connections go, since their callbacks use
// this object, then the reaper is joined, and only then are the sessions it walks over cleared.
Service::~Service() {
  stop();
  connections_.reset();
  if (reaper_.joinable()) reaper_.join();
  sessions_.clear();
}

// Judged from the method and path alone, so it needs no body. POSTs that are neither logins nor
// fault control get the large configured limit; other methods get the small one.
size_t Service::body_limit(const HttpRequest &req) const {
  if (req.method == "POST") {
    if (req.path == "/_kyvo/faults") return kControlBodyBytes;
    if (!is_login_path(req.path)) return opts_.max_body_bytes;  // prepare and execute
  }
  return kSmallBodyBytes;
}

bool Service::open_log(std::string &error) {
  // Without a configured file this succeeds and the log stays closed; the code that writes entries
  // checks is_open() first.
  return opts_.log_file.empty() || log_.open(opts_.log_file, error);
}

bool Service::bind(std::string &error) {
  HttpSettings hs;
  hs.host = opts_.host;
  hs.port = opts_.port;
  hs.tls_cert = opts_.tls_cert;
  hs.tls_key = opts_.tls_key;
  hs.threads = opts_.threads;
  hs.max_connections = static_cast<size_t>(opts_.max_connections);
  hs.header_timeout = std::chrono::seconds(opts_.header_timeout_seconds);
  hs.body_timeout = std::chrono::seconds(opts_.body_timeout_seconds);
  HttpHandlers h;
  // The callbacks capture `this`, so the service must stay at its address and outlive
  // `connections_`.
  h.body_limit = [this](const HttpRequest &req) { return body_limit(req); };
  h.handle = [this](HttpRequest &req, HttpResponse &res) { handle(req, res); };
  h.done = [this](const HttpRequest &req, const HttpResponse &res, double ms) {
    if (!log_.is_open()) return;
    const bool dropped = res.drop != HttpResponse::Drop::None;
    // A dropped request is logged with status 0, because the client never got one. The target
    // passes through mask_target before it is written.
    log_.write(req.method, mask_target(req.path, req.query), dropped ? 0 : res.status, ms,
               dropped ? "dropped (fault)" : nullptr);
  };
  connections_ = std::make_unique<HttpConnections>(std::move(hs), std::move(h));
  if (!connections_->bind(error)) return false;
  // Read back after binding, since a configured port of 0 lets the system choose one. url() and
  // the login hint use this value.
  port_ = connections_->port();
  // Started last, so a failed bind leaves no thread behind; the destructor checks joinable() for
  // that case.
  reaper_ = std::thread([this] { reaper_loop(); });
  return true;
}

std::string Service::url() const {
  const bool v6 = opts_.host.find(':') != std::string::npos;
  return std::string(opts_.tls_cert.empty() ? "http" : "https") + "://" + (v6 ? "[" : "") +
         opts_.host + (v6 ? "]" : "") + ":" + std::to_string(port_);
}

void Service::run() {
  if (connections_) connections_->run();
}

void Service::stop() {
  {
    // The flag changes under the mutex that the waiters hold while testing it. Otherwise a waiter
    // could see false, miss the notification and sleep on until its deadline.
    std::lock_guard<std::mutex> g(reaper_mu_);
    stopping_ = true;
  }
  reaper_cv_.notify_all();
  if (connections_) connections_->stop();
}

// Wakes about four times a second, or at once on stop(), to expire sessions and close cursors,
// each by its own idle limit.
void Service::reaper_loop() {
  std::unique_lock<std::mutex> lock(reaper_mu_);
  const auto idle = std::chrono::seconds(opts_.session_idle_seconds);
  while (!stopping_) {
    reaper_cv_.wait_for(lock, std::chrono::milliseconds(250));
    if (stopping_) break;
    // The lock is released during the clean-up so that stop() and wait_until, which need the same
    // mutex, are not held up by it.
    lock.unlock();
    sessions_.expire(idle);
    sessions_.close_idle_cursors(std::chrono::seconds(opts_.cursor_idle_seconds));
    lock.lock();
  }
}

// Returns true once the time has come and false if the service stops first. A time already past
// does not block. It shares the reaper's condition variable, so one notify_all reaches both.
bool Service::wait_until(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(reaper_mu_);
  return !reaper_cv_.wait_until(lock, until, [&] { return stopping_; });
}

// Returns true when the answer is settled and normal handling must be skipped. The control path is
// exempt, or a broad rule could block the request meant to remove it.
bool Service::apply_fault(const HttpRequest &req, HttpResponse &res) {
  if (!opts_.fault_injection || req.path == "/_kyvo/faults") return false;
  auto rule = faults_.take(req.method, req.target);
  if (!rule) return false;
  // Bounded by the rule's own limit (at most 600 s), and cut short at shutdown.
  if (rule->delay_ms > 0) wait_until(Clock::now() + std::chrono::milliseconds(rule->delay_ms));
  // The delay above applies to the other actions too; "delay" alone goes on to the real answer.
  if (rule->action == "delay") return false;  // then serve it normally
  if (rule->action == "drop") {
    res.drop = rule->drop_mode == "reset" ? HttpResponse::Drop::Reset : HttpResponse::Drop::Close;
    return true;
  }
  if (rule->action == "not_json") {
    // The answer is meant to look like a success whose body is not JSON, so only a 2xx status is
    // kept: 503 becomes 200, while 201 stays.
    res.status = rule->status >= 200 && rule->status < 300 ? rule->status : 200;
    res.set_content(
        rule->body.empty() ? "<html><body>Gateway says hello</body></html>" : rule->body,
        rule->content_type == "application/json" ? "text/html" : rule->content_type);
    return true;
  }
  res.status = rule->status;
  if (rule->body.empty()) {
    std::string b;
    {
      JsonObjectWriter o(b);
      o.str("error", "injected fault");
    }
    res.set_content(b, kJson);
  } else {
    res.set_content(rule->body, rule->content_type);
  }
  return true;
}

// Checks run from the broadest to the narrowest: 404 when faults are switched off, then 403 for a
// remote address, then 401 for a wrong token. GET, POST and DELETE all end by answering with the
// rules now in force.
void Service::handle_control(const HttpRequest &req, HttpResponse &res) {
  if (!opts_.fault_injection) return send_error(res, 404, "no such resource");
  if (!is_loopback_host(req.remote_addr))
    return send_error(res, 403, "fault control is loopback-only");
  if (!same_secret(bearer_token(req), opts_.fault_token)) {
    res.set_header("WWW-Authenticate", "Bearer");
    return send_error(res, 401, "fault control needs the token given with --fault-token");
  }
  if (req.method == "DELETE") {
    faults_.reset();
  } else if (req.method == "POST") {
    Json::Value v;
    std::string error;
    if (const int status = parse_json_text(req.body, opts_.max_json_values, v, error))
      return send_error(res, status, error);
    // Takes an array of rules, or an object with the array under "faults". Otherwise the list is
    // null, and the body itself is wrapped as a single rule below.
    Json::Value list = v.isArray() ? v : v.isMember("faults") ? v["faults"] : Json::Value();
    if (list.isNull()) {
      list = Json::Value(Json::arrayValue);
      list.append(v);
    }
    if (!list.isArray()) return send_error(res, 400, "\"faults\" must be an array");
    if (list.size() > FaultInjector::kMaxRulesPerRequest)
      return send_error(
          res, 400,
          "at most " + std::to_string(FaultInjector::kMaxRulesPerRequest) + " rules per request");
    // Rules are gathered here first, so one bad item refuses the request before a rule has been
    // added.
    std::vector<FaultRule> rules;
    for (const auto &item : list) {
      FaultRule rule;
      if (!FaultInjector::parse(item, rule, error)) return send_error(res, 400, error);
      rules.push_back(std::move(rule));
    }
    if (!faults_.add(std::move(rules)))
      return send_error(res, 429,
                        "at most " + std::to_string(FaultInjector::kMaxRules) + " active rules");
  } else if (req.method != "GET") {
    return send_error(res, 405, "use GET, POST or DELETE");
  }
  Json::Value out;
  out["faults"] = faults_.list();
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  send_body(res, 200, Json::writeString(w, out));
}

// Tries a fault first, then routes by path. A known path with the wrong method gets 405, an
// unknown path 404.
void Service::handle(const HttpRequest &req, HttpResponse &res) {
  // Faults apply here, once the body has been read: answering earlier would leave the
  // body in the connection to be taken for the next request.
  if (apply_fault(req, res)) return;
  const std::string &path = req.path;
  if (path == "/_kyvo/faults") return handle_control(req, res);
  const std::string token_path = "/api/oauth2/token";
  if (path == token_path) {
    if (req.method != "POST") return send_error(res, 405, "use POST to obtain a token");
    return handle_login(req, res, true, "");
  }
  // Here the token to revoke is the rest of the path itself; no Authorization header is consulted.
  if (path.rfind(token_path + "/", 0) == 0) {
    if (req.method != "DELETE") return send_error(res, 405, "use DELETE to revoke a token");
    const std::string token = path.substr(token_path.size() + 1);
    if (!sessions_.remove(token)) return send_error(res, 404, "unknown token");
    return send_body(res, 200, "{}");
  }
  // /api/connect/vN/<resource> (through the gateway) or /connect/vN/<resource>.
  size_t at = 0;
  if (path.rfind("/api/connect/v", 0) == 0)
    at = 14;
  else if (path.rfind("/connect/v", 0) == 0)
    at = 10;
  else
    return send_error(res, 404, "no such resource");
  // `at` is the length of the matched text, 14 or 10, and so the index where the version starts.
  // For "/connect/v2/authentication" the slash is at 11, giving the prefix "/connect/v2/" and the
  // resource "authentication". A missing version puts the slash at `at` and is refused.
  const auto slash = path.find('/', at);
  if (slash == std::string::npos || slash == at) return send_error(res, 404, "no such resource");
  const std::string prefix = path.substr(0, slash + 1);
  const std::string resource = path.substr(slash + 1);
  if (resource == "authentication") {
    if (req.method != "POST") return send_error(res, 405, "use POST to log in");
    return handle_login(req, res, false, prefix);
  }
  if (resource.rfind("sessions/", 0) == 0) {
    if (req.method != "DELETE") return send_error(res, 405, "use DELETE to end a session");
    // 9 is the length of "sessions/". An id that is empty or contains a further slash does not
    // name a session.
    const std::string id = resource.substr(9);
    if (id.empty() || id.find('/') != std::string::npos)
      return send_error(res, 404, "no such resource");
    if (!sessions_.remove(id)) return send_error(res, 404, "unknown session");
    return send_body(res, 200, "{}");
  }
  if (resource == "zdbc/prepared" || resource.rfind("zdbc/prepared/", 0) == 0)
    return handle_zdbc(req, res, prefix, resource);
  send_error(res, 404, "no such resource");
}

// Serves both login forms: the token endpoint answers 200 with the token in the body, the direct
// one 201 with the token in the Location header. Both go through the same throttle and open the
// same kind of session.
void Service::handle_login(const HttpRequest &req, HttpResponse &res, bool gateway,
                           const std::string &prefix) {
  if (gateway && req.get_param_value("api") != "connect")
    return send_error(res, 400, "the token endpoint serves api=connect only");
  Json::Value body;
  std::string error;
  if (const int status = parse_body(req, opts_.max_json_values, body, error))
    return send_error(res, status, error);
  if (!body["username"].isString() || !body["password"].isString())
    return send_error(res, 400, "\"username\" and \"password\" must be strings");
  const std::string user = body["username"].asString();
  // The throttle, keyed by user and address, either gives a time at which this attempt may go on
  // or refuses it. Asking before the password check keeps refused attempts from costing one.
  const auto turn = login_throttle_.reserve(user, req.remote_addr);
  if (!turn) {
    res.set_header("Retry-After", "10");
    return send_error(res, 429, "too many failed logins; try again later");
  }
  // The wait blocks this request but ends early at shutdown, in which case the password is not
  // checked.
  if (!wait_until(*turn)) return send_error(res, 503, "the service is stopping");
  const bool ok = users_.check(user, body["password"].asString());
  // Both results are reported, success as well as failure, before the answer is chosen.
  login_throttle_.record(user, req.remote_addr, ok);
  if (!ok) return send_error(res, 401, "invalid user name or password");
  auto session = std::make_shared<Session>(
      user, *db_,
      SessionLimits{opts_.max_cursors_per_session, opts_.max_prepared_per_session,
                    opts_.count_upfront, opts_.max_page_bytes,
                    std::chrono::seconds(opts_.statement_timeout_seconds)});
  std::string refusal;
  const std::string token = sessions_.add(std::move(session), refusal);
  // An empty token means that the session was not added; `refusal` then holds the reason for the
  // client.
  if (token.empty()) return send_error(res, 429, refusal);
  if (opts_.release_header) res.set_header(kReleaseAnnounceHeader, "1");
  std::string b;
  if (gateway) {
    {
      JsonObjectWriter o(b);
      o.str("access_token", token);
      o.str("token_type", "Bearer");
      o.num("expires_in", opts_.session_idle_seconds);
    }
    if (!opts_.preferred_api_entry.empty()) {
      // "{port}" stands for the port actually bound, unknown before start with --port 0.
      std::string hint = opts_.preferred_api_entry;
      const auto at = hint.find("{port}");
      // Replaces the 6 characters of "{port}", and only its first occurrence.
      if (at != std::string::npos) hint.replace(at, 6, std::to_string(port_));
      res.set_header("Zorvel-Apigw-PreferredApiEntry", hint);
    }
    return send_body(res, 200, std::move(b));
  }
  // Built from the prefix the client used, so the address leads back by the same route, and a
  // DELETE on it reaches the sessions branch of handle().
  res.set_header("Location", prefix + "sessions/" + token);
  send_body(res, 201, "{}");
}

// Carries out the releases named in the request's headers. A failed one does not stop the rest or
// change the status of the main request; it shows only in the log.
void Service::take_releases(const HttpRequest &req, HttpResponse &res, Session &session,
                            const std::string &prefix) {
  const std::vector<ReleaseEntry> entries = release_entries(req.headers);
  if (entries.empty()) return;
  for (const ReleaseEntry &e : entries) {
    const auto started = Clock::now();
    int status = 400;  // names nothing: taken all the same
    if (e.valid) {
      // Without a cursor id the entry releases the prepared statement itself, otherwise one cursor
      // of it.
      const bool had = e.cursor_id.empty() ? session.delete_prepared(e.prepared_id)
                                           : session.delete_cursor(e.prepared_id, e.cursor_id);
      status = had ? 200 : 404;
    }
    if (log_.is_open()) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      log_.write("DELETE", mask_target(prefix + e.text, ""), status, ms, "(Kyvo-Release)");
    }
  }
  // Counts all entries, including invalid ones and those already gone, so the client can tell that
  // its whole list was taken.
  res.set_header(kReleaseAnswerHeader, std::to_string(entries.size()));
}

// Serves prepared statements and cursors; the number of path parts picks the operation: 2
// prepares, 3 releases a statement, 4 executes, 5 fetches from or deletes a cursor.
void Service::handle_zdbc(const HttpRequest &req, HttpResponse &res, const std::string &prefix,
                          const std::string &resource) {
  auto session = sessions_.find(bearer_token(req));
  if (!session) {
    res.set_header("WWW-Authenticate", "Bearer");
    return send_error(res, 401, "missing, unknown or expired token");
  }
  // Lives until the function returns, so the session counts as busy through a long execution or a
  // waiting fetch.
  InFlight in_flight(session);
  // Releases the client sent along go first: the request itself may need the room they free.
  if (opts_.release_header) take_releases(req, res, *session, prefix);
  // zdbc / prepared [/ pid [/ cursors [/ cid]]]
  const auto parts = split(resource, '/');
  const std::string &m = req.method;
  // The first two parts are fixed words; the ids and "cursors" after them must not be empty, as in
  // "zdbc/prepared//cursors".
  for (size_t i = 2; i < parts.size(); ++i)
    if (parts[i].empty()) return send_error(res, 404, "no such resource");
  if (parts.size() == 2) {  // zdbc/prepared
    if (m != "POST") return send_error(res, 405, "use POST to prepare");
    Json::Value body;
    std::string error;
    if (const int status = parse_body(req, opts_.max_json_values, body, error))
      return send_error(res, status, error);
    if (!body["command"].isString()) return send_error(res, 400, "\"command\" must be a string");
    std::shared_ptr<Prepared> p;
    Outcome o = session->prepare(body["command"].asString(), p);
    if (o.status != 200) return send_outcome(res, o, session->default_schema());
    std::string b = "{\"data\":{\"rows\":[";
    // Writes one row per part of the command. They share the prepared id, and the count column
    // holds the part's index, starting at 0.
    for (size_t i = 0; i < p->parts.size(); ++i) {
      if (i) b.push_back(',');
      append_status_row(b, "PREPARE", p->id, static_cast<int64_t>(i));
      JsonObjectWriter info(b);
      info.str("preparedId", p->id);
      info.num("commandType", p->parts[i].command_type);
      info.num("positionalParameterCount", p->parts[i].params);
      // Closed by hand because the row's bracket must come after the object, while the writer is
      // still in scope.
      info.close();
      b.push_back(']');
    }
    b.append("],\"totalRows\":");
    json_append_int(b, static_cast<int64_t>(p->parts.size()));
    b.append("}}");
    return send_body(res, 200, std::move(b));
  }
  if (parts[1] != "prepared") return send_error(res, 404, "no such resource");
  const std::string &pid = parts[2];
  if (parts.size() == 3) {
    if (m != "DELETE") return send_error(res, 405, "use DELETE to release a prepared statement");
    if (!session->delete_prepared(pid)) return send_error(res, 404, "no prepared statement " + pid);
    return send_body(res, 200, "{}");
  }
  if (parts[3] != "cursors" || parts.size() > 5) return send_error(res, 404, "no such resource");
  if (parts.size() == 4) {  // execute
    if (m != "POST") return send_error(res, 405, "use POST to execute");
    Json::Value body;
    std::string error;
    if (const int status = parse_body(req, opts_.max_json_values, body, error))
      return send_error(res, status, error);
    std::vector<ParamSet> sets;
    bool several = false;
    // Appends the values of a JSON array to a set and returns false for other types. A missing
    // member of a const value reads as null in jsoncpp, so it counts as not an array.
    auto read_set = [&](const Json::Value &arr, ParamSet &out) {
      if (!arr.isArray()) return false;
      for (const auto &v : arr) out.push_back(v);
      return true;
    };
    // `several` tells the session that the sets came as a list, even if the list has just one.
    // Each must name its "positionalParameters".
    if (body.isMember("parameterSets")) {
      several = true;
      const Json::Value &ps = body["parameterSets"];
      if (!ps.isArray()) return send_error(res, 400, "\"parameterSets\" must be an array");
      for (const auto &set : ps) {
        ParamSet values;
        if (!set.isObject() || !read_set(set["positionalParameters"], values))
          return send_error(res, 400,
                            "each parameter set must be {\"positionalParameters\": [...]}");
        sets.push_back(std::move(values));
      }
    } else {
      // The single form always yields one set; it is empty when the request names no parameters,
      // so the statement still runs once.
      ParamSet values;
      if (body.isMember("positionalParameters") && !read_set(body["positionalParameters"], values))
        return send_error(res, 400, "\"positionalParameters\" must be an array");
      sets.push_back(std::move(values));
    }
    std::shared_ptr<Cursor> c;
    Outcome o = session->execute(pid, sets, several, c);
    if (o.status != 200) return send_outcome(res, o, session->default_schema());
    std::string b = "{\"data\":{\"rows\":[";
    // A query has no count of changed rows, so -1 stands in the column. The new cursor's id is the
    // row's last element.
    append_status_row(b, "EXECUTE", pid, c->query ? -1 : c->changes);
    json_append_string(b, c->id);
    b.append("]],\"totalRows\":1}}");
    return send_body(res, 200, std::move(b));
  }
  const std::string &cid = parts[4];
  if (m == "DELETE") {
    if (!session->delete_cursor(pid, cid)) return send_error(res, 404, "no cursor " + cid);
    return send_body(res, 200, "{}");
  }
  if (m != "GET") return send_error(res, 405, "use GET or DELETE on a cursor");
  // Works on a cursor that the session confirms under this prepared id; a cursor id paired with
  // another statement's id gives 404.
  auto cursor = session->find_cursor(pid, cid);
  if (!cursor) return send_error(res, 404, "no cursor " + cid);
  long long start = 0, size = 0, wait = 0;
  // The upper bound leaves ample room, so adding a page size to `start` cannot overflow 64 bits.
  if (req.has_param("start") && !parse_int(req.get_param_value("start"), 0, INT64_MAX / 4, start))
    return send_error(res, 400, "\"start\" must be a number of rows from 0");
  if (!req.has_param("size")) {
    // Without a page size the cursor answers with its parameter-set status.
    std::string b = "{\"data\":{\"rows\":[";
    // Elements 0 to 4 are written here; element 5 maps the index of each failed set to its
    // message.
    append_status_row(b, "STATUS", cid, cursor->query ? -1 : cursor->changes);
    {
      JsonObjectWriter failed(b);
      for (auto &f : cursor->failed_sets)
        failed.str(std::to_string(f.first),
                   with_user_schema(f.second.message, session->default_schema()));
    }
    // Element 6: the SQLSTATE of each failed set, under the same names.
    b.push_back(',');
    {
      JsonObjectWriter states(b);
      for (auto &f : cursor->failed_sets) states.str(std::to_string(f.first), f.second.state());
    }
    b.append("]],\"totalRows\":1}}");
    return send_body(res, 200, std::move(b));
  }
  // "size" is known to be present here, so an empty or zero value is an error rather than a
  // request for the status.
  if (!parse_int(req.get_param_value("size"), 1, INT32_MAX, size))
    return send_error(res, 400, "\"size\" must be a positive number of rows");
  if (req.has_param("wait") && !parse_int(req.get_param_value("wait"), 0, INT64_MAX / 4, wait))
    return send_error(res, 400, "\"wait\" must be a number of milliseconds");
  const std::string schema_flag = req.get_param_value("schema");
  const bool want_schema = schema_flag == "true" || schema_flag == "1";
  // Lowered without an error: asking for more rows than the configured maximum gives a shorter
  // page.
  size = std::min<long long>(size, opts_.max_page_rows);
  wait = std::min<long long>(wait, 24LL * 3600 * 1000);  // keeps the deadline representable
  std::string b;
  // A statement that is not a query has no rows to fetch, so the answer is an empty page whose
  // total is the number of changes.
  if (!cursor->query) {
    b = "{\"data\":{\"rows\":[],\"totalRows\":";
    json_append_int(b, cursor->changes);
    if (want_schema) b.append(",\"schema\":{\"columns\":[]}");
    b.append("}}");
    return send_body(res, 200, std::move(b));
  }
  // A page being waited for keeps its cursor from counting as idle.
  struct Fetching {
    Cursor &c;
    explicit Fetching(Cursor &cursor) : c(cursor) { ++c.fetching; }
    ~Fetching() {
      // The time is refreshed before the count drops. In the other order, the reaper could find a
      // cursor with no fetch under way and an old time, and close it right after use.
      c.last_used_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
              .count();
      --c.fetching;
    }
  } fetching(*cursor);
  // May block for up to `wait` milliseconds; `fetching` covers this call and is released on every
  // return below.
  auto page = cursor->query->fetch(start, size, std::chrono::milliseconds(wait));
  if (!page.error.empty()) {
    // The cursor may be closed between the lookup and the fetch. That is answered like an unknown
    // cursor, not as an SQL error.
    if (page.error.message == "cursor is closed") return send_error(res, 404, "no cursor " + cid);
    return send_sql_error(res, page.error, session->default_schema());
  }
  // The rows go out from the cursor's own buffer, between a head and a tail, rather than
  // copied into one body: a page can be tens of megabytes.
  std::string tail = "],\"totalRows\":";
  // Written after the fetch, so the total belongs to the same result as the rows.
  json_append_int(tail, page.total);
  if (want_schema) {
    tail.append(",\"schema\":");
    cursor->query->write_schema(tail);
  }
  tail.append("}}");
  send_pieces(res, 200, {std::string("{\"data\":{\"rows\":["), page.rows, std::move(tail)});
}

}  // namespace kyvo
