#pragma once
// The server type of each result column, read from the result schema once instead of by
// member name for every value that a fetch or SQLGetData converts.

#include <json/value.h>

#include <vector>

#include "convert/server_types.h"

namespace zodbc {

class ResultColumns {
 public:
  // The columns of schema (its "columns" array; none without one).
  void assign(const Json::Value &schema);
  // Forgets the columns; valid() is false until the next assign().
  void invalidate() {
    types_.clear();
    valid_ = false;
  }
  bool valid() const { return valid_; }

  int count() const { return static_cast<int>(types_.size()); }
  // column is 1-based; outside 1..count() it is ZSQL_OTHER.
  ZSQLType type(int column) const {
    return column >= 1 && column <= count() ? types_[static_cast<std::size_t>(column - 1)]
                                            : ZSQL_OTHER;
  }

 private:
  std::vector<ZSQLType> types_;
  bool valid_ = false;
};

}  // namespace zodbc
