// Connection::read_connection_config, apply_connection_config and get_kyvo_base_url, and the
// URL layouts they build.

#include "connection/connection_settings.h"

#include "config/dsn_profile.h"
#include "connection/connection.h"
#include "connection/log_config.h"
#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

const char *const kSslVersions[] = {"tls1.3", "tls1.2", "tls1.1", "tls1.0", "ssl3", "ssl2"};
const char *const kProxyTypes[] = {"socks4", "socks5", "http"};

// Takes the array by reference so that its length is deduced and a new entry needs no count. The
// comparison is exact, so callers normalize case and blanks first.
template <std::size_t N>
bool is_one_of(const std::string &value, const char *const (&choices)[N]) {
  for (const char *choice : choices) {
    if (value == choice) return true;
  }
  return false;
}

const char *on_off(bool value) {
  return value ? "ON" : "OFF";
}
const char *true_false(bool value) {
  return value ? "true" : "false";
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: the two bytes C3 A9
// give %C3%A9. A '%' is escaped too, so text that is already encoded would be encoded twice.
std::string percent_encode(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Plain char may be signed; without the cast a byte above 0x7F could be negative, and the
    // shift below would index outside kHex.
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // High half first, then low half: '/' is 0x2F, which gives "2" and "F", so "%2F".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The server name goes in as it stands, without percent-encoding. Port 0 leaves the port out, so
// the scheme's default applies; 8443 adds ":8443".
std::string build_server_base_url(bool use_ssl, const std::string &server_name, int server_port) {
  std::string url = use_ssl ? "https" : "http";
  url += "://";
  url += server_name;
  if (server_port != 0) url += ":" + std::to_string(server_port);
  return url;
}

// Expects a base without a trailing slash and returns one with it. Version "2" gives
// "/api/connect/v2/" through the gateway and "/connect/v2/" without it.
std::string build_service_base_url(const std::string &server_base_url, bool bypass_api_gateway,
                                   const std::string &protocol_version) {
  return server_base_url + (bypass_api_gateway ? "/connect/v" : "/api/connect/v") +
         percent_encode(protocol_version) + "/";
}

std::string build_oauth_url(const std::string &server_base_url, const std::string &client_id,
                            const std::string &consumer, const std::string &env_host) {
  std::string url = server_base_url + "/api/oauth2/token?client_id=" + percent_encode(client_id) +
                    "&consumer=" + percent_encode(consumer) + "&api=connect";
  // The parameter is left out entirely when there is no host, rather than sent with an empty
  // value.
  if (!env_host.empty()) url += "&zorvel_envhost=" + percent_encode(env_host);
  return url;
}

// The token is a path segment here, so a '/' inside it must become %2F or it would split the path.
// The result contains the bearer token and needs masking before it is logged.
std::string build_oauth_token_delete_url(const std::string &server_base_url,
                                         const std::string &access_token,
                                         const std::string &client_id) {
  return server_base_url + "/api/oauth2/token/" + percent_encode(access_token) +
         "?client_id=" + percent_encode(client_id) + "&api=connect";
}

SQLRETURN Connection::read_connection_config(ConfigMap &config) {
  const char *dsn_key = config_key(CK_DSN).name;
  if (!has_config_attr_value(config, dsn_key)) {
    LOG_ERROR("Couldn't read required connection attribute DSN");
    add_error(ERR_UNABLE_TO_CONNECT, "Couldn't read required connection attribute DSN");
    return SQL_ERROR;
  }
  ConfigMap profile = get_dsn_profile_config(get_config_attr_value(config, dsn_key));
  // config is both input and result: the caller's map gains the profile's settings. The profile is
  // a local map that is not used again, so it can be moved from.
  combine_configs(std::move(profile), config);
  return SQL_SUCCESS;
}

SQLRETURN Connection::apply_connection_config(const ConfigMap &config) {
  dsn = get_text_setting(config, CK_DSN);

  configure_logging(config);

  trace_libcurl = get_bool_setting(config, CK_TRACE_LIBCURL);
  LOG("Trace libCURL = %s", on_off(trace_libcurl));

  use_ssl = get_bool_setting(config, CK_USE_SSL);
  LOG("UseSSL = %s", true_false(use_ssl));

  ssl_verify_server = get_bool_setting(config, CK_SSL_VERIFY_SERVER);
  LOG("SSLVerifyServer = %s", true_false(ssl_verify_server));
  ssl_ca_file = get_text_setting(config, CK_SSL_CA_FILE);
  ssl_ca_path = get_text_setting(config, CK_SSL_CA_PATH);
  if (!ssl_ca_file.empty()) LOG("SSLCAFile = \"%s\"", ssl_ca_file.c_str());
  if (!ssl_ca_path.empty()) LOG("SSLCAPath = \"%s\"", ssl_ca_path.c_str());

  if (!has_config_attr_value(config, config_key(CK_SERVER_NAME).name)) {
    LOG_ERROR("Couldn't read required connection attribute ServerName");
    add_error(ERR_UNABLE_TO_CONNECT, "Couldn't read required connection attribute ServerName");
    return SQL_ERROR;
  }
  server_name = get_text_setting(config, CK_SERVER_NAME);
  LOG("ServerName = \"%s\"", server_name.c_str());

  client_id = get_text_setting(config, CK_CLIENT_ID);
  LOG("ClientId = \"%s\"", client_id.c_str());
  consumer = get_text_setting(config, CK_CONSUMER);
  LOG("Consumer = \"%s\"", consumer.c_str());
  env_host = get_text_setting(config, CK_ZORVEL_ENV_HOST);
  LOG("Zorvel EnvHost = \"%s\"", env_host.c_str());

  bypass_api_gateway = get_bool_setting(config, CK_BYPASS_API_GATEWAY);
  LOG("ByPassAPIGateway = %s", true_false(bypass_api_gateway));

  std::string version = get_text_setting(config, CK_SSL_VERSION);
  LOG("SSLVersion = \"%s\"", version.c_str());
  trim(version);
  to_lower(version);
  // Empty means not given, as for every key: the default, not a version the transport lacks.
  if (version.empty()) version = text_default(CK_SSL_VERSION);
  if (!is_one_of(version, kSslVersions)) {
    LOG_ERROR("SSLVersion must be one of tls1.3, tls1.2, tls1.1, tls1.0, ssl3 or ssl2 (got \"%s\")",
              version.c_str());
    add_error(ERR_UNABLE_TO_CONNECT,
              "SSLVersion must be one of tls1.3, tls1.2, tls1.1, tls1.0, ssl3 or ssl2 (got \"%s\")",
              version.c_str());
    return SQL_ERROR;
  }
  ssl_version = version;

  const int batch_size = get_int_setting(config, CK_QUERY_BATCH_SIZE);
  if (batch_size < 0) {
    LOG_ERROR("QueryBatchSize must be 0 (pages that grow) or a number of rows (got %d)",
              batch_size);
    add_error(ERR_UNABLE_TO_CONNECT,
              "QueryBatchSize must be 0 (pages that grow) or a number of rows (got %d)",
              batch_size);
    return SQL_ERROR;
  }
  dsn_batch_size = batch_size;
  LOG("QueryBatchSize = %d", dsn_batch_size);

  const int page_limit = get_int_setting(config, CK_PAGE_LIMIT_MB);
  const int stall = get_int_setting(config, CK_STALL_TIMEOUT);
  if (page_limit < 1 || page_limit > 1048576) {
    LOG_ERROR("PageLimitMB must be between 1 and 1048576 (got %d)", page_limit);
    add_error(ERR_UNABLE_TO_CONNECT, "PageLimitMB must be between 1 and 1048576 (got %d)",
              page_limit);
    return SQL_ERROR;
  }
  if (stall < 0) {
    LOG_ERROR("StallTimeout must be 0 (no limit) or a number of seconds (got %d)", stall);
    add_error(ERR_UNABLE_TO_CONNECT,
              "StallTimeout must be 0 (no limit) or a number of seconds (got %d)", stall);
    return SQL_ERROR;
  }
  page_limit_mb = static_cast<uint32_t>(page_limit);
  stall_timeout = static_cast<uint32_t>(stall);
  LOG("PageLimitMB = %d, StallTimeout = %d", page_limit, stall);
  const int whole = get_int_setting(config, CK_EXCHANGE_TIMEOUT);
  if (whole < 0) {
    LOG_ERROR("ExchangeTimeout must be 0 (no limit) or a number of seconds (got %d)", whole);
    add_error(ERR_UNABLE_TO_CONNECT,
              "ExchangeTimeout must be 0 (no limit) or a number of seconds (got %d)", whole);
    return SQL_ERROR;
  }
  exchange_timeout = static_cast<uint32_t>(whole);

  const int scroll_cache = get_int_setting(config, CK_SCROLL_CACHE_MB);
  if (scroll_cache < 0 || scroll_cache > 1048576) {
    LOG_ERROR("ScrollCacheMB must be between 0 and 1048576 (got %d)", scroll_cache);
    add_error(ERR_UNABLE_TO_CONNECT, "ScrollCacheMB must be between 0 and 1048576 (got %d)",
              scroll_cache);
    return SQL_ERROR;
  }
  scroll_cache_mb = static_cast<uint32_t>(scroll_cache);
  read_ahead_enabled = get_bool_setting(config, CK_READ_AHEAD);

  const int port_number = get_int_setting(config, CK_SERVER_PORT);
  if (port_number < 0 || port_number > 65535) {
    LOG_ERROR("ServerPort must be between 0 (the scheme's port) and 65535 (got %d)", port_number);
    add_error(ERR_UNABLE_TO_CONNECT,
              "ServerPort must be between 0 (the scheme's port) and 65535 (got %d)", port_number);
    return SQL_ERROR;
  }
  server_port = port_number;
  if (server_port != 0) {
    LOG("ServerPort = %d", server_port);
  } else {
    LOG("ServerPort = DEFAULT");
  }

  protocol_version = get_text_setting(config, CK_PROTOCOL_VERSION);
  if (protocol_version.empty()) protocol_version = text_default(CK_PROTOCOL_VERSION);
  LOG("ProtocolVersion = \"%s\"", protocol_version.c_str());

  std::string host = get_text_setting(config, CK_PROXY_HOST);
  if (!host.empty()) {
    std::string type = get_text_setting(config, CK_PROXY_TYPE);
    const int port = get_int_setting(config, CK_PROXY_PORT);
    trim(host);
    trim(type);
    to_lower(type);
    if (type.empty()) type = text_default(CK_PROXY_TYPE);
    if (port < 0 || port > 65535) {
      LOG_ERROR("ProxyPort must be between 0 and 65535 (got %d)", port);
      add_error(ERR_UNABLE_TO_CONNECT, "ProxyPort must be between 0 and 65535 (got %d)", port);
      return SQL_ERROR;
    }
    if (!is_one_of(type, kProxyTypes)) {
      LOG_ERROR("ProxyType must be one of http, socks4 or socks5 (got \"%s\")", type.c_str());
      add_error(ERR_UNABLE_TO_CONNECT,
                "ProxyType must be one of http, socks4 or socks5 (got \"%s\")", type.c_str());
      return SQL_ERROR;
    }
    proxy_host = host;
    proxy_type = type;
    proxy_port = port;
    LOG("Using %s proxy %s, port %d", proxy_type.c_str(), proxy_host.c_str(), proxy_port);
  } else {
    proxy_host.clear();
  }

  server_base_url = build_server_base_url(use_ssl, server_name, server_port);
  if (!bypass_api_gateway) {
    oauth_url = build_oauth_url(server_base_url, client_id, consumer, env_host);
    LOG("OAuth URL is:  %s", oauth_url.c_str());
  }
  service_base_url = build_service_base_url(server_base_url, bypass_api_gateway, protocol_version);
  LOG("Kyvo base URL is:  %s", service_base_url.c_str());

  use_utf8 = get_bool_setting(config, CK_USE_UTF8);
  LOG("Using %s for single-byte character-set strings.", use_utf8 ? "UTF-8" : "ANSI");

  const int max_length = get_int_setting(config, CK_DIAG_MSG_MAX_LENGTH);
  if (max_length != -1 && max_length <= 0) {
    LOG_ERROR("DiagMsgMaxLength must be -1 (no limit) or greater than 0 (got %d)", max_length);
    add_error(ERR_UNABLE_TO_CONNECT,
              "DiagMsgMaxLength must be -1 (no limit) or greater than 0 (got %d)", max_length);
    return SQL_ERROR;
  }
  diagmsg_max_length = max_length;
  if (diagmsg_max_length == -1) {
    LOG("Diagnostic message lengths are unlimited");
  } else {
    LOG("Diagnostic message lengths are limited to %d characters", diagmsg_max_length);
  }
  return SQL_SUCCESS;
}

// Needed after set_server_name, which changes only the name and leaves the stored URLs as they
// were. The server base must be rebuilt first because the service base starts with it. oauth_url
// is not rebuilt here and keeps the server name it was built with.
std::string Connection::get_kyvo_base_url() {
  server_base_url = build_server_base_url(use_ssl, server_name, server_port);
  service_base_url = build_service_base_url(server_base_url, bypass_api_gateway, protocol_version);
  LOG("Getting Kyvo base URL:  %s", service_base_url.c_str());
  return service_base_url;
}

}  // namespace zodbc
