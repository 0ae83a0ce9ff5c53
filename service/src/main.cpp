// kyvo-local: a local SQL service, backed by SQLite, that speaks the KYVO protocol.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "auth.hpp"
#include "database.hpp"
#include "http_server.hpp"
#include "options.hpp"
#include "tls_files.hpp"

int main(int argc, char **argv) {
  kyvo::Options opts;
  std::string error;
  bool help = false;
  bool version = false;
  if (!kyvo::parse_options(argc, argv, opts, error, help, version)) {
    if (help) {
      std::fputs(kyvo::usage_text(), stdout);
      return 0;
    }
    if (version) {
      std::printf("kyvo-local %s\n", KYVO_LOCAL_VERSION);
      return 0;
    }
    std::fprintf(stderr, "kyvo-local: %s\n%s", error.c_str(), kyvo::usage_text());
    return 2;
  }
  if (opts.hash_password) {
    std::string password;
    std::getline(std::cin, password);
    std::printf("%s\n", kyvo::UserStore::hash_entry(password).c_str());
    return 0;
  }

  if (opts.tls_cert.empty() && !kyvo::is_loopback_host(opts.host))
    std::fprintf(stderr,
                 "kyvo-local: warning: serving plain HTTP on %s, which is not a loopback address: "
                 "passwords, tokens and data cross the network in clear; give --tls-cert and "
                 "--tls-key\n",
                 opts.host.c_str());

  kyvo::UserStore users;
  for (const auto &f : opts.users_files) {
    struct stat st {};
    if (stat(f.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)))
      std::fprintf(stderr, "kyvo-local: warning: users file %s is readable by others\n", f.c_str());
    if (!users.load_file(f, error)) {
      std::fprintf(stderr, "kyvo-local: %s\n", error.c_str());
      return 2;
    }
  }
  for (auto &u : opts.users) {
    if (!users.add_entry(u, error)) {
      std::fprintf(stderr, "kyvo-local: --user: %s\n", error.c_str());
      return 2;
    }
  }
  opts.users.clear();
  if (users.empty()) {
    // There are no built-in accounts: a service nobody can log in to is a mistake.
    std::fprintf(stderr, "kyvo-local: no users configured; give --users-file or --user\n");
    return 2;
  }

  if (!opts.tls_cert.empty() && !kyvo::check_tls_files(opts.tls_cert, opts.tls_key, error)) {
    std::fprintf(stderr, "kyvo-local: %s\n", error.c_str());
    return 2;
  }

  auto db = kyvo::Database::open(opts.schemas, error);
  if (!db) {
    std::fprintf(stderr, "kyvo-local: %s\n", error.c_str());
    return 2;
  }

  db->set_max_cell_bytes(opts.max_cell_bytes);

  // Signals are taken by one thread with sigwait, so that stopping is an ordinary call
  // and no handler runs in the middle of a request thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the process

  // Each connection and each session's open schema files take descriptors: use what the
  // system allows this process, not the default soft limit (often 1024).
  rlimit nofile{};
  if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
    nofile.rlim_cur = nofile.rlim_max;
    setrlimit(RLIMIT_NOFILE, &nofile);
  }

  kyvo::Service service(opts, std::move(db), std::move(users));
  if (!service.open_log(error)) {
    std::fprintf(stderr, "kyvo-local: %s\n", error.c_str());
    return 2;
  }
  if (!service.bind(error)) {
    std::fprintf(stderr, "kyvo-local: %s\n", error.c_str());
    return 1;
  }
  std::printf("kyvo-local listening on %s\n", service.url().c_str());
  std::fflush(stdout);

  std::thread signals([&] {
    int sig = 0;
    sigwait(&set, &sig);
    kyvo::request_global_interrupt();
    service.stop();
  });
  service.run();
  // The server may also have stopped for another reason: wake the signal thread.
  kill(getpid(), SIGTERM);
  signals.join();
  return 0;
}
