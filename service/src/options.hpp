// Command-line options of kyvo-local.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "database.hpp"

namespace kyvo {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::vector<SchemaSpec> schemas;
  std::vector<std::string> users_files;
  std::vector<std::string> users;  // NAME:PASSWORD
  std::string tls_cert;
  std::string tls_key;
  int session_idle_seconds = 1800;
  bool count_upfront = false;
  // Logins announce, and session requests take, releases in a Kyvo-Release request header.
  bool release_header = true;
  size_t max_body_bytes = 64u << 20;  // prepare and execute; other requests 8 KiB
  size_t max_json_values = 1000000;   // values in one request body
  size_t max_cursors_per_session = 256;
  size_t max_prepared_per_session = 1024;
  size_t max_sessions = 10000;
  size_t max_sessions_per_user = 64;
  int max_cell_bytes = 16 << 20;      // text or blob values, SQLite's length limit
  size_t max_page_bytes = 64u << 20;  // a page is cut short beyond this
  int statement_timeout_seconds = 3600;
  int cursor_idle_seconds = 900;  // no page request for this long closes the cursor
  long max_page_rows = 100000;
  bool fault_injection = false;
  std::string fault_token;  // what requests to /_kyvo/faults must carry as their bearer token
  std::string log_file;
  std::string preferred_api_entry;
  int threads = 256;           // request threads started up front
  int max_connections = 1024;  // connections served at once (one thread each)
  int header_timeout_seconds = 10;
  int body_timeout_seconds = 60;
  bool hash_password = false;  // read a password on stdin, print its users-file form
};

// Parses argv. Returns false with `error` (or with `help` set for --help, `version` for
// --version).
bool parse_options(int argc, char **argv, Options &out, std::string &error, bool &help,
                   bool &version);

const char *usage_text();

// True for an address (or name) that only this machine can reach: 127.0.0.0/8, ::1,
// localhost.
bool is_loopback_host(const std::string &host);

}  // namespace kyvo
