/*
 * Keeps an ODBC descriptor's numbered records in step with the entry count in its header. Records
 * live in an ordered map and are made when get_record is asked to create them, which also raises
 * the count. The count can be set directly too, so it may exceed the highest record present;
 * lowering it drops records, and removing the record it names lowers it in turn.
 */
#include "descriptor/descriptor.h"

#include <new>

#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

Descriptor::Descriptor(const SPConnection &conn, DescriptorType type)
    : conn_(conn), desc_type_(type) {
  ZASSERT(conn != nullptr);
}

bool Descriptor::set_entry_count(SQLSMALLINT count) {
  if (count < 0) return false;
  entry_count_ = count;
  // Record 0 sorts first, so everything after the key `count` goes, the bookmark never does.
  records_.erase(records_.upper_bound(static_cast<SQLUSMALLINT>(count)), records_.end());
  return true;
}

SPDescriptorRecord Descriptor::get_record(SQLSMALLINT n, bool create) {
  // A negative n becomes a large unsigned key (-1 is 65535) that no created record has, so the
  // lookup misses.
  auto it = records_.find(static_cast<SQLUSMALLINT>(n));
  if (it != records_.end()) return it->second;
  if (!create || n < 0) return nullptr;
  try {
    auto record = std::make_shared<DescriptorRecord>(n);
    records_.emplace(static_cast<SQLUSMALLINT>(n), record);
    extend_record_count(n);
    return record;
  } catch (const std::bad_alloc &) {
    LOG_ERROR("Couldn't allocate a new DescriptorRecord object.");
    return nullptr;
  }
}

const DescriptorRecord &Descriptor::get_record_or_default(SQLSMALLINT n) const {
  auto it = records_.find(static_cast<SQLUSMALLINT>(n));
  return it != records_.end() ? *it->second : default_record_;
}

void Descriptor::remove_record(SQLUSMALLINT n) {
  records_.erase(n);
  // With records 1 and 3 and a count of 3, removing 3 lowers the count to 1, while removing 1
  // leaves it at 3.
  if (n != static_cast<SQLUSMALLINT>(entry_count_)) return;
  if (!records_.empty()) {
    entry_count_ = static_cast<SQLSMALLINT>(records_.rbegin()->first);
    LOG("Descriptor record %u being removed is equal to the total entry count.  Reset entry "
        "count to %d.",
        static_cast<unsigned>(n), static_cast<int>(entry_count_));
  } else {
    entry_count_ = 0;
    LOG("Descriptor record %u was the last entry; reset entry count to 0.",
        static_cast<unsigned>(n));
  }
}

void Descriptor::copy_from(const Descriptor &source) {
  if (&source == this) return;
  // The copies are built aside first: if an allocation throws, this descriptor still has its old
  // header and records.
  RecordMap records;
  for (const auto &entry : source.records_) {
    records[entry.first] = std::make_shared<DescriptorRecord>(*entry.second);
  }
  bind_type_ = source.bind_type_;
  array_size_ = source.array_size_;
  entry_count_ = source.entry_count_;
  array_status_ptr_ = source.array_status_ptr_;
  rows_processed_ptr_ = source.rows_processed_ptr_;
  bind_offset_ptr_ = source.bind_offset_ptr_;
  records_.swap(records);
}

}  // namespace zodbc
