#include "row_batch.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "json_writer.hpp"

namespace kyvo {

namespace {

// Asks for the cache line at `p` ahead of writing it: the other thread has usually just
// read it, and a store that waits for the line holds up SQLite's work behind it.
inline void prefetch_for_write(const void *p) {
  __builtin_prefetch(p, 1, 3);
}

}  // namespace

void RowBatch::clear(int ncols) {
  // The writing thread has read these lines since they were last filled: asking for all of
  // them at once overlaps the waits that one store at a time would meet.
  const size_t values = rows_ * static_cast<size_t>(ncols_);
  const auto claim = [](const void *from, size_t bytes) {
    const char *p = static_cast<const char *>(from);
    for (size_t at = 0; at < bytes; at += 64) prefetch_for_write(p + at);
  };
  claim(types_.data(), values);
  claim(values_.data(), values * sizeof(Value));
  claim(bytes_.data(), bytes_used_);
  ncols_ = ncols;
  rows_ = 0;
  bytes_used_ = 0;
}

void RowBatch::copy_row(sqlite3_stmt *st, std::vector<int> &observed) {
  const size_t ncols = static_cast<size_t>(ncols_);
  const size_t at = rows_ * ncols;
  if (at + ncols > values_.size()) {
    const size_t want = std::max<size_t>(2 * values_.size(), 256 * ncols);
    types_.resize(want);
    values_.resize(want);
  }
  unsigned char *type_out = types_.data() + at;
  Value *value_out = values_.data() + at;
  // A row or two ahead of the end; the addresses only hint, so past the end is harmless.
  prefetch_for_write(reinterpret_cast<const char *>(value_out) + 128);
  prefetch_for_write(reinterpret_cast<const char *>(value_out) + 192);
  prefetch_for_write(type_out + 64);
  for (size_t c = 0; c < ncols; ++c) {
    // One lookup of the column, then the value's own accessors. The value is read under
    // the connection's lock, before the next step; the mutex SQLite's "protected" values
    // stand for is one this connection does not have.
    sqlite3_value *v = sqlite3_column_value(st, static_cast<int>(c));
    const int type = sqlite3_value_type(v);
    if (type != SQLITE_NULL && observed[c] == SQLITE_NULL) observed[c] = type;
    Value value;
    switch (type) {
      case SQLITE_INTEGER:
        value.i = sqlite3_value_int64(v);
        break;
      case SQLITE_FLOAT:
        value.d = sqlite3_value_double(v);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        // The text pointer first, then its length: asking for the length first could
        // convert the value and leave the pointer to another form of it.
        const void *p = type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_value_text(v))
                                            : sqlite3_value_blob(v);
        const size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
        if (bytes_used_ + n > bytes_.size())
          bytes_.resize(std::max(2 * bytes_.size(), bytes_used_ + n + 4096));
        if (n) std::memcpy(bytes_.data() + bytes_used_, p, n);
        bytes_used_ += n;
        value.size = n;
        break;
      }
      default:
        value.i = 0;
    }
    type_out[c] = static_cast<unsigned char>(type);
    value_out[c] = value;
  }
  ++rows_;
}

void RowBatch::write_json(JsonBuffer &out, std::vector<size_t> &ends,
                          const std::vector<bool> &boolean) const {
  const unsigned char *type = types_.data();
  const Value *value = values_.data();
  const char *bytes = bytes_.data();
  const size_t ncols = static_cast<size_t>(ncols_);
  for (size_t r = 0; r < rows_; ++r, type += ncols, value += ncols) {
    // Room for the row at its longest: brackets, commas and each value's bound.
    size_t bound = 3 + ncols;
    for (size_t c = 0; c < ncols; ++c) {
      switch (type[c]) {
        case SQLITE_INTEGER:
          bound += kJsonIntBound;
          break;
        case SQLITE_FLOAT:
          bound += kJsonDoubleBound;
          break;
        case SQLITE_TEXT:
          bound += json_string_bound(value[c].size);
          break;
        case SQLITE_BLOB:
          bound += json_hex_bound(value[c].size);
          break;
        default:
          bound += 4;
      }
    }
    char *d = out.room(bound);
    auto put = [&d](const char *text, size_t n) {
      std::memcpy(d, text, n);
      d += n;
    };
    *d++ = '[';
    for (size_t c = 0; c < ncols; ++c) {
      if (c) *d++ = ',';
      const Value &v = value[c];
      switch (type[c]) {
        case SQLITE_INTEGER:
          if (boolean[c] && (v.i == 0 || v.i == 1))
            v.i ? put("true", 4) : put("false", 5);
          else
            d = json_write_int(d, v.i);
          break;
        case SQLITE_FLOAT:
          d = json_write_double(d, v.d);
          break;
        case SQLITE_TEXT:
          d = json_write_string(d, std::string_view(bytes, v.size));
          bytes += v.size;
          break;
        case SQLITE_BLOB:
          d = json_write_hex(d, reinterpret_cast<const unsigned char *>(bytes), v.size);
          bytes += v.size;
          break;
        default:
          put("null", 4);
      }
    }
    put("],", 2);
    out.commit(d);
    ends.push_back(out.size());
  }
}

BatchWriter::~BatchWriter() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BatchWriter::submit(const RowBatch &batch, JsonBuffer &out, std::vector<size_t> &ends) {
  {
    std::lock_guard<std::mutex> g(mu_);
    batch_ = &batch;
    out_ = &out;
    ends_ = &ends;
  }
  cv_.notify_all();
  if (!thread_.joinable()) thread_ = std::thread([this] { main(); });
}

void BatchWriter::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return batch_ == nullptr; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BatchWriter::main() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || batch_ != nullptr; });
    if (batch_ == nullptr) return;  // stopping, nothing in hand
    const RowBatch &batch = *batch_;
    JsonBuffer &out = *out_;
    std::vector<size_t> &ends = *ends_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      batch.write_json(out, ends, boolean_);
    } catch (...) {
      // Out of memory: the stepping thread meets it in wait(), as if it had written the
      // batch itself.
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    batch_ = nullptr;
    cv_.notify_all();
  }
}

}  // namespace kyvo
