#pragma once
// The URL layouts of the service that depend on a connection's settings. S is "https" or
// "http", H the server name, :P present only for a port other than 0.
//   server base   S://H:P
//   service base  S://H:P/api/connect/vN/  (S://H:P/connect/vN/ when the gateway is bypassed)
//   OAuth token   S://H:P/api/oauth2/token?client_id=C&consumer=K&api=connect[&zorvel_envhost=E]
//   token delete  S://H:P/api/oauth2/token/T?client_id=C&api=connect
// Values placed in a query or a path segment are percent-encoded, so that none of them can add
// a parameter or another path segment; ordinary identifiers are unchanged by it.

#include <string>

namespace zodbc {

// Every byte outside the unreserved set of RFC 3986 (A-Z a-z 0-9 - . _ ~) as %XX.
std::string percent_encode(const std::string &text);

std::string build_server_base_url(bool use_ssl, const std::string &server_name, int server_port);
std::string build_service_base_url(const std::string &server_base_url, bool bypass_api_gateway,
                                   const std::string &protocol_version);
std::string build_oauth_url(const std::string &server_base_url, const std::string &client_id,
                            const std::string &consumer, const std::string &env_host);
std::string build_oauth_token_delete_url(const std::string &server_base_url,
                                         const std::string &access_token,
                                         const std::string &client_id);

}  // namespace zodbc
