// See fake_curl.h. Only the calls the driver makes are provided (the easy interface, the multi
// interface over one easy handle at a time, lists and the URL parser); every option the driver sets
// is accepted, and the ones that carry callbacks, their data or the request are kept.
#define CURL_DISABLE_TYPECHECK 1
#include "fake_curl.h"

#include <curl/curl.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "connection/curl_library.h"

// The enum parameters before "..." are declared by curl.h; va_start with them is what libcurl
// itself does.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace fakecurl {
namespace {

using WriteFn = size_t (*)(char *, size_t, size_t, void *);
using ProgressFn = int (*)(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// Set by curl_easy_setopt and read by curl_easy_perform. The strings are copies, but post_fields
// and the callback data are the caller's own pointers, so what they point to must stay alive until
// the transfer has ended.
struct Handle {
  WriteFn header_fn = nullptr;
  void *header_data = nullptr;
  WriteFn write_fn = nullptr;
  void *write_data = nullptr;
  ProgressFn progress_fn = nullptr;
  void *progress_data = nullptr;
  char *error_buffer = nullptr;
  std::string url;
  std::string method = "GET";
  // A non-empty value wins over method; setting the option to null empties it and brings method
  // back into force.
  std::string custom;
  const char *post_fields = nullptr;
  // A negative size means that post_fields ends at its first zero byte; zero or more is an exact
  // byte count, so such a body may contain zero bytes.
  curl_off_t post_size = -1;
  long last_status = 0;
  std::string content_type;
};

// The connection's release sender makes its transfers on a thread of its own: the script and
// the log are shared with it.
std::mutex &state_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a bare reference, as log() does; callers take state_mutex() first and hold it for as
// long as they use the reference.
std::deque<Answer> &pending() {
  static std::deque<Answer> answers;
  return answers;
}
std::vector<Request> &log() {
  static std::vector<Request> requests;
  return requests;
}

}  // namespace

// Replaces the script instead of adding to it: answers left over from an earlier script are
// dropped.
void script(std::deque<Answer> answers) {
  std::lock_guard<std::mutex> lock(state_mutex());
  pending() = std::move(answers);
}
// The copy is made under the lock, so the caller can walk it while another thread's transfers go
// on adding to the log.
std::vector<Request> requests() {
  std::lock_guard<std::mutex> lock(state_mutex());
  return log();
}
void clear_requests() {
  std::lock_guard<std::mutex> lock(state_mutex());
  log().clear();
}

}  // namespace fakecurl

using fakecurl::Handle;

extern "C" {

CURLcode curl_global_init(long) {
  return CURLE_OK;
}
void curl_global_cleanup(void) {}

CURL *curl_easy_init(void) {
  return reinterpret_cast<CURL *>(new Handle);
}

void curl_easy_cleanup(CURL *curl) {
  delete reinterpret_cast<Handle *>(curl);
}

const char *curl_easy_strerror(CURLcode code) {
  return code == CURLE_OK ? "No error" : "Fake transfer error";
}

CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
  Handle *h = reinterpret_cast<Handle *>(curl);
  if (h == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  va_list args;
  va_start(args, option);
  switch (option) {
    case CURLOPT_HEADERFUNCTION:
      h->header_fn = va_arg(args, fakecurl::WriteFn);
      break;
    case CURLOPT_HEADERDATA:
      h->header_data = va_arg(args, void *);
      break;
    case CURLOPT_WRITEFUNCTION:
      h->write_fn = va_arg(args, fakecurl::WriteFn);
      break;
    case CURLOPT_WRITEDATA:
      h->write_data = va_arg(args, void *);
      break;
    case CURLOPT_XFERINFOFUNCTION:
      h->progress_fn = va_arg(args, fakecurl::ProgressFn);
      break;
    case CURLOPT_XFERINFODATA:
      h->progress_data = va_arg(args, void *);
      break;
    case CURLOPT_ERRORBUFFER:
      h->error_buffer = va_arg(args, char *);
      break;
    case CURLOPT_URL: {
      const char *url = va_arg(args, const char *);
      h->url = url != nullptr ? url : "";
      break;
    }
    case CURLOPT_HTTPGET:
      h->method = "GET";
      break;
    case CURLOPT_POST:
      h->method = "POST";
      break;
    case CURLOPT_CUSTOMREQUEST: {
      const char *custom = va_arg(args, const char *);
      h->custom = custom != nullptr ? custom : "";
      break;
    }
    case CURLOPT_POSTFIELDS:
      h->post_fields = va_arg(args, const char *);
      break;
    case CURLOPT_POSTFIELDSIZE_LARGE:
      h->post_size = va_arg(args, curl_off_t);
      break;
    default:
      break;  // every other option is accepted and has no effect here
  }
  va_end(args);
  return CURLE_OK;
}

// Runs one transfer from start to end on the calling thread: log the request, take an answer, then
// call the progress, header and body callbacks in that order. A callback that refuses its data
// ends the transfer early, and last_status then keeps its earlier value.
CURLcode curl_easy_perform(CURL *curl) {
  Handle *h = reinterpret_cast<Handle *>(curl);
  if (h == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  fakecurl::Request request;
  request.method = !h->custom.empty() ? h->custom : h->method;
  request.url = h->url;
  // The test is on the effective verb, so a custom DELETE set over a POST is logged without a
  // body.
  if (request.method == "POST" && h->post_fields != nullptr) {
    request.body =
        h->post_size >= 0 ? std::string(h->post_fields, h->post_size) : std::string(h->post_fields);
  }
  fakecurl::Answer answer;
  {
    // Logging and taking the answer share one lock, so the log has the same order as the answers
    // handed out. The lock ends before the callbacks run: the mutex is not recursive, and a
    // callback that called script() or requests() under it would deadlock.
    std::lock_guard<std::mutex> lock(fakecurl::state_mutex());
    fakecurl::log().push_back(request);
    // Keeps the default status of 200 and leaves the script alone, so a release sent from the
    // other thread at an unpredictable moment cannot take the answer meant for the next query.
    if (request.method == "DELETE") {
      answer.body = "{}";
    } else if (!fakecurl::pending().empty()) {
      answer = std::move(fakecurl::pending().front());
      fakecurl::pending().pop_front();
    } else {
      answer.status = 404;
      answer.body = "{\"error\":\"no scripted answer\"}";
    }
  }

  // Called once, before the first header. An abort here still leaves the request in the log and
  // its answer used up.
  if (h->progress_fn != nullptr && h->progress_fn(h->progress_data, 0, 0, 0, 0) != 0) {
    return CURLE_ABORTED_BY_CALLBACK;
  }
  // True only if the callback took the whole line, which is libcurl's rule for success; a handle
  // without a callback accepts everything.
  auto deliver_header = [h](std::string line) -> bool {
    if (h->header_fn == nullptr) return true;
    // A private copy, as libcurl's buffer is: the callback must not rely on a terminator.
    std::unique_ptr<char[]> copy(new char[line.size() > 0 ? line.size() : 1]);
    std::memcpy(copy.get(), line.data(), line.size());
    return h->header_fn(copy.get(), 1, line.size(), h->header_data) == line.size();
  };
  if (!deliver_header("HTTP/1.1 " + std::to_string(answer.status) + " Fake\r\n"))
    return CURLE_WRITE_ERROR;
  // This is what curl_easy_getinfo reports; a Content-Type among the scripted headers goes to the
  // header callback but does not change it.
  h->content_type = "application/json";
  for (const std::string &line : answer.headers) {
    if (!deliver_header(line + "\r\n")) return CURLE_WRITE_ERROR;
  }
  if (!deliver_header("Content-Length: " + std::to_string(answer.body.size()) + "\r\n") ||
      !deliver_header("\r\n"))
    return CURLE_WRITE_ERROR;
  // The body in pieces of varying size, as the network delivers it.
  size_t offset = 0;
  // Sizes run 7, 22, 67, 202 and so on, so a body of 100 bytes arrives as 7, 22, 67 and a last
  // piece of 4. Readers thus meet tokens cut at awkward places. An empty body makes no call at
  // all.
  size_t piece = 7;
  while (offset < answer.body.size()) {
    size_t n = std::min(piece, answer.body.size() - offset);
    // An allocation of exactly n bytes lets an address sanitizer notice a callback that reads past
    // its piece.
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), answer.body.data() + offset, n);
    if (h->write_fn != nullptr && h->write_fn(copy.get(), 1, n, h->write_data) != n)
      return CURLE_WRITE_ERROR;
    offset += n;
    piece = piece * 3 + 1;
  }
  h->last_status = answer.status;
  return CURLE_OK;
}

// The driver drives one easy handle at a time through a multi handle; the transfer runs whole
// in the first curl_multi_perform, and its end is the one message curl_multi_info_read gives.
namespace fakecurl {
// A null message.easy_handle means that the transfer has not run yet; done means that its message
// has been handed out. The easy handle is borrowed, and cleanup does not free it.
struct Multi {
  CURL *easy = nullptr;
  bool done = false;
  CURLMsg message{};
};
Multi *multi_of(CURLM *handle) {
  return reinterpret_cast<Multi *>(handle);
}
}  // namespace fakecurl

CURLM *curl_multi_init(void) {
  return reinterpret_cast<CURLM *>(new fakecurl::Multi);
}
CURLMcode curl_multi_cleanup(CURLM *handle) {
  delete fakecurl::multi_of(handle);
  return CURLM_OK;
}
CURLMcode curl_multi_add_handle(CURLM *handle, CURL *easy) {
  fakecurl::Multi *multi = fakecurl::multi_of(handle);
  if (multi == nullptr || easy == nullptr || multi->easy != nullptr) return CURLM_BAD_HANDLE;
  multi->easy = easy;
  multi->done = false;
  // Clearing the message is what lets curl_multi_perform run again when the same easy handle is
  // added for another transfer.
  multi->message = CURLMsg{};
  return CURLM_OK;
}
CURLMcode curl_multi_remove_handle(CURLM *handle, CURL *easy) {
  fakecurl::Multi *multi = fakecurl::multi_of(handle);
  if (multi == nullptr || multi->easy != easy) return CURLM_BAD_EASY_HANDLE;
  multi->easy = nullptr;
  return CURLM_OK;
}
CURLMcode curl_multi_perform(CURLM *handle, int *running) {
  fakecurl::Multi *multi = fakecurl::multi_of(handle);
  if (multi == nullptr) return CURLM_BAD_HANDLE;
  // The second condition keeps repeated calls from running the transfer again and using up another
  // answer.
  if (multi->easy != nullptr && multi->message.easy_handle == nullptr) {
    multi->message.msg = CURLMSG_DONE;
    multi->message.easy_handle = multi->easy;
    // A failed transfer shows only in this result; the function itself still returns CURLM_OK.
    multi->message.data.result = curl_easy_perform(multi->easy);
  }
  if (running != nullptr) *running = 0;
  return CURLM_OK;
}
// Gives the message once per added handle. The pointer leads into the Multi, so it must be read
// before the next add or the cleanup.
CURLMsg *curl_multi_info_read(CURLM *handle, int *queued) {
  fakecurl::Multi *multi = fakecurl::multi_of(handle);
  if (queued != nullptr) *queued = 0;
  if (multi == nullptr || multi->done || multi->message.easy_handle == nullptr) return nullptr;
  multi->done = true;
  return &multi->message;
}
// Returns at once whatever the time-out, since no transfer is still under way between calls.
CURLMcode curl_multi_poll(CURLM *handle, struct curl_waitfd *, unsigned int, int, int *numfds) {
  if (numfds != nullptr) *numfds = 0;
  return handle == nullptr ? CURLM_BAD_HANDLE : CURLM_OK;
}

CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
  Handle *h = reinterpret_cast<Handle *>(curl);
  if (h == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  va_list args;
  va_start(args, info);
  CURLcode rc = CURLE_OK;
  switch (info) {
    case CURLINFO_RESPONSE_CODE:
      *va_arg(args, long *) = h->last_status;
      break;
    // The string belongs to the handle and must not be freed by the caller; before the first
    // transfer it is empty, not null.
    case CURLINFO_CONTENT_TYPE:
      *va_arg(args, char **) = const_cast<char *>(h->content_type.c_str());
      break;
    case CURLINFO_TOTAL_TIME:
      *va_arg(args, double *) = 0.001;
      break;
    case CURLINFO_NUM_CONNECTS:
    case CURLINFO_REDIRECT_COUNT:
      *va_arg(args, long *) = 0;
      break;
    default:
      // The caller's variable is left unwritten here.
      rc = CURLE_UNKNOWN_OPTION;
      break;
  }
  va_end(args);
  return rc;
}

// Returns the head of the list, which changes only when the list was empty. If the item cannot be
// allocated, the result is null and the old list still belongs to the caller.
struct curl_slist *curl_slist_append(struct curl_slist *list, const char *data) {
  auto *item = static_cast<curl_slist *>(std::malloc(sizeof(curl_slist)));
  if (item == nullptr) return nullptr;
  item->data = strdup(data);
  item->next = nullptr;
  if (list == nullptr) return item;
  curl_slist *last = list;
  while (last->next != nullptr) last = last->next;
  last->next = item;
  return list;
}

void curl_slist_free_all(struct curl_slist *list) {
  while (list != nullptr) {
    // Read before the item is freed, as the link lives inside it.
    curl_slist *next = list->next;
    std::free(list->data);
    std::free(list);
    list = next;
  }
}

// The URL interface, for the host and port the driver names in its failure records. Enough of
// a parser for the URLs the driver builds: scheme://[user@]host[:port][/path].
struct Curl_URL {
  // Kept whole and split again on each curl_url_get; a URL refused by curl_url_set leaves the
  // earlier one in place.
  std::string url;
};

CURLU *curl_url(void) {
  return new Curl_URL;
}

void curl_url_cleanup(CURLU *handle) {
  delete handle;
}

CURLUcode curl_url_set(CURLU *handle, CURLUPart what, const char *part, unsigned int) {
  if (handle == nullptr || part == nullptr) return CURLUE_BAD_HANDLE;
  if (what != CURLUPART_URL) return CURLUE_UNKNOWN_PART;
  const std::string url = part;
  if (url.find("://") == std::string::npos) return CURLUE_MALFORMED_INPUT;
  handle->url = url;
  return CURLUE_OK;
}

CURLUcode curl_url_get(CURLU *handle, CURLUPart what, char **part, unsigned int flags) {
  if (handle == nullptr || part == nullptr) return CURLUE_BAD_HANDLE;
  *part = nullptr;
  const std::string &url = handle->url;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return CURLUE_MALFORMED_INPUT;
  const std::string scheme = url.substr(0, scheme_end);
  std::string authority = url.substr(scheme_end + 3);
  // Cutting the path and query off first keeps an '@' or ':' in them from being taken for user
  // information or a port.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address. In "[::1]:8443" the last colon (5) follows
  // the bracket (4), so the port is 8443; in "[::1]" the last colon (2) comes before it, so there
  // is no port.
  const bool has_port =
      colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  std::string value;
  if (what == CURLUPART_HOST) {
    // The brackets of an IPv6 address stay in the host.
    value = has_port ? authority.substr(0, colon) : authority;
    if (value.empty()) return CURLUE_NO_HOST;
  } else if (what == CURLUPART_PORT) {
    if (has_port) {
      value = authority.substr(colon + 1);
    } else if ((flags & CURLU_DEFAULT_PORT) != 0) {
      value = scheme == "https" ? "443" : "80";
    } else {
      return CURLUE_NO_PORT;
    }
  } else {
    return CURLUE_UNKNOWN_PART;
  }
  *part = strdup(value.c_str());
  // The string now belongs to the caller, who releases it with curl_free; strdup allocates with
  // malloc, which matches the free there.
  return *part != nullptr ? CURLUE_OK : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void *p) {
  std::free(p);
}

}  // extern "C"

// The driver's loader of libcurl (src/connection/curl_library.cpp, left out of the fuzz build):
// the stand-in is linked in, so there is nothing to load.
namespace zodbc {
const char *curl_library_error() {
  return nullptr;
}
}  // namespace zodbc
