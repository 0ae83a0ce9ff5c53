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

void ReleaseSender::add(Release release) {
  std::lock_guard<std::mutex> lock(mutex_);
  release.serial = ++next_serial_;
  queue_.push_back(std::move(release));
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (...) {
      // No thread: what is queued waits for one (the next release tries again) and is dropped
      // at the end of the session.
      LOG_ERROR("Couldn't start the thread that sends releases");
      return;
    }
  }
  wake_.notify_one();
}

std::size_t ReleaseSender::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void ReleaseSender::set_generation(uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  generation_ = generation;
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

void ReleaseSender::retry_held() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_) return;
  held_ = false;
  wake_.notify_one();
}

bool ReleaseSender::idle_locked() const {
  return !sending_ && (queue_.empty() || held_ || unanswering_ || !worker_.joinable());
}

void ReleaseSender::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = false;
  wake_.notify_one();
  idle_.wait(lock, [this] { return idle_locked(); });
}

void ReleaseSender::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  head_attempts_ = 0;
  held_ = false;
  idle_.notify_all();
}

void ReleaseSender::stop() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    head_attempts_ = 0;
    held_ = false;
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
    wake_.wait(lock, [this] { return stopping_ || (!queue_.empty() && !held_ && !unanswering_); });
    if (stopping_) break;
    if (queue_.front().generation != generation_) {
      queue_.pop_front();  // its session is gone, and the resource with it
      head_attempts_ = 0;
      continue;
    }
    const Release release = queue_.front();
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
        outcome = send(*transport, release, unanswered);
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
    if (unanswered) unanswering_ = true;
    // Cleared (or stopped) while sending: the head is another release now, or none.
    if (queue_.empty() || queue_.front().serial != release.serial) continue;
    if (outcome == Outcome::kDone) {
      queue_.pop_front();
      head_attempts_ = 0;
      continue;
    }
    if (++head_attempts_ < kMaxAttempts) {
      held_ = true;  // the connection's next exchange gives it another try
      continue;
    }
    try {
      LOG_WARN("Giving up releasing %s on the service after %d attempts", release.resource.c_str(),
               head_attempts_);
    } catch (...) {
    }
    queue_.pop_front();
    head_attempts_ = 0;
  }
  lock.unlock();
  transport.reset();  // the handle goes with the thread that used it
}

ReleaseSender::Outcome ReleaseSender::send(HttpTransport &transport, const Release &release,
                                           bool &unanswered) {
  transport.set_bearer_token(release.token);
  transport.set_secrets(release.secrets);
  transport.set_connect_timeout(release.connect_timeout);
  transport.set_stall_timeout(release.stall_timeout);
  HTTPRequestResponse exchange;  // no abort check: a cancel never stops a release
  ODBCErrorContext scratch;      // the failure belongs to no call of the application
  SQLRETURN rc = transport.do_http(release.url, HTTP_DELETE, exchange, scratch, 1);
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
