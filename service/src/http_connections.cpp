#include "http_connections.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "json_writer.hpp"

namespace kyvo {
namespace {

using Clock = std::chrono::steady_clock;

// Blocking reads and writes wake up this often to look at their deadline and at stop().
constexpr std::chrono::milliseconds kSlice{250};
// Room for a request head and the start of what follows it.
constexpr size_t kBufferBytes = 64 * 1024;
// After an error answer the rest of what the client sends is read and dropped for this
// long, so that the answer is not lost to a reset of the unread bytes.
constexpr std::chrono::milliseconds kLinger{1000};

const char *kJson = "application/json; charset=utf-8";

void set_timeouts(int fd) {
  timeval tv{0, static_cast<suseconds_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(kSlice).count())};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string address_text(const sockaddr_storage &a, int &port) {
  char host[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
  }
  return host;
}

// Whether the bytes so far can begin a request line: printable ASCII up to the first line
// end (blank lines before it are allowed).
bool plausible_request_start(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && (data[i] == '\r' || data[i] == '\n')) ++i;
  for (; i < data.size() && data[i] != '\n'; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c != '\r' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

void error_answer(HttpResponse &res, int status, const std::string &message) {
  res = HttpResponse{};
  res.status = status;
  res.content_type = kJson;
  JsonObjectWriter o(res.body);
  o.str("error", message);
  o.close();
  res.close = true;
}

}  // namespace

// One connection's bytes: what has been read and not yet used, at [begin, end).
struct HttpConnections::Conn {
  int fd = -1;
  SSL *ssl = nullptr;
  Phase phase = Phase::Queued;
  Clock::time_point since;
  std::unique_ptr<char[]> buf{new char[kBufferBytes]};
  size_t begin = 0, end = 0;

  std::string_view pending() const { return {buf.get() + begin, end - begin}; }
  void consume(size_t n) {
    begin += n;
    if (begin == end) begin = end = 0;
  }

  // Reads what is there (waiting at most until `deadline`, in slices); > 0 bytes, 0 at the
  // end of the connection, -1 on an error or when the deadline or `stop` comes first.
  ssize_t read_some(char *into, size_t room, Clock::time_point deadline,
                    const std::atomic<bool> &stop) {
    for (;;) {
      ssize_t n;
      bool retry = false;
      if (ssl) {
        ERR_clear_error();
        n = SSL_read(ssl, into, static_cast<int>(std::min<size_t>(room, INT32_MAX)));
        if (n <= 0) {
          const int e = SSL_get_error(ssl, static_cast<int>(n));
          if (e == SSL_ERROR_ZERO_RETURN) return 0;
          retry = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                  (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
          if (!retry) return -1;
        }
      } else {
        n = ::recv(fd, into, room, 0);
        if (n == 0) return 0;
        if (n < 0) {
          retry = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
          if (!retry) return -1;
        }
      }
      if (!retry) return n;
      if (stop || Clock::now() >= deadline) return -1;
    }
  }

  // Reads more into the buffer; the same results as read_some.
  ssize_t fill(Clock::time_point deadline, const std::atomic<bool> &stop) {
    if (end == kBufferBytes) {
      if (begin == 0) return -1;  // full of one head: the caller has refused it by then
      std::memmove(buf.get(), buf.get() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    const ssize_t n = read_some(buf.get() + end, kBufferBytes - end, deadline, stop);
    if (n > 0) end += static_cast<size_t>(n);
    return n;
  }

  // Writes every piece; false when the peer is gone or no byte went out for `timeout`.
  bool write_all(std::initializer_list<std::string_view> pieces, std::chrono::seconds timeout,
                 const std::atomic<bool> &stop) {
    iovec iov[4];
    int count = 0;
    for (std::string_view p : pieces)
      if (!p.empty() && count < 4) iov[count++] = {const_cast<char *>(p.data()), p.size()};
    int first = 0;
    auto last_progress = Clock::now();
    while (first < count) {
      ssize_t n;
      if (ssl) {
        ERR_clear_error();
        n = SSL_write(ssl, iov[first].iov_base,
                      static_cast<int>(std::min<size_t>(iov[first].iov_len, 1 << 30)));
        if (n <= 0) {
          const int e = SSL_get_error(ssl, static_cast<int>(n));
          const bool retry = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                             (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
          if (!retry) return false;
          n = 0;
        }
      } else {
        msghdr m{};
        m.msg_iov = iov + first;
        m.msg_iovlen = static_cast<size_t>(count - first);
        n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
          n = 0;
        }
      }
      if (n == 0) {
        if (stop || Clock::now() - last_progress > timeout) return false;
        continue;
      }
      last_progress = Clock::now();
      auto done = static_cast<size_t>(n);
      while (first < count && done >= iov[first].iov_len) done -= iov[first++].iov_len;
      if (first < count) {
        iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
        iov[first].iov_len -= done;
      }
    }
    return true;
  }

  // After an error answer: stop sending, drop what the client still sends for a moment.
  void linger_close() {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + kLinger;
    char scratch[16384];
    while (Clock::now() < until) {
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    }
  }
};

HttpConnections::HttpConnections(HttpSettings settings, HttpHandlers handlers)
    : settings_(std::move(settings)), handlers_(std::move(handlers)) {}

HttpConnections::~HttpConnections() {
  stop();
  if (pool_) pool_->shutdown();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tls_) SSL_CTX_free(tls_);
}

bool HttpConnections::bind(std::string &error) {
  if (!settings_.tls_cert.empty()) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(tls_, settings_.tls_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, settings_.tls_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls_) != 1) {
      error = "cannot use the TLS certificate or key";
      return false;
    }
    SSL_CTX_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const std::string port_text = std::to_string(settings_.port);
  const std::string where = settings_.host + (settings_.port ? ":" + port_text : "");
  if (getaddrinfo(settings_.host.c_str(), port_text.c_str(), &hints, &found) != 0 || !found) {
    error = "cannot bind to " + where + ": unknown address";
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  int last_errno = 0;
  for (addrinfo *a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR allows a restart on a port in TIME_WAIT; without SO_REUSEPORT a second
    // service cannot bind a port in use (and split the connections with the first).
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listen_fd_ = fd;
      break;
    }
    last_errno = errno;
    ::close(fd);
  }
  if (listen_fd_ < 0) {
    error =
        "cannot bind to " + where + (last_errno ? ": " + std::string(strerror(last_errno)) : "");
    return false;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&bound), &len);
  address_text(bound, port_);
  const size_t initial = std::min<size_t>(static_cast<size_t>(std::max(settings_.threads, 1)),
                                          settings_.max_connections);
  pool_ = std::make_unique<ElasticPool>(initial, settings_.max_connections);
  return true;
}

void HttpConnections::run() {
  while (!stopping_) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: an idle connection makes room, or the next try waits a moment.
        bool evicted;
        {
          std::lock_guard<std::mutex> g(mu_);
          evicted = evict_idle_locked();
        }
        if (!evicted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    if (stopping_) {
      ::close(fd);
      break;
    }
    int peer_port = 0;
    std::string addr = address_text(peer, peer_port);
    {
      std::lock_guard<std::mutex> g(mu_);
      ++open_;
      if (open_ > settings_.max_connections) evict_idle_locked();
    }
    pool_->enqueue([this, fd, addr = std::move(addr), peer_port] { serve(fd, addr, peer_port); });
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (auto &c : conns_)
      if (c.second->phase != Phase::Handling) ::shutdown(c.first, SHUT_RDWR);
    cv_.wait(lock, [&] { return open_ == 0; });
  }
  pool_->shutdown();
}

void HttpConnections::stop() {
  if (stopping_.exchange(true)) return;
  // Wakes the accept; the connections are shut down by run() as it ends.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
}

bool HttpConnections::evict_idle_locked() {
  Conn *oldest = nullptr;
  for (auto &c : conns_)
    if (c.second->phase == Phase::Idle && (!oldest || c.second->since < oldest->since))
      oldest = c.second;
  if (!oldest) return false;
  // Its blocked read ends at once; the connection's thread closes it and takes the next.
  ::shutdown(oldest->fd, SHUT_RDWR);
  oldest->phase = Phase::Queued;  // not chosen twice
  return true;
}

void HttpConnections::set_phase(Conn &c, Phase p) {
  std::lock_guard<std::mutex> g(mu_);
  if (c.phase == Phase::Queued && p != Phase::Reading) return;  // evicted: let it end
  c.phase = p;
  c.since = Clock::now();
}

void HttpConnections::serve(int fd, const std::string &addr, int peer_port) {
  Conn c;
  c.fd = fd;
  {
    std::lock_guard<std::mutex> g(mu_);
    c.phase = Phase::Idle;
    c.since = Clock::now();
    conns_[fd] = &c;
  }
  set_timeouts(fd);
  bool ok = !stopping_;
  if (ok && tls_) {
    c.ssl = SSL_new(tls_);
    ok = c.ssl && SSL_set_fd(c.ssl, fd) == 1;
    const auto deadline = Clock::now() + settings_.header_timeout;
    while (ok) {
      ERR_clear_error();
      const int r = SSL_accept(c.ssl);
      if (r == 1) break;
      const int e = SSL_get_error(c.ssl, r);
      const bool retry = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                         (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
      ok = retry && !stopping_ && Clock::now() < deadline;
    }
    // Not TLS (a client speaking plain HTTP to this port, say): the client sees the
    // connection closed without an answer rather than reset over its unread request.
    if (!ok && !stopping_) c.linger_close();
  }
  while (ok) {
    // Waiting for the next request: idle, the first to go when the places are all taken.
    set_phase(c, Phase::Idle);
    if (c.pending().empty() && c.fill(Clock::now() + settings_.idle_timeout, stopping_) <= 0) break;
    set_phase(c, Phase::Reading);
    const auto started = Clock::now();
    const auto head_deadline = started + settings_.header_timeout;
    HttpRequest req;
    req.remote_addr = addr;
    req.remote_port = peer_port;
    HttpResponse res;
    size_t head_len = 0;
    bool refused = false;
    while ((head_len = find_head_end(c.pending())) == 0 || head_len > settings_.max_head_bytes) {
      if (!plausible_request_start(c.pending())) {
        // A TLS handshake sent to a plain HTTP port, for one: answered at once, in words
        // the client's TLS library reports ("wrong version number"), not after a time-out.
        error_answer(res, 400, "not an HTTP request");
        refused = true;
        break;
      }
      if (head_len > settings_.max_head_bytes || c.pending().size() > settings_.max_head_bytes) {
        error_answer(
            res, 431,
            "request head larger than " + std::to_string(settings_.max_head_bytes) + " bytes");
        refused = true;
        break;
      }
      if (c.fill(head_deadline, stopping_) <= 0) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    BodyFraming framing;
    if (!refused) {
      std::string error;
      const int status = parse_request_head(c.pending().substr(0, head_len), req, framing, error);
      c.consume(head_len);
      if (status != 0) {
        error_answer(res, status, error);
        refused = true;
      }
    }
    if (!refused) {
      const size_t limit = handlers_.body_limit(req);
      if (framing.kind == BodyFraming::Length && framing.length > limit) {
        error_answer(res, 413,
                     "request body too large: at most " + std::to_string(limit) + " bytes here");
        refused = true;
      } else if (framing.kind != BodyFraming::None) {
        if (framing.expect_continue &&
            !c.write_all({"HTTP/1.1 100 Continue\r\n\r\n"}, settings_.write_timeout, stopping_))
          break;
        const auto body_deadline = Clock::now() + settings_.body_timeout;
        if (framing.kind == BodyFraming::Length) {
          req.body.reserve(framing.length);
          const size_t now_here = std::min(framing.length, c.pending().size());
          req.body.append(c.pending().data(), now_here);
          c.consume(now_here);
          if (req.body.size() < framing.length) {
            // The rest straight into the body, in the room reserved for it.
            req.body.resize(framing.length);
            size_t have = now_here;
            while (ok && have < framing.length) {
              const ssize_t n = c.read_some(req.body.data() + have, framing.length - have,
                                            body_deadline, stopping_);
              if (n <= 0)
                ok = false;
              else
                have += static_cast<size_t>(n);
            }
          }
        } else {
          ChunkedDecoder decoder(limit);
          for (;;) {
            size_t used = 0;
            const auto r = decoder.feed(c.pending(), used, req.body);
            c.consume(used);
            if (r == ChunkedDecoder::Done) break;
            if (r == ChunkedDecoder::Bad) {
              error_answer(res, 400, "malformed chunked body");
              refused = true;
              break;
            }
            if (r == ChunkedDecoder::TooLarge) {
              error_answer(
                  res, 413,
                  "request body too large: at most " + std::to_string(limit) + " bytes here");
              refused = true;
              break;
            }
            if (c.fill(body_deadline, stopping_) <= 0) {
              ok = false;
              break;
            }
          }
        }
        if (!ok) break;
      }
    }
    set_phase(c, Phase::Handling);
    if (!refused) {
      try {
        handlers_.handle(req, res);
      } catch (const std::bad_alloc &) {
        error_answer(res, 500, "out of memory while answering this request");
        res.close = false;
      } catch (const std::exception &e) {
        error_answer(res, 500, std::string("internal error: ") + e.what());
        res.close = false;
      }
    }
    const bool keep = !refused && !res.close && !stopping_ && wants_keep_alive(req);
    if (res.drop != HttpResponse::Drop::None) {
      if (res.drop == HttpResponse::Drop::Reset) {
        linger l{1, 0};  // a close with linger 0 is a TCP reset
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else {
        ::shutdown(fd, SHUT_RDWR);
      }
      handlers_.done(req, res,
                     std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      break;
    }
    // The log line goes first: a client holding an answer finds its request in the log.
    handlers_.done(req, res,
                   std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    bool written;
    try {
      const std::string head = response_head(res, keep);
      written =
          c.write_all({head, res.body,
                       res.middle ? std::string_view(*res.middle) : std::string_view(), res.tail},
                      settings_.write_timeout, stopping_);
    } catch (const std::bad_alloc &) {
      written = false;
    }
    if (!written) break;
    if (refused) {
      c.linger_close();
      break;
    }
    if (!keep) break;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    conns_.erase(fd);
    --open_;
  }
  cv_.notify_all();
  if (c.ssl) {
    if (ok) SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  ::close(fd);
}

}  // namespace kyvo
