// The descriptor functions: resolve the descriptor and hand the work to descriptor_fields.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "descriptor/descriptor_fields.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"

using namespace zodbc;

namespace {

// Gives the handle as an unsigned long because the log formats print it with %lx, and a variadic
// argument must have the type its format names. The value is only printed, never used to reach the
// object.
unsigned long hv(SQLHANDLE h) {
  return reinterpret_cast<unsigned long>(h);
}

}  // namespace

extern "C" SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                              SQLINTEGER BufferLength,
                                              SQLINTEGER *StringLengthPtr) {
  // The arguments after the lambda fill the format in order: handle, record number, field name,
  // field number. A change to the format string needs the same change in this list, here and in
  // the functions below.
  return handle_entry<Descriptor>(
      DescriptorHandle, {"SQLGetDescFieldW", "%lx, %d, %s (%d), ...", ExitStyle::kNumericRc},
      [&](Descriptor &d) {
        return get_desc_field(d, RecNumber, FieldIdentifier, ValuePtr, BufferLength,
                              StringLengthPtr);
      },
      hv(DescriptorHandle), static_cast<int>(RecNumber), descfield_to_str(FieldIdentifier),
      static_cast<int>(FieldIdentifier));
}

extern "C" SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                              SQLINTEGER BufferLength) {
  // ValuePtr is passed on untouched because its meaning depends on the field: for a pointer field
  // it is the very address to store, for a string field it points to the text. set_desc_field
  // decides which from its table.
  return handle_entry<Descriptor>(
      DescriptorHandle, {"SQLSetDescFieldW", "%lx, %d, %s (%d), ...", ExitStyle::kNumericRc},
      [&](Descriptor &d) {
        return set_desc_field(d, RecNumber, FieldIdentifier, ValuePtr, BufferLength);
      },
      hv(DescriptorHandle), static_cast<int>(RecNumber), descfield_to_str(FieldIdentifier),
      static_cast<int>(FieldIdentifier));
}

extern "C" SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLWCHAR *Name, SQLSMALLINT BufferLength,
                                            SQLSMALLINT *StringLengthPtr, SQLSMALLINT *TypePtr,
                                            SQLSMALLINT *SubTypePtr, SQLLEN *LengthPtr,
                                            SQLSMALLINT *PrecisionPtr, SQLSMALLINT *ScalePtr,
                                            SQLSMALLINT *NullablePtr) {
  // The log line carries only the handle and the record number, so the format has two conversions
  // and two arguments follow the lambda.
  return handle_entry<Descriptor>(
      DescriptorHandle, {"SQLGetDescRecW", "%lx, %d, ...", ExitStyle::kNumericRc},
      [&](Descriptor &d) {
        return get_desc_rec(d, RecNumber, Name, BufferLength, StringLengthPtr, TypePtr, SubTypePtr,
                            LengthPtr, PrecisionPtr, ScalePtr, NullablePtr);
      },
      hv(DescriptorHandle), static_cast<int>(RecNumber));
}

namespace {

// Common body of SQLSetDescRec and SQLSetDescRecW, so both log under the wide name. It is noexcept
// because its callers are C entry points: an exception that got this far would end the process
// instead of unwinding into the application. The three pointers are kept in the record as
// addresses, so the application must keep what they point to valid for as long as the binding is
// used.
SQLRETURN set_desc_rec_entry(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                             SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                             SQLSMALLINT Scale, SQLPOINTER DataPtr, SQLLEN *StringLengthPtr,
                             SQLLEN *IndicatorPtr) noexcept {
  return handle_entry<Descriptor>(
      DescriptorHandle, {"SQLSetDescRecW", "%lx, %d, ...", ExitStyle::kNumericRc},
      [&](Descriptor &d) {
        return set_desc_rec(d, RecNumber, Type, SubType, Length, Precision, Scale, DataPtr,
                            StringLengthPtr, IndicatorPtr);
      },
      hv(DescriptorHandle), static_cast<int>(RecNumber));
}

}  // namespace

// SQLSetDescRec has no string argument, so ODBC defines no wide form: the Driver Manager looks
// for the plain name. The wide name is exported as well for callers that ask for it.
extern "C" SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                           SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                                           SQLSMALLINT Precision, SQLSMALLINT Scale,
                                           SQLPOINTER DataPtr, SQLLEN *StringLengthPtr,
                                           SQLLEN *IndicatorPtr) {
  return set_desc_rec_entry(DescriptorHandle, RecNumber, Type, SubType, Length, Precision, Scale,
                            DataPtr, StringLengthPtr, IndicatorPtr);
}

extern "C" SQLRETURN SQL_API SQLSetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                                            SQLSMALLINT Precision, SQLSMALLINT Scale,
                                            SQLPOINTER DataPtr, SQLLEN *StringLengthPtr,
                                            SQLLEN *IndicatorPtr) {
  return set_desc_rec_entry(DescriptorHandle, RecNumber, Type, SubType, Length, Precision, Scale,
                            DataPtr, StringLengthPtr, IndicatorPtr);
}

// The target takes everything of the source, the records themselves shared. A null handle is
// refused at once, before any lookup and without an exit line.
extern "C" SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  // The outer try keeps any exception from leaving through the C interface, including one thrown
  // while looking up handles or taking the locks.
  try {
    DriverState &state = DriverState::singleton();
    // Both descriptors' call locks (two connections' when they differ, in address order).
    const auto locks =
        lock_calls(state.handle_to_desc(SourceDescHandle), state.handle_to_desc(TargetDescHandle));
    LOG("Entering SQLCopyDesc(%lx, %lx)", hv(SourceDescHandle), hv(TargetDescHandle));
    // This result stands when either lookup below gives null; in that case nothing is copied and
    // no diagnostic is added.
    SQLRETURN rc = SQL_INVALID_HANDLE;
    // Looked up again now that the locks are held, since a handle can be freed while this call
    // waits for them. The shared pointers then keep both descriptors alive until the function
    // returns.
    SPDescriptor source = state.handle_to_desc(SourceDescHandle);
    SPDescriptor target = state.handle_to_desc(TargetDescHandle);
    if (source && target) {
      // Diagnostics of a copy belong to the target, so only its old errors are cleared; the
      // source's stay as they were.
      target->clear_errors();
      try {
        if (target->is_row_implementation()) {
          target->add_error(ERR_CANNOT_MODIFY_IRD,
                            "Cannot modify an implementation row descriptor: copy into an "
                            "application descriptor instead");
          rc = SQL_ERROR;
        } else {
          // Copying a descriptor onto itself returns from copy_from at once and still counts as
          // success.
          target->copy_from(*source);
          rc = SQL_SUCCESS;
        }
      } catch (const std::exception &e) {
        // Reached when copying a record throws, for example for lack of memory. copy_from builds
        // all its copies before it changes the target, so the target still has its former header
        // and records, and this inner handler can report the failure on it.
        LOG_ERROR("SQLCopyDesc: %s", e.what());
        target->add_error(ERR_MEMORY_ALLOCATION, "SQLCopyDesc could not copy the records: %s",
                          e.what());
        rc = SQL_ERROR;
      }
    }
    LOG("Leaving SQLCopyDesc(%lx, %lx, ...) with rc = %d", hv(SourceDescHandle),
        hv(TargetDescHandle), rc);
    return rc;
  } catch (...) {
    // No diagnostic is recorded here, because the exception may have come before a target
    // descriptor was found.
    return SQL_ERROR;
  }
}
