#pragma once
// Masking of secrets in text bound for the log: known values (the password, the token, the
// session id) and what has the shape of a credential whatever its value.

#include <string>
#include <vector>

namespace zodbc {

// Replaces in text every occurrence of the given secrets, the string values of JSON members that
// hold credentials ("password", "access_token", ...), the credentials of Authorization headers
// and the identifier after "/sessions/" or "/oauth2/token/" in paths with kSecretMask. The last
// three need no known value, so a login response is masked before its token is known.
std::string mask_secrets(const std::string &text, const std::vector<std::string> &secrets);

}  // namespace zodbc
