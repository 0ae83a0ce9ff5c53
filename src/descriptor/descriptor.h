#pragma once
// An ODBC descriptor: header fields and the records of the bound columns or parameters, created
// on demand. Runs under its connection's call lock like every handle operation; no locking here.

#include <sqlext.h>

#include <map>
#include <memory>

#include "descriptor/descriptor_record.h"
#include "diag/errors.h"
#include "driver/handles.h"

namespace zodbc {

enum DescriptorType : int { DT_APPLICATION = 0, DT_IMPLEMENTATION = 1 };

class Descriptor : public ODBCErrorContext {
 public:
  // Ascending by record number; record 0 is the bookmark record.
  using RecordMap = std::map<SQLUSMALLINT, SPDescriptorRecord>;

  // conn must not be null. The descriptor does not keep its connection alive.
  Descriptor(const SPConnection &conn, DescriptorType type);
  // Member-wise; the copy holds the same record objects as the source (records are shared).
  // SQLCopyDesc uses copy_from instead.
  Descriptor(const Descriptor &) = default;
  Descriptor &operator=(const Descriptor &) = default;
  ~Descriptor() override = default;

  // Null once the connection is gone.
  SPConnection get_connection() const { return conn_.lock(); }
  DescriptorType get_desc_type() const { return desc_type_; }

  // SQLCopyDesc: every header field and record of source, the records as copies of their own,
  // so that later changes to either descriptor leave the other alone. The allocation type, the
  // kind and the connection stay this descriptor's.
  void copy_from(const Descriptor &source);

  // A statement's IRD: it describes the result, so SQLCopyDesc never writes into it.
  bool is_row_implementation() const { return row_implementation_; }
  void mark_row_implementation() { row_implementation_ = true; }

  SQLSMALLINT get_alloc_type() const { return alloc_type_; }
  void set_alloc_type(SQLSMALLINT alloc_type) { alloc_type_ = alloc_type; }

  SQLUINTEGER get_bind_type() const { return bind_type_; }
  void set_bind_type(SQLUINTEGER bind_type) { bind_type_ = bind_type; }

  SQLULEN get_array_size() const { return array_size_; }
  void set_array_size(SQLULEN array_size) { array_size_ = array_size; }

  SQLSMALLINT get_entry_count() const { return entry_count_; }
  // Sets the count and drops every record numbered above it (record 0 always stays). A negative
  // count is refused: false, and the descriptor is unchanged.
  bool set_entry_count(SQLSMALLINT count);
  // Raises the count to n when n is larger; never lowers it.
  void extend_record_count(SQLSMALLINT n) {
    if (n > entry_count_) entry_count_ = n;
  }

  SQLUSMALLINT *get_array_status_ptr() const { return array_status_ptr_; }
  void set_array_status_ptr(SQLUSMALLINT *p) { array_status_ptr_ = p; }
  SQLULEN *get_rows_processed_ptr() const { return rows_processed_ptr_; }
  void set_rows_processed_ptr(SQLULEN *p) { rows_processed_ptr_ = p; }
  SQLLEN *get_bind_offset_ptr() const { return bind_offset_ptr_; }
  void set_bind_offset_ptr(SQLLEN *p) { bind_offset_ptr_ = p; }

  bool has_entries() const { return !records_.empty(); }
  const RecordMap &get_records() const { return records_; }

  // The record numbered n; with create, a new record when there is none (raising the count).
  // Null when absent and not created, when n is negative and creation is asked for (entry
  // points validate record numbers first), or when allocation fails (logged; the caller reports
  // HY001).
  SPDescriptorRecord get_record(SQLSMALLINT n, bool create);
  // The record numbered n, or the all-defaults record; the reference must not outlive the
  // descriptor.
  const DescriptorRecord &get_record_or_default(SQLSMALLINT n) const;
  // Removes record n; when it was the highest (n equals the count) the count falls to the
  // highest remaining number, or 0.
  void remove_record(SQLUSMALLINT n);

 private:
  std::weak_ptr<Connection> conn_;
  DescriptorType desc_type_;
  SQLSMALLINT alloc_type_ = SQL_DESC_ALLOC_AUTO;
  bool row_implementation_ = false;
  SQLUINTEGER bind_type_ = SQL_BIND_BY_COLUMN;
  SQLULEN array_size_ = 1;
  SQLSMALLINT entry_count_ = 0;
  SQLUSMALLINT *array_status_ptr_ = nullptr;
  SQLULEN *rows_processed_ptr_ = nullptr;
  SQLLEN *bind_offset_ptr_ = nullptr;
  RecordMap records_;
  DescriptorRecord default_record_{-1};
};

}  // namespace zodbc
