#include "connection/page_read_ahead.h"

#include <memory>

#include "driver/log.h"

namespace zodbc {

PageReadAhead::~PageReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    abort_ = true;
    wake_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
}

void PageReadAhead::configure(const TransportSettings &settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  settings_changed_ = true;
}

void PageReadAhead::clear_locked() {
  read_ = Read();
  answer_ = Answer();
  pending_ = ready_ = false;
}

bool PageReadAhead::start(Read read) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return false;
  if ((pending_ || running_ || ready_) && read_.owner != read.owner) return false;
  if (running_) {
    // The owner's earlier read is still on its way: end it, and wait until it is let go.
    abort_ = true;
    done_.wait(lock, [this] { return !running_; });
  }
  clear_locked();
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (...) {
      LOG_ERROR("Couldn't start the thread that reads pages ahead");
      return false;
    }
  }
  read_ = std::move(read);
  abort_ = false;
  pending_ = true;
  wake_.notify_one();
  return true;
}

bool PageReadAhead::take(const void *owner, const std::string &url, Answer &answer) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!(pending_ || running_ || ready_) || read_.owner != owner) return false;
  if (read_.url != url) {
    // Another page than the one read ahead: that read is not wanted any more.
    abort_ = true;
    done_.wait(lock, [this] { return !running_; });
    clear_locked();
    return false;
  }
  // Until the read is settled: answered, or dropped by an abort meanwhile.
  done_.wait(lock, [this] { return ready_ || stopping_ || !(pending_ || running_); });
  if (!ready_) return false;
  const bool usable = answer_.rc == SQL_SUCCESS || answer_.rc == SQL_SUCCESS_WITH_INFO;
  if (usable) answer = std::move(answer_);
  clear_locked();
  return usable;
}

void PageReadAhead::abort(const void *owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_.owner != owner || !(pending_ || running_)) return;
  abort_ = true;
  if (pending_ && !running_) {
    // Not begun yet: it never will.
    clear_locked();
    done_.notify_all();
  }
}

void PageReadAhead::stop(const void *owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (read_.owner != owner || !(pending_ || running_ || ready_)) return;
  abort_ = true;
  done_.wait(lock, [this] { return !running_; });
  clear_locked();
}

bool PageReadAhead::has_read(const void *owner) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_.owner == owner && (pending_ || running_ || ready_);
}

bool PageReadAhead::aborted(HTTPRequestResponse &exchange) {
  auto *self = static_cast<PageReadAhead *>(exchange.progress_context);
  return self->abort_.load();
}

void PageReadAhead::run() noexcept {
  std::unique_ptr<HttpTransport> transport;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // An idle reader lets its connection to the service go, as the release sender does, so that
    // idle connections of a pool do not hold a second one each; the next read opens a new one.
    if (!wake_.wait_for(lock, kIdleConnectionLifetime, [this] { return stopping_ || pending_; })) {
      if (transport) {
        lock.unlock();
        transport.reset();
        lock.lock();
      }
      continue;
    }
    if (stopping_) break;
    Read read = read_;
    pending_ = false;
    running_ = true;
    const bool remake = settings_changed_ || !transport;
    const TransportSettings settings = settings_;
    settings_changed_ = false;
    lock.unlock();

    Answer answer;
    try {
      if (remake) {
        transport = std::make_unique<HttpTransport>();
        if (transport->init_curl(settings) != 0) transport.reset();
      }
      if (transport && !abort_) {
        transport->set_bearer_token(read.token);
        transport->set_secrets(read.secrets);
        transport->set_connect_timeout(read.connect_timeout);
        transport->set_stall_timeout(read.stall_timeout);
        answer.exchange.timeout = read.timeout;
        answer.exchange.kind = ExchangeKind::kStatement;
        answer.exchange.service_wait = read.service_wait;
        answer.exchange.response_limit = read.response_limit;
        answer.exchange.read_ahead = true;
        answer.exchange.progress_callback = &PageReadAhead::aborted;
        answer.exchange.progress_context = this;
        ODBCErrorContext scratch;  // a failure is the statement's to find when it asks again
        answer.rc = transport->do_http(read.url, HTTP_GET, answer.exchange, scratch, 1);
        if (answer.rc != SQL_SUCCESS && answer.rc != SQL_SUCCESS_WITH_INFO && !abort_)
          LOG("A page read ahead failed (HTTP status %ld); the fetch that reaches it asks again",
              static_cast<long>(answer.exchange.status_code));
      }
    } catch (...) {
      answer.rc = SQL_ERROR;
    }

    lock.lock();
    running_ = false;
    if (!abort_ && !stopping_ && read_.url == read.url && read_.owner == read.owner) {
      answer_ = std::move(answer);
      ready_ = true;
    } else {
      clear_locked();
    }
    done_.notify_all();
  }
}

}  // namespace zodbc
