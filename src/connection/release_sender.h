#pragma once
// Sends a connection's queued releases (the DELETE of a closed cursor or a dropped prepared
// statement) on a thread and an HTTP handle of its own, so that the application's next calls go
// on over the connection's handle meanwhile. Releases go out one at a time, in the order queued;
// one that must be retried stays at the head, so that later releases never overtake it, until
// the connection's next exchange gives it another try (kMaxAttempts in all).
//
// The sender takes none of the connection's locks: each release carries what sending it needs
// (its URL, the bearer token and the secrets of its session), and the connection tells the
// sender when a session ends, so that releases of an old session are dropped, not sent.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/http_transport.h"

namespace zodbc {

class ReleaseSender {
 public:
  // What sending one release gave.
  enum class Outcome {
    kDone,   // released, or the service no longer has it
    kRetry,  // not released: keep it for the next attempt
  };
  // A release is tried this many times in all before it is given up (and logged).
  static constexpr int kMaxAttempts = 3;
  // One release and the session it belongs to.
  struct Release {
    std::string resource;  // for the log
    std::string url;
    uint64_t generation = 0;  // of the session
    std::string token;
    std::vector<std::string> secrets;
    uint32_t connect_timeout = 0;
    uint32_t stall_timeout = 0;
    uint64_t serial = 0;  // set by add: tells the head apart from a later one after a clear
  };

  ReleaseSender() = default;
  ~ReleaseSender();  // stops the thread (what is queued is dropped)
  ReleaseSender(const ReleaseSender &) = delete;
  ReleaseSender &operator=(const ReleaseSender &) = delete;

  // Settings of the handle the sender creates; taken when the next handle is made.
  void configure(const TransportSettings &settings);
  // Queues a release; starts the thread on the first one.
  void add(Release release);
  // Releases queued or being sent.
  std::size_t size() const;
  // Releases of sessions before this one are dropped, not sent.
  void set_generation(uint64_t generation);
  // A release got no answer at all (time-out, stall, no connection): the sender sends nothing
  // more until answered() says the service answers again.
  bool unanswering() const;
  void answered();
  // Gives a release held for a retry its next attempt (the connection is about to exchange).
  void retry_held();
  // Gives a held release its next attempt and waits until the sender has nothing left it could
  // send now: the queue is empty, its head waits for a retry, or the service stopped answering.
  // At most one release's time limit when the service stops answering.
  void wait_idle();
  // Drops everything queued (the session they belong to is gone).
  void clear();
  // Stops and joins the thread after the release it is sending; drops the rest.
  void stop();

 private:
  void run() noexcept;
  // unanswered: the service gave no answer at all.
  static Outcome send(HttpTransport &transport, const Release &release, bool &unanswered);
  // Under mutex_: true when the worker has nothing it may send now.
  bool idle_locked() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the worker waits on it
  std::condition_variable idle_;  // wait_idle waits on it
  std::deque<Release> queue_;     // in order; the head is the one being sent or held
  int head_attempts_ = 0;
  bool sending_ = false;
  bool held_ = false;                     // the head failed and waits for retry_held
  std::atomic<bool> unanswering_{false};  // written under mutex_, read without it
  bool stopping_ = false;
  uint64_t generation_ = 0;
  TransportSettings settings_;
  bool settings_changed_ = false;
  uint64_t next_serial_ = 0;
  std::thread worker_;
};

}  // namespace zodbc
