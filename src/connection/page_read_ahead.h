#pragma once
// Reads the next page of a result while the application works through the current one: one
// page at a time per connection, on a thread and an HTTP handle of its own, so that the time of
// a long fetch approaches the larger of the driver's own time and the service's instead of
// their sum.
//
// A statement starts a read for the page that follows the one it holds; when it needs that page
// it takes the answer (waiting for it if it is still on its way) and checks it as it checks any
// answer, so that a fault of the page is reported by the fetch that reaches it, never earlier.
// A read that failed in transport is dropped and the statement asks again itself, with its own
// retries and records. Closing, cancelling or freeing the statement stops its read at once.
//
// The reader takes none of the connection's locks: each read carries the URL, the token, the
// secrets for the log mask and the time limits it needs.

#include <sql.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/http_transport.h"

namespace zodbc {

class PageReadAhead {
 public:
  struct Read {
    const void *owner = nullptr;  // the statement
    std::string url;
    std::string token;
    std::vector<std::string> secrets;  // never logged
    uint32_t connect_timeout = 0;
    uint32_t stall_timeout = 0;
    uint32_t timeout = 0;  // the statement's query time-out, seconds; 0: none
    uint32_t service_wait = 0;
    std::size_t response_limit = 0;
  };
  // What a read gave: the transport's code and the answer.
  struct Answer {
    SQLRETURN rc = SQL_ERROR;
    HTTPRequestResponse exchange;
  };

  // An idle reader closes its connection to the service after this long.
  static constexpr std::chrono::milliseconds kIdleConnectionLifetime{5000};

  PageReadAhead() = default;
  ~PageReadAhead();  // stops the read on its way and the thread
  PageReadAhead(const PageReadAhead &) = delete;
  PageReadAhead &operator=(const PageReadAhead &) = delete;

  // Settings of the handle the reader creates; taken when the next handle is made.
  void configure(const TransportSettings &settings);
  // Starts a read; false (nothing started) while another owner's read is held or on its way.
  // A read of the same owner still held is dropped first.
  bool start(Read read);
  // The answer of the owner's read of `url`, waited for: true with it; false when the owner has
  // no such read (then any read of the owner is stopped and dropped) or it failed in transport.
  bool take(const void *owner, const std::string &url, Answer &answer);
  // Ends the owner's read on its way at once (its transfer is aborted); lock-free for the
  // caller's purposes: may be called from any thread, waits for nothing.
  void abort(const void *owner);
  // Aborts the owner's read and waits until the reader lets go of it; drops its answer.
  void stop(const void *owner);
  // True while the owner has a read held or on its way (for tests and logs).
  bool has_read(const void *owner) const;

 private:
  void run() noexcept;
  static bool aborted(HTTPRequestResponse &exchange);
  // Under mutex_: forgets the slot's read and answer.
  void clear_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the worker waits on it
  std::condition_variable done_;  // take and stop wait on it
  Read read_;
  bool pending_ = false;  // a read waits for the worker
  bool running_ = false;  // the worker is reading it
  bool ready_ = false;    // its answer is in answer_
  Answer answer_;
  std::atomic<bool> abort_{false};
  bool stopping_ = false;
  TransportSettings settings_;
  bool settings_changed_ = false;
  std::thread worker_;
};

}  // namespace zodbc
