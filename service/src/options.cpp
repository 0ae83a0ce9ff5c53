/*
 * Reads the command line into an Options value and tells whether a host text means loopback.
 * parse_options walks argv once, storing each value as it is met, and then checks the rules that
 * join two options. It returns false for a mistake, with error set, but also for help and version,
 * so the caller must look at those flags before treating false as a failure. After false, Options
 * may be partly filled. Schemas, users and users files accumulate when repeated; for other options
 * with a value the last one wins.
 */
#include "options.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kyvo {
namespace {

// Accepts a whole decimal number from lo to hi, both included, and leaves out untouched on
// failure. strtol allows leading blanks and a sign, so +5 passes, while 5x does not.
bool to_long(const std::string &s, long lo, long hi, long &out) {
  // strtol gives 0 for an empty string and leaves end at the terminator, so without this test
  // --port= would read as port 0.
  if (s.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
  // call would reject a good number.
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // A nonzero *end means text was left after the digits, or that there were no digits.
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

// The defaults quoted here are literal text and do not follow a change made elsewhere. A new
// option or default must be entered here by hand.
const char *usage_text() {
  return "usage: kyvo-local [options]\n"
         "  --host ADDR                    address to bind (default 127.0.0.1)\n"
         "  --port N                       port (default 0: chosen by the system)\n"
         "  --schema NAME=FILE             SQLite file (or :memory:) as schema NAME; repeatable,\n"
         "                                 the first is the default schema (default "
         "main=:memory:)\n"
         "  --users-file FILE              lines NAME:PASSWORD or NAME:pbkdf2-sha256$...\n"
         "  --user NAME:PASSWORD           one user (visible in the process list; tests only)\n"
         "  --hash-password                read a password on stdin, print its users-file form\n"
         "  --tls-cert FILE --tls-key FILE serve HTTPS\n"
         "  --session-idle-seconds N       idle time before a session expires (default 1800)\n"
         "  --count-upfront                report totalRows on the first page of every query\n"
         "  --no-release-header            ignore Kyvo-Release request headers, do not announce\n"
         "                                 them at login (releases then come as DELETEs)\n"
         "  --max-body-bytes N             largest prepare or execute body (default 67108864);\n"
         "                                 413 beyond; other requests take at most 8192 bytes\n"
         "  --max-cursors-per-session N    open cursors per session (default 256); 429 beyond\n"
         "  --max-prepared-per-session N   prepared statements per session (default 1024)\n"
         "  --max-sessions N               sessions at once (default 10000); 429 beyond\n"
         "  --max-sessions-per-user N      sessions of one user at once (default 64); 429 beyond\n"
         "  --max-json-values N            values in one request body (default 1000000); 413\n"
         "  --max-cell-bytes N             longest text or blob value (default 16777216)\n"
         "  --max-page-bytes N             a page is cut short at N bytes (default 67108864)\n"
         "  --statement-timeout-seconds N  a statement running longer is stopped (default 3600)\n"
         "  --cursor-idle-seconds N        a cursor with no page request for N s is closed\n"
         "                                 (default 900)\n"
         "  --max-page-rows N              largest page answered (default 100000)\n"
         "  --threads N                    request threads started up front (default 256)\n"
         "  --max-connections N            connections served at once (default 1024)\n"
         "  --header-timeout-seconds N     time a request's headers may take (default 10)\n"
         "  --body-timeout-seconds N       time a request's body may take (default 60)\n"
         "  --fault-injection              enable the fault control resource /_kyvo/faults\n"
         "  --fault-token TOKEN            bearer token the fault control resource requires\n"
         "  --log FILE                     request log, one line per request\n"
         "  --preferred-api-entry HOST     value of the Zorvel-Apigw-PreferredApiEntry header\n"
         "  --version                      print the version and exit\n";
}

// Needs a writable argv, because the arguments that carry secrets are overwritten in place.
bool parse_options(int argc, char **argv, Options &o, std::string &error, bool &help,
                   bool &version) {
  help = false;
  version = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    // The first = splits the argument, so --schema=main=a.db gives the option --schema and the
    // value main=a.db.
    const auto eq = a.find('=');
    bool inline_value = false;
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      // Taken before the next line cuts the value off a.
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      inline_value = true;
    }
    // Fetches the current option's value, from behind the = or from the next argument. In the
    // second form it moves i, so afterwards argv[i] is the value itself and the loop goes on
    // behind it. An inline value may be empty, and the next argument is taken even if it starts
    // with dashes.
    auto need = [&](std::string &dst) {
      if (inline_value) {
        dst = value;
        return true;
      }
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      dst = argv[++i];
      return true;
    };
    // Adds the range check to need. By now a holds the option name without its value, so that is
    // what the message shows.
    auto need_num = [&](long lo, long hi, long &dst) {
      std::string v;
      if (!need(v)) return false;
      if (!to_long(v, lo, hi, dst)) {
        error = a + ": expected a number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
      }
      return true;
    };
    // Holds a number until its range is checked; the narrowing casts below rely on those ranges.
    long n = 0;
    if (a == "--help" || a == "-h") {
      // Returns at once with error unset, so later arguments are not looked at and the checks
      // after the loop do not run.
      help = true;
      return false;
    } else if (a == "--version") {
      version = true;
      return false;
    } else if (a == "--host") {
      if (!need(o.host)) return false;
    } else if (a == "--port") {
      if (!need_num(0, 65535, n)) return false;
      o.port = static_cast<int>(n);
    } else if (a == "--schema") {
      std::string v;
      if (!need(v)) return false;
      // Both sides of the first = must have text. Later = signs belong to the file: main=a=b.db is
      // schema main with file a=b.db.
      const auto e = v.find('=');
      if (e == std::string::npos || e == 0 || e + 1 == v.size()) {
        error = "--schema expects NAME=FILE";
        return false;
      }
      // Appending keeps the order of the command line, which matters because the usage text makes
      // the first schema the default.
      o.schemas.push_back({v.substr(0, e), v.substr(e + 1)});
    } else if (a == "--users-file") {
      std::string v;
      if (!need(v)) return false;
      o.users_files.push_back(v);
    } else if (a == "--user") {
      std::string v;
      if (!need(v)) return false;
      o.users.push_back(v);
      // Hide the password from later readers of this process's argument list.
      char *shown = inline_value ? std::strchr(argv[i], '=') + 1 : argv[i];
      // The stored user is a separate copy and is not affected. The length and the terminator stay
      // as they were: --user=u:pw becomes --user=****.
      std::memset(shown, '*', std::strlen(shown));
    } else if (a == "--tls-cert") {
      if (!need(o.tls_cert)) return false;
    } else if (a == "--tls-key") {
      if (!need(o.tls_key)) return false;
    } else if (a == "--session-idle-seconds") {
      // The upper bound is one year, 31536000 seconds, which fits an int.
      if (!need_num(1, 365L * 24 * 3600, n)) return false;
      o.session_idle_seconds = static_cast<int>(n);
    } else if (a == "--count-upfront") {
      o.count_upfront = true;
    } else if (a == "--no-release-header") {
      o.release_header = false;
    } else if (a == "--max-body-bytes") {
      // 1L << 40 needs a 64-bit long, as do the bounds for page bytes and JSON values.
      if (!need_num(1024, 1L << 40, n)) return false;
      o.max_body_bytes = static_cast<size_t>(n);
    } else if (a == "--max-cursors-per-session") {
      if (!need_num(1, 1000000, n)) return false;
      o.max_cursors_per_session = static_cast<size_t>(n);
    } else if (a == "--max-prepared-per-session") {
      if (!need_num(1, 1000000, n)) return false;
      o.max_prepared_per_session = static_cast<size_t>(n);
    } else if (a == "--max-sessions") {
      if (!need_num(1, 1000000, n)) return false;
      o.max_sessions = static_cast<size_t>(n);
    } else if (a == "--max-sessions-per-user") {
      if (!need_num(1, 1000000, n)) return false;
      o.max_sessions_per_user = static_cast<size_t>(n);
    } else if (a == "--max-cell-bytes") {
      // The upper bound is below the largest 32-bit int, so the cast keeps the value.
      if (!need_num(1024, 1000000000, n)) return false;
      o.max_cell_bytes = static_cast<int>(n);
    } else if (a == "--max-page-bytes") {
      if (!need_num(1024, 1L << 40, n)) return false;
      o.max_page_bytes = static_cast<size_t>(n);
    } else if (a == "--statement-timeout-seconds") {
      if (!need_num(1, 365L * 24 * 3600, n)) return false;
      o.statement_timeout_seconds = static_cast<int>(n);
    } else if (a == "--cursor-idle-seconds") {
      if (!need_num(1, 365L * 24 * 3600, n)) return false;
      o.cursor_idle_seconds = static_cast<int>(n);
    } else if (a == "--max-json-values") {
      if (!need_num(16, 1L << 32, n)) return false;
      o.max_json_values = static_cast<size_t>(n);
    } else if (a == "--max-page-rows") {
      if (!need_num(1, 10000000, n)) return false;
      o.max_page_rows = n;
    } else if (a == "--threads") {
      if (!need_num(2, 4096, n)) return false;
      o.threads = static_cast<int>(n);
    } else if (a == "--max-connections") {
      if (!need_num(2, 100000, n)) return false;
      o.max_connections = static_cast<int>(n);
    } else if (a == "--header-timeout-seconds") {
      if (!need_num(1, 3600, n)) return false;
      o.header_timeout_seconds = static_cast<int>(n);
    } else if (a == "--body-timeout-seconds") {
      if (!need_num(1, 86400, n)) return false;
      o.body_timeout_seconds = static_cast<int>(n);
    } else if (a == "--fault-injection") {
      o.fault_injection = true;
    } else if (a == "--fault-token") {
      if (!need(o.fault_token)) return false;
      // Hide the token from later readers of this process's argument list.
      char *shown = inline_value ? std::strchr(argv[i], '=') + 1 : argv[i];
      // As with --user, strchr finds the same first = that split the argument, so the option name
      // stays readable.
      std::memset(shown, '*', std::strlen(shown));
    } else if (a == "--log") {
      if (!need(o.log_file)) return false;
    } else if (a == "--preferred-api-entry") {
      if (!need(o.preferred_api_entry)) return false;
    } else if (a == "--hash-password") {
      // Unlike --version this does not return, so the remaining arguments are still parsed and
      // checked.
      o.hash_password = true;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // Checked after the loop so that the two options may come in either order. An empty
  // --fault-token= counts as missing.
  if (o.fault_injection && o.fault_token.empty()) {
    // The resource can forge any session's answers: it is never open to every local process.
    error = "--fault-injection needs --fault-token TOKEN";
    return false;
  }
  // The two sides differ when exactly one of the files is given; both or neither passes.
  if (o.tls_cert.empty() != o.tls_key.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  return true;
}

// Judges the text alone, without a name lookup. Numeric addresses are tried first, IPv4 and then
// IPv6.
bool is_loopback_host(const std::string &host) {
  in_addr v4{};
  // ntohl puts the first octet in the top byte, so the whole 127 block counts: 0x7F000001 >> 24 is
  // 127.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address carries its IPv4 octets in bytes 12 to 15, so byte 12 gets the same test as
    // the first octet above.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  // Reached when the text is no numeric address. The match is exact, so any other spelling or name
  // gives false, even one that resolves to loopback.
  return host == "localhost";
}

}  // namespace kyvo
