/*
 * Loads the driver library once per process and looks up its exports by name; the d_ helpers add
 * the ODBC signatures to those lookups.
 */
#include "support/direct_driver.h"

#include "support/odbc_config.h"

namespace ztest {

DirectDriver &DirectDriver::instance() {
  static DirectDriver driver;
  return driver;
}

DirectDriver::DirectDriver() {
  odbc_config();  // the installer library reads the test's own ini files
  handle_ = dlopen(ZODBC_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

SQLRETURN d_alloc(SQLSMALLINT type, SQLHANDLE in, SQLHANDLE *out) {
  // The type given to fn must match the export exactly, as dlsym has no signature to check it
  // against.
  return DirectDriver::instance().fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE *)>(
      "SQLAllocHandle")(type, in, out);
}

SQLRETURN d_free(SQLSMALLINT type, SQLHANDLE h) {
  return DirectDriver::instance().fn<SQLRETURN(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle")(type, h);
}

}  // namespace ztest
