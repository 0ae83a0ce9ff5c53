#pragma once
// An error raised deep inside the driver that the entry-point frame turns into one diagnostic
// record with the given identifier and text.

#include <stdexcept>
#include <string>

#include "diag/errors.h"

namespace zodbc {

class odbc_error : public std::runtime_error {
 public:
  odbc_error(ODBCErrorIDs id, const std::string &text) : std::runtime_error(text), id_(id) {}
  explicit odbc_error(ODBCErrorIDs id)
      : std::runtime_error(description_from_error_code(id)), id_(id) {}
  ODBCErrorIDs id() const { return id_; }

 private:
  ODBCErrorIDs id_;
};

}  // namespace zodbc
