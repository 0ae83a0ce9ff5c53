#pragma once
// libzodbc.so loaded with dlopen and called through its exports, for behaviour the Driver
// Manager would mask (it checks handles and call sequences itself).

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>

namespace ztest {

class DirectDriver {
 public:
  static DirectDriver &instance();

  template <typename Fn>
  Fn *fn(const char *name) {
    void *sym = dlsym(handle_, name);
    if (sym == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<Fn *>(sym);
  }
  bool has(const char *name) { return dlsym(handle_, name) != nullptr; }

 private:
  DirectDriver();
  void *handle_ = nullptr;
};

// Typed shortcuts for the calls most tests make.
SQLRETURN d_alloc(SQLSMALLINT type, SQLHANDLE in, SQLHANDLE *out);
SQLRETURN d_free(SQLSMALLINT type, SQLHANDLE h);

}  // namespace ztest
