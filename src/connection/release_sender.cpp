// The thread that sends a connection's releases while the application's calls go on.
#include "connection/release_sender.h"

#include "driver/log.h"

namespace zodbc {

ReleaseSender::~ReleaseSender() {
  stop();
}

void ReleaseSender::configure(const TransportSettings &settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  settings_changed_ = true;
}

void ReleaseSender::add(const std::string &resource, uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_session_ || generation != session_.generation) {
    LOG("%s belonged to an earlier session; nothing to release", resource.c_str());
    return;
  }
  // It goes with the connection's next exchange, or through the connection at its end.
  queue_.push_back(Release{resource, generation, ++next_serial_});
}

void ReleaseSender::release_queued_locked() {
  released_serial_ = next_serial_;
  if (queue_.empty()) return;
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (...) {
      // No thread: what is queued goes through the connection at the end of its session.
      LOG_ERROR("Couldn't start the thread that sends releases");
      return;
    }
  }
  wake_.notify_one();
}

std::size_t ReleaseSender::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + riding_.size();
}

void ReleaseSender::set_session(Session session) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The same session again (a changed time-out): a header its service was found not to take
  // stays unused.
  if (has_session_ && session.generation == session_.generation && !session_.takes_release_header) {
    session.takes_release_header = false;
  }
  session_ = std::move(session);
  has_session_ = true;
  wake_.notify_one();
}

void ReleaseSender::end_session() {
  std::lock_guard<std::mutex> lock(mutex_);
  has_session_ = false;
  session_.token.clear();
  session_.secrets.clear();
  wake_.notify_one();
}

bool ReleaseSender::unanswering() const {
  return unanswering_.load();
}

void ReleaseSender::answered() {
  std::lock_guard<std::mutex> lock(mutex_);
  unanswering_ = false;
  wake_.notify_one();
}

void ReleaseSender::exchange_starting() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_) {
    held_ = false;
  } else if (!queue_.empty() && queue_.front().serial <= released_serial_) {
    // An exchange while the head is being sent: should it fail, it goes again at once.
    retry_asked_ = true;
  }
  release_queued_locked();
}

bool ReleaseSender::head_ready_locked() const {
  // While releases ride on a request, none is sent apart: one sent now would overtake them.
  return !queue_.empty() && !held_ && !unanswering_ && riding_.empty() &&
         queue_.front().serial <= released_serial_;
}

bool ReleaseSender::idle_locked() const {
  return !sending_ && (!head_ready_locked() || !worker_.joinable());
}

void ReleaseSender::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!held_ && !queue_.empty()) retry_asked_ = true;
  held_ = false;
  release_queued_locked();
  idle_.wait(lock, [this] { return idle_locked(); });
}

void ReleaseSender::send_queued_through(HttpTransport &transport) {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !sending_; });
  held_ = false;  // this is the held release's next attempt
  released_serial_ = next_serial_;
  while (!queue_.empty() && !unanswering_) {
    if (drop_stale_head_locked()) continue;
    const Release release = queue_.front();
    const Session session = session_;
    sending_ = true;  // the worker leaves the queue alone meanwhile
    lock.unlock();
    Outcome outcome = Outcome::kRetry;
    bool unanswered = false;
    try {
      outcome = send(transport, release, session, unanswered);
    } catch (...) {
    }
    lock.lock();
    sending_ = false;
    if (!settle_head_locked(release, outcome, unanswered)) break;
  }
  idle_.notify_all();
}

bool ReleaseSender::drop_stale_head_locked() {
  if (has_session_ && queue_.front().generation == session_.generation) return false;
  queue_.pop_front();  // its session is gone, and the resource with it
  head_attempts_ = 0;
  retry_asked_ = false;
  return true;
}

bool ReleaseSender::settle_head_locked(const Release &release, Outcome outcome, bool unanswered) {
  if (unanswered) unanswering_ = true;
  // Cleared (or stopped) while sending: the head is another release now, or none.
  if (queue_.empty() || queue_.front().serial != release.serial) return true;
  if (outcome == Outcome::kDone) {
    queue_.pop_front();
    head_attempts_ = 0;
    retry_asked_ = false;
    return true;
  }
  if (++head_attempts_ < kMaxAttempts) {
    // The connection's next exchange gives it another try; one made since it was queued or
    // last failed counts.
    held_ = !retry_asked_;
    retry_asked_ = false;
    return !held_;
  }
  try {
    LOG_WARN("Giving up releasing %s on the service after %d attempts", release.resource.c_str(),
             head_attempts_);
  } catch (...) {
  }
  queue_.pop_front();
  head_attempts_ = 0;
  retry_asked_ = false;
  return true;
}

std::vector<std::string> ReleaseSender::take_riding(const std::string &url) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_session_ || !session_.takes_release_header || sending_ || held_ || !riding_.empty()) {
    return out;
  }
  // Only the session's statement requests authenticate to it; a login or a logout would not.
  static const std::string kStatements = "zdbc/";
  const std::string &base = session_.base_url;
  if (url.size() <= base.size() + kStatements.size() || url.compare(0, base.size(), base) != 0 ||
      url.compare(base.size(), kStatements.size(), kStatements) != 0) {
    return out;
  }
  while (!queue_.empty() && riding_.size() < kMaxRiding) {
    if (drop_stale_head_locked()) continue;
    if (queue_.front().rode) break;
    riding_.push_back(std::move(queue_.front()));
    queue_.pop_front();
    head_attempts_ = 0;
    retry_asked_ = false;
  }
  out.reserve(riding_.size());
  for (const Release &r : riding_) out.push_back(r.resource);
  return out;
}

void ReleaseSender::rode(std::size_t acknowledged, bool answered_without_ack) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (answered_without_ack && session_.takes_release_header) {
    LOG_WARN(
        "The service's answer did not acknowledge the releases sent with the request; "
        "sending releases apart from now on");
    session_.takes_release_header = false;
  }
  // Back to the head in order, ahead of anything queued meanwhile; those of an ended session
  // are dropped there as usual.
  for (std::size_t i = riding_.size(); i > acknowledged; --i) {
    Release back = std::move(riding_[i - 1]);
    back.rode = true;
    queue_.push_front(std::move(back));
  }
  if (acknowledged < riding_.size()) {
    head_attempts_ = 0;
    retry_asked_ = false;
  }
  riding_.clear();
  wake_.notify_one();
  idle_.notify_all();
}

void ReleaseSender::stop() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    riding_.clear();
    queue_.clear();
    head_attempts_ = 0;
    held_ = false;
    retry_asked_ = false;
    worker.swap(worker_);
    wake_.notify_all();
  }
  if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
  idle_.notify_all();
}

void ReleaseSender::run() noexcept {
  std::unique_ptr<HttpTransport> transport;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_.notify_all();
    const auto ready = [this] { return stopping_ || (!sending_ && head_ready_locked()); };
    if (!transport) {
      wake_.wait(lock, ready);
    } else if (!wake_.wait_for(lock, kIdleConnectionLifetime, ready)) {
      lock.unlock();
      transport.reset();  // idle: the connection to the service goes with the handle
      lock.lock();
      continue;
    }
    if (stopping_) break;
    if (drop_stale_head_locked()) continue;
    const Release release = queue_.front();
    const Session session = session_;
    sending_ = true;
    const bool renew = !transport || settings_changed_;
    const TransportSettings settings = settings_;
    settings_changed_ = false;
    lock.unlock();
    Outcome outcome = Outcome::kRetry;
    bool unanswered = false;
    try {
      if (renew) {
        transport.reset();
        auto made = std::make_unique<HttpTransport>();
        if (made->init_curl(settings) == 0) transport = std::move(made);
      }
      if (transport) {
        outcome = send(*transport, release, session, unanswered);
      } else {
        LOG_ERROR("Couldn't set up the HTTP handle for releases; %s is not released",
                  release.resource.c_str());
        outcome = Outcome::kDone;  // nothing would change on a second try
      }
    } catch (...) {
      outcome = Outcome::kRetry;
    }
    lock.lock();
    sending_ = false;
    settle_head_locked(release, outcome, unanswered);
  }
  lock.unlock();
  transport.reset();  // the handle goes with the thread that used it
}

ReleaseSender::Outcome ReleaseSender::send(HttpTransport &transport, const Release &release,
                                           const Session &session, bool &unanswered) {
  transport.set_bearer_token(session.token);
  transport.set_secrets(session.secrets);
  transport.set_connect_timeout(session.connect_timeout);
  transport.set_stall_timeout(session.stall_timeout);
  const std::string url = session.base_url + release.resource;
  if (Logger::singleton().would_log(LL_INFO)) {
    LOG("Releasing %s", transport.mask(url).c_str());
  }
  HTTPRequestResponse exchange;  // no abort check: a cancel never stops a release
  ODBCErrorContext scratch;      // the failure belongs to no call of the application
  SQLRETURN rc = transport.do_http(url, HTTP_DELETE, exchange, scratch, 1);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return Outcome::kDone;
  unanswered = exchange.status_code == -1;
  // 404: the service has no such resource; 401: it no longer knows the session, and with it
  // the resource (a restarted service). Either way nothing is left to release.
  if (exchange.status_code == 404 || exchange.status_code == 401) {
    LOG_WARN("%s is already gone on the service (HTTP status %ld); forgetting it",
             release.resource.c_str(), static_cast<long>(exchange.status_code));
    return Outcome::kDone;
  }
  LOG_WARN("Couldn't release %s on the service (HTTP status %ld)%s%s", release.resource.c_str(),
           static_cast<long>(exchange.status_code), scratch.has_errors() ? ": " : "",
           scratch.has_errors() ? scratch.get_error_detail(0).c_str() : "");
  return Outcome::kRetry;
}

}  // namespace zodbc
