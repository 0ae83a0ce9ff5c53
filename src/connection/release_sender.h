#pragma once
// Sends a connection's queued releases (the DELETE of a closed cursor or a dropped prepared
// statement) on a thread and an HTTP handle of its own, so that the application's next calls go
// on over the connection's handle meanwhile. Releases go out one at a time, in the order queued;
// one that must be retried stays at the head, so that later releases never overtake it, until
// the connection's next exchange gives it another try (kMaxAttempts in all).
//
// A queued release waits for the connection's next exchange and goes out beside it: only then is
// there something to overlap. What is still queued when the connection ends its session (or
// keeps it for reuse) goes out over the connection's own handle, already connected, instead of
// waiting for a second connection to the service to be set up: an application that connects,
// runs one statement and disconnects pays nothing for the sender.
//
// A service that announces it at login takes releases in a header of the connection's next
// request of the session instead (Kyvo-Release: resource, resource, ...), and says in the
// answer how many it took (Kyvo-Released: n): then nothing is sent apart and no thread is
// started. What it did not take goes back to the head of the queue, in order, and is sent apart
// as above.
//
// The sender takes none of the connection's locks: the connection hands it a copy of what sending
// needs (base URL, bearer token, secrets for the log mask, time-outs) for each session, and each
// release names the session it belongs to, so that releases of an old session are dropped, never
// sent with another session's token.

#include <atomic>
#include <chrono>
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
  // An idle sender closes its connection to the service after this long, so that a pool of idle
  // connections does not hold twice as many on the service; the next release opens a new one.
  static constexpr std::chrono::milliseconds kIdleConnectionLifetime{5000};
  // What sending the releases of a session needs, handed over by the connection whenever it
  // changes (login, a changed connection time-out, reuse of a kept session).
  struct Session {
    uint64_t generation = 0;
    std::string base_url;  // a release's URL is this followed by its resource
    std::string token;
    std::vector<std::string> secrets;  // never logged
    uint32_t connect_timeout = 0;
    uint32_t stall_timeout = 0;
    // The service takes releases in the Kyvo-Release header of a request of the session.
    bool takes_release_header = false;
  };
  // Releases one request carries at most (the service takes more: a bound of its own).
  static constexpr std::size_t kMaxRiding = 32;
  ReleaseSender() = default;
  ~ReleaseSender();  // stops the thread (what is queued is dropped)
  ReleaseSender(const ReleaseSender &) = delete;
  ReleaseSender &operator=(const ReleaseSender &) = delete;

  // Settings of the handle the sender creates; taken when the next handle is made.
  void configure(const TransportSettings &settings);
  // Queues the release of a resource of the session of that generation (one of an older
  // session is dropped at once); starts the thread on the first one. Takes only the sender's
  // own lock: a statement freed on another thread may queue its releases.
  void add(const std::string &resource, uint64_t generation);
  // Releases queued or being sent.
  std::size_t size() const;
  // The current session; releases of earlier ones are dropped, not sent.
  void set_session(Session session);
  // The session ended: its releases are dropped, and no release is sent until the next one.
  void end_session();
  // A release got no answer at all (time-out, stall, no connection): the sender sends nothing
  // more until answered() says the service answers again.
  bool unanswering() const;
  void answered();
  // The connection is about to exchange: what is queued goes out now, beside that exchange, and
  // a release held for a retry gets its next attempt. Starts the thread when first needed.
  void exchange_starting();
  // Like exchange_starting, then waits until the sender has nothing left it could send now: the
  // queue is empty, its head waits for a retry, or the service stopped answering. At most one
  // release's time limit when the service stops answering.
  void wait_idle();
  // Waits for the release being sent, if any, then sends what is queued through the given
  // transport (the connection's own, idle and connected) in order, with the same rules: a
  // release to retry stays queued for the next exchange, and a release without an answer stops
  // the sending (see unanswering).
  void send_queued_through(HttpTransport &transport);
  // Stops and joins the thread after the release it is sending; drops the rest.
  void stop();

  // For the connection's request to url: the queued releases (their resources, in order, at
  // most kMaxRiding) that go in its Kyvo-Release header, taken off the queue. None when the
  // session's service does not take the header, url is not one of the session's statement
  // requests, a release is being sent or held for a retry, or the head came back from a ride
  // already (order: nothing overtakes it).
  std::vector<std::string> take_riding(const std::string &url);
  // What the service did with the releases that took_riding gave: the first `acknowledged`
  // are released; the rest go back to the head of the queue, in order, and are sent apart.
  // answered_without_ack: an answer came that did not mention them, so the service (or what
  // stands in between) does not take the header after all; the session stops offering it.
  void rode(std::size_t acknowledged, bool answered_without_ack);

 private:
  void run() noexcept;
  // unanswered: the service gave no answer at all.
  struct Release {
    std::string resource;
    uint64_t generation = 0;  // of the session it belongs to
    uint64_t serial = 0;      // tells the head apart from a later one after a clear
    bool rode = false;        // rode on a request and was not taken: sent apart now
  };
  static Outcome send(HttpTransport &transport, const Release &release, const Session &session,
                      bool &unanswered);
  // Under mutex_: true when the worker has nothing it may send now.
  bool idle_locked() const;
  // Under mutex_: whether the head may be sent now.
  bool head_ready_locked() const;
  // Under mutex_: everything queued may go; starts the worker when needed.
  void release_queued_locked();
  // Under mutex_, the queue not empty: drops the head when it belongs to an ended session.
  bool drop_stale_head_locked();
  // Under mutex_: what sending the head gave; true when the next one may follow at once.
  bool settle_head_locked(const Release &release, Outcome outcome, bool unanswered);

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the worker waits on it
  std::condition_variable idle_;  // wait_idle waits on it
  std::deque<Release> queue_;     // in order; the head is the one being sent or held
  std::vector<Release> riding_;   // taken off the queue for the request under way
  int head_attempts_ = 0;
  bool sending_ = false;
  bool held_ = false;                     // the head failed and waits for exchange_starting
  bool retry_asked_ = false;              // an exchange since the head was queued or failed
  std::atomic<bool> unanswering_{false};  // written under mutex_, read without it
  bool stopping_ = false;
  Session session_;
  bool has_session_ = false;
  TransportSettings settings_;
  bool settings_changed_ = false;
  uint64_t next_serial_ = 0;
  uint64_t released_serial_ = 0;  // releases up to this serial may be sent by the worker
  std::thread worker_;
};

}  // namespace zodbc
