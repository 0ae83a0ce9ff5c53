// libcurl, loaded at the first call the driver makes to it instead of by the dynamic linker with
// the driver. The Driver Manager looks up some hundred and fifty function names in the driver at
// every connect, and each name the driver does not have is searched for in every library of the
// driver's dependency scope; libcurl would bring some thirty libraries into it (TLS, Kerberos,
// LDAP, SSH, IDN, compression). Loaded on its own (RTLD_LOCAL), those stay out of the scope.
//
// The functions below are the libcurl calls the driver makes, each resolved once and forwarded;
// they keep libcurl's names, so that the transport code calls libcurl as it always does. They are
// not exported from libzodbc.so (its version script exports the ODBC entry points only).
#define CURL_DISABLE_TYPECHECK 1
#include "connection/curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

// The enum parameters before "..." are declared by curl.h; va_start with them is what libcurl
// itself does.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace zodbc {

namespace {

// The library's name as the dynamic linker knows it: its ABI version, unchanged since 7.16.
const char *const kCurlLibrary = "libcurl.so.4";

struct CurlFunctions {
  CURLcode (*global_init)(long);
  CURL *(*easy_init)();
  void (*easy_cleanup)(CURL *);
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL *);
  const char *(*easy_strerror)(CURLcode);
  CURLM *(*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM *);
  CURLMcode (*multi_add_handle)(CURLM *, CURL *);
  CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
  CURLMcode (*multi_perform)(CURLM *, int *);
  CURLMcode (*multi_poll)(CURLM *, struct curl_waitfd[], unsigned int, int, int *);
  CURLMsg *(*multi_info_read)(CURLM *, int *);
  struct curl_slist *(*slist_append)(struct curl_slist *, const char *);
  void (*slist_free_all)(struct curl_slist *);
  CURLU *(*url)();
  void (*url_cleanup)(CURLU *);
  CURLUcode (*url_get)(CURLU *, CURLUPart, char **, unsigned int);
  CURLUcode (*url_set)(CURLU *, CURLUPart, const char *, unsigned int);
  void (*free)(void *);
};

struct Loaded {
  bool ok = false;
  std::string error;
  CurlFunctions f{};
};

template <typename Fn>
bool resolve(void *library, const char *name, Fn &slot, std::string &error) {
  void *address = dlsym(library, name);
  if (address == nullptr) {
    error = std::string("libcurl has no ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(address);
  return true;
}

Loaded load() {
  Loaded loaded;
  void *library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    loaded.error = std::string("couldn't load ") + kCurlLibrary + ": " + (why ? why : "?");
    return loaded;
  }
  CurlFunctions &f = loaded.f;
  std::string &e = loaded.error;
  loaded.ok = resolve(library, "curl_global_init", f.global_init, e) &&
              resolve(library, "curl_easy_init", f.easy_init, e) &&
              resolve(library, "curl_easy_cleanup", f.easy_cleanup, e) &&
              resolve(library, "curl_easy_setopt", f.easy_setopt, e) &&
              resolve(library, "curl_easy_getinfo", f.easy_getinfo, e) &&
              resolve(library, "curl_easy_perform", f.easy_perform, e) &&
              resolve(library, "curl_easy_strerror", f.easy_strerror, e) &&
              resolve(library, "curl_multi_init", f.multi_init, e) &&
              resolve(library, "curl_multi_cleanup", f.multi_cleanup, e) &&
              resolve(library, "curl_multi_add_handle", f.multi_add_handle, e) &&
              resolve(library, "curl_multi_remove_handle", f.multi_remove_handle, e) &&
              resolve(library, "curl_multi_perform", f.multi_perform, e) &&
              resolve(library, "curl_multi_poll", f.multi_poll, e) &&
              resolve(library, "curl_multi_info_read", f.multi_info_read, e) &&
              resolve(library, "curl_slist_append", f.slist_append, e) &&
              resolve(library, "curl_slist_free_all", f.slist_free_all, e) &&
              resolve(library, "curl_url", f.url, e) &&
              resolve(library, "curl_url_cleanup", f.url_cleanup, e) &&
              resolve(library, "curl_url_get", f.url_get, e) &&
              resolve(library, "curl_url_set", f.url_set, e) &&
              resolve(library, "curl_free", f.free, e);
  // Never closed: handles and libcurl's global state live as long as the process.
  return loaded;
}

// Loaded once (a function-local static: every later call is one load of its guard).
const Loaded &curl() {
  static const Loaded loaded = load();
  return loaded;
}

}  // namespace

const char *curl_library_error() {
  const Loaded &c = curl();
  return c.ok ? nullptr : c.error.c_str();
}

}  // namespace zodbc

using zodbc::curl;

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().ok ? curl().f.global_init(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init() {
  return curl().ok ? curl().f.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL *handle) {
  if (curl().ok) curl().f.easy_cleanup(handle);
}

// One argument follows the option; its type is told by the option's number, as in libcurl.
CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...) {
  if (!curl().ok) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().f.easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().f.easy_setopt(handle, option, va_arg(args, void *));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().f.easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().f.easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = curl().f.easy_setopt(handle, option, va_arg(args, void *));
  }
  va_end(args);
  return rc;
}

// Every info is written through the one pointer that follows.
CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...) {
  if (!curl().ok) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void *out = va_arg(args, void *);
  va_end(args);
  return curl().f.easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL *handle) {
  return curl().ok ? curl().f.easy_perform(handle) : CURLE_FAILED_INIT;
}

const char *curl_easy_strerror(CURLcode code) {
  return curl().ok ? curl().f.easy_strerror(code) : "libcurl could not be loaded";
}

CURLM *curl_multi_init() {
  return curl().ok ? curl().f.multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM *multi) {
  return curl().ok ? curl().f.multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *handle) {
  return curl().ok ? curl().f.multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *handle) {
  return curl().ok ? curl().f.multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM *multi, int *running) {
  return curl().ok ? curl().f.multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM *multi, struct curl_waitfd extra[], unsigned int extra_count,
                          int timeout_ms, int *ready) {
  return curl().ok ? curl().f.multi_poll(multi, extra, extra_count, timeout_ms, ready)
                   : CURLM_INTERNAL_ERROR;
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *left) {
  return curl().ok ? curl().f.multi_info_read(multi, left) : nullptr;
}

struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text) {
  return curl().ok ? curl().f.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist *list) {
  if (curl().ok) curl().f.slist_free_all(list);
}

CURLU *curl_url() {
  return curl().ok ? curl().f.url() : nullptr;
}

void curl_url_cleanup(CURLU *url) {
  if (curl().ok) curl().f.url_cleanup(url);
}

CURLUcode curl_url_get(CURLU *url, CURLUPart part, char **out, unsigned int flags) {
  return curl().ok ? curl().f.url_get(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU *url, CURLUPart part, const char *text, unsigned int flags) {
  return curl().ok ? curl().f.url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void *p) {
  if (curl().ok) curl().f.free(p);
}

}  // extern "C"
