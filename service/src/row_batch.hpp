// A cursor's rows on their way from SQLite to a page: the values of a run of rows copied
// out of the statement (under the connection's lock), then written as JSON rows without
// the connection, on a thread of their own while the next run is stepped.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json_writer.hpp"

namespace kyvo {

// Aligned to a cache line of its own: one thread fills a batch while the other reads the
// batch beside it.
class alignas(64) RowBatch {
 public:
  // Empties the batch for rows of `ncols` columns, keeping its memory.
  void clear(int ncols);
  // Copies the statement's current row; `observed` keeps each column's first non-null
  // storage class. Called with the connection's lock held, before the next step.
  void copy_row(sqlite3_stmt *st, std::vector<int> &observed);
  size_t rows() const { return rows_; }
  // Appends each row as "[v,...]," to `out` and the size of `out` after it to `ends`.
  // Integers of the columns marked in `boolean` are written as true and false when 1 and 0.
  void write_json(JsonBuffer &out, std::vector<size_t> &ends,
                  const std::vector<bool> &boolean) const;

 private:
  // Kept small and in column order: the rows move between threads (and caches) twice.
  union Value {
    int64_t i;
    double d;
    uint64_t size;  // text and blob: their bytes follow the previous ones' in bytes_
  };
  int ncols_ = 0;
  size_t rows_ = 0;
  size_t bytes_used_ = 0;
  // Grown by doubling, never shrunk: a batch is refilled for each run of rows.
  std::vector<unsigned char> types_;  // SQLITE_INTEGER, ... per value
  std::vector<Value> values_;
  std::vector<char> bytes_;
};

// Writes batches as JSON on its own thread, one at a time, so that the thread stepping the
// statement can copy out the next batch meanwhile. The thread is started with the first
// batch handed over and never touches SQLite.
class BatchWriter {
 public:
  explicit BatchWriter(const std::vector<bool> &boolean) : boolean_(boolean) {}
  ~BatchWriter();
  BatchWriter(const BatchWriter &) = delete;
  BatchWriter &operator=(const BatchWriter &) = delete;

  // Starts writing `batch` into `out` and `ends` (as RowBatch::write_json). Until wait()
  // returns, the caller leaves the three alone. At most one batch is in hand at a time.
  void submit(const RowBatch &batch, JsonBuffer &out, std::vector<size_t> &ends);
  // Returns once the batch in hand, if any, is written.
  void wait();
  bool started() const { return thread_.joinable(); }

 private:
  void main();

  const std::vector<bool> &boolean_;
  std::mutex mu_;
  std::condition_variable cv_;
  const RowBatch *batch_ = nullptr;  // in hand, until written
  JsonBuffer *out_ = nullptr;
  std::vector<size_t> *ends_ = nullptr;
  std::exception_ptr failure_;  // what writing the last batch threw
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kyvo
