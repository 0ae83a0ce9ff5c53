#pragma once
// libcurl is loaded by the driver at its first libcurl call, not with the driver (see
// curl_library.cpp); the transport calls libcurl's functions as declared by curl/curl.h.

namespace zodbc {

// Why libcurl could not be loaded, or nullptr when it was. The first call loads it.
const char *curl_library_error();

}  // namespace zodbc
