/*
 * A background thread alternates between a short wait and a scan of the process's open descriptors
 * for connected sockets on the watched port. The request hooks and the scan meet in conns_,
 * guarded by mu_: the hooks record a connection's phase and when it began, while the scan alone
 * moves it from Idle to Headers. Deadlines are therefore noticed only at a scan, up to about one
 * interval late.
 */
#include "connection_watchdog.hpp"

#include <dirent.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kyvo {
namespace {

constexpr std::chrono::milliseconds kScanInterval{250};

int port_of(const sockaddr_storage &a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
  return 0;
}

}  // namespace

void ConnectionWatchdog::start(int port) {
  port_ = port;
  thread_ = std::thread([this] { loop(); });
}

void ConnectionWatchdog::stop() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between loop()'s check and
    // its wait. The join must come after the lock is released, as loop() needs mu_ to finish.
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionWatchdog::set_phase(const std::string &addr, int port, Phase phase) {
  std::lock_guard<std::mutex> g(mu_);
  Conn &c = conns_[{addr, port}];
  c.phase = phase;
  c.since = std::chrono::steady_clock::now();
  // The hook knows only the address, not the descriptor, so the next scan fills in the byte count.
  c.take_baseline = phase == Phase::Idle;
}

void ConnectionWatchdog::headers_read(const std::string &addr, int port) {
  set_phase(addr, port, Phase::Body);
}

void ConnectionWatchdog::body_read(const std::string &addr, int port) {
  set_phase(addr, port, Phase::Handling);
}

void ConnectionWatchdog::answered(const std::string &addr, int port) {
  set_phase(addr, port, Phase::Idle);
}

void ConnectionWatchdog::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, kScanInterval);
    if (stopping_) break;
    lock.unlock();
    scan();
    lock.lock();
  }
}

void ConnectionWatchdog::scan() {
  // The sockets are read without the lock, so that the hooks of requests never wait for
  // a scan's system calls.
  struct Seen {
    int fd;
    Peer peer;
    uint64_t received;
  };
  std::vector<Seen> seen;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return;
  while (dirent *e = readdir(d)) {
    const int fd = std::atoi(e->d_name);
    // atoi gives 0 for "." and "..", so this test drops them along with the standard streams.
    if (fd <= 2 || fd == dirfd(d)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // Plain files fail getsockname; the listening socket shares the port but has no peer, so
    // getpeername drops it.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll) != 0 ||
        port_of(local) != port_ || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0)
      continue;
    tcp_info info{};
    socklen_t il = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &il) != 0) continue;
    // The same text the HTTP library gives as the request's remote address.
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr *>(&peer), pl, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
      continue;
    seen.push_back({fd, {host, port_of(peer)}, info.tcpi_bytes_received});
  }
  closedir(d);
  const auto now = std::chrono::steady_clock::now();
  std::vector<int> late;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto &c : conns_) c.second.present = false;
    for (const Seen &s : seen) {
      // A connection seen for the first time starts Idle with baseline 0, so 40 bytes already
      // received move it to Headers in this same scan.
      Conn &c = conns_[s.peer];
      c.present = true;
      if (c.take_baseline) {
        c.baseline = s.received;
        c.take_baseline = false;
      }
      if (c.phase == Phase::Idle && s.received > c.baseline) {
        c.phase = Phase::Headers;  // the next request has begun
        c.since = now;
      }
      // Idle and Handling have no deadline here, so a slow statement is not cut off.
      if ((c.phase == Phase::Headers && now - c.since > header_deadline_) ||
          (c.phase == Phase::Body && now - c.since > body_deadline_))
        late.push_back(s.fd);
    }
    // Forgetting closed connections lets a reused peer port start afresh.
    for (auto it = conns_.begin(); it != conns_.end();)
      it = it->second.present ? std::next(it) : conns_.erase(it);
  }
  // The library's read fails at once, and it closes the connection itself.
  for (int fd : late) shutdown(fd, SHUT_RDWR);
}

}  // namespace kyvo
