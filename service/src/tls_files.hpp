// Checks the certificate and key files before the server starts, so that a file the
// service cannot use is named with the reason (the TLS library's own failure says
// neither which file nor why).
#pragma once

#include <string>

namespace kyvo {

// True when `cert_file` holds a PEM certificate and `key_file` its PEM private key;
// otherwise false with `error` naming the file and the reason.
bool check_tls_files(const std::string &cert_file, const std::string &key_file, std::string &error);

}  // namespace kyvo
