#pragma once
// Small helpers shared by the benchmark programs: a monotonic clock, the peak resident set of
// this process, medians, and one-line "key=value" results for bench/run.sh to read.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace zbench {

inline double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Processor time of this process so far (user and system, every thread), in seconds.
inline double cpu_seconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Peak resident set size of this process so far, in kB.
inline long peak_rss_kb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Fold of the values every reader of the benchmark table sees the same way, so that the
// driver, the protocol floor and the peer can be checked against each other.
struct TableChecksum {
  long long rows = 0;
  long long id_sum = 0;   // of column 1, modulo 2^64
  long long i32_sum = 0;  // of column 2
  long long nulls = 0;    // NULLs of column 10
  void print(FILE *out) const {
    std::fprintf(out, " rows=%lld id_sum=%lld i32_sum=%lld nulls=%lld", rows, id_sum, i32_sum,
                 nulls);
  }
};

}  // namespace zbench
