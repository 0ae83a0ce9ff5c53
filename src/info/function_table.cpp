/*
 * Answers which ODBC functions are available from one constant table of identifiers and flags.
 * get_functions turns away a null output pointer, then lets the identifier choose the shape of the
 * answer: a bitmap, an array of 100 values or a single value. The three writers read the same
 * table, so a changed row shows in each form that can hold its identifier. The table is checked at
 * compile time, which is why the writers index their output without checking for bad rows.
 */
#include "info/function_table.h"

#include <sqlext.h>

#include <iterator>

#include "driver/const_names.h"
#include "driver/log.h"

namespace zodbc {

namespace {

// Held in the ODBC type and values, so a flag can be copied into an answer as it is.
constexpr SQLUSMALLINT kYes = SQL_TRUE;
constexpr SQLUSMALLINT kNo = SQL_FALSE;

// Lookups are linear: 60 rows.
constexpr FunctionEntry kFunctionTable[] = {
    {SQL_API_SQLALLOCHANDLE, kYes},
    {SQL_API_SQLGETDESCFIELD, kYes},
    {SQL_API_SQLBINDCOL, kYes},
    {SQL_API_SQLGETDESCREC, kYes},
    {SQL_API_SQLCANCEL, kYes},
    {SQL_API_SQLGETDIAGFIELD, kYes},
    {SQL_API_SQLCLOSECURSOR, kYes},
    {SQL_API_SQLGETDIAGREC, kYes},
    {SQL_API_SQLCOLATTRIBUTE, kYes},
    {SQL_API_SQLGETENVATTR, kYes},
    {SQL_API_SQLCONNECT, kYes},
    {SQL_API_SQLGETFUNCTIONS, kYes},
    {SQL_API_SQLCOPYDESC, kYes},
    {SQL_API_SQLGETINFO, kYes},
    {SQL_API_SQLGETSTMTATTR, kYes},
    {SQL_API_SQLDESCRIBECOL, kYes},
    {SQL_API_SQLGETTYPEINFO, kYes},
    {SQL_API_SQLDISCONNECT, kYes},
    {SQL_API_SQLNUMRESULTCOLS, kYes},
    {SQL_API_SQLPARAMDATA, kYes},
    {SQL_API_SQLENDTRAN, kYes},
    {SQL_API_SQLPREPARE, kYes},
    {SQL_API_SQLEXECDIRECT, kYes},
    {SQL_API_SQLPUTDATA, kYes},
    {SQL_API_SQLEXECUTE, kYes},
    {SQL_API_SQLROWCOUNT, kYes},
    {SQL_API_SQLFETCH, kYes},
    {SQL_API_SQLSETCONNECTATTR, kYes},
    {SQL_API_SQLFETCHSCROLL, kYes},
    {SQL_API_SQLSETCURSORNAME, kYes},
    {SQL_API_SQLFREEHANDLE, kYes},
    {SQL_API_SQLSETDESCFIELD, kYes},
    {SQL_API_SQLFREESTMT, kYes},
    {SQL_API_SQLSETDESCREC, kYes},
    {SQL_API_SQLGETCONNECTATTR, kYes},
    {SQL_API_SQLSETENVATTR, kYes},
    {SQL_API_SQLGETCURSORNAME, kYes},
    {SQL_API_SQLSETSTMTATTR, kYes},
    {SQL_API_SQLGETDATA, kYes},
    {SQL_API_SQLCOLUMNS, kYes},
    {SQL_API_SQLSTATISTICS, kYes},
    {SQL_API_SQLSPECIALCOLUMNS, kYes},
    {SQL_API_SQLTABLES, kYes},
    {SQL_API_SQLBINDPARAMETER, kYes},
    {SQL_API_SQLNATIVESQL, kNo},  // refused with IM001
    {SQL_API_SQLBROWSECONNECT, kNo},
    {SQL_API_SQLNUMPARAMS, kYes},
    {SQL_API_SQLBULKOPERATIONS, kYes},
    {SQL_API_SQLPRIMARYKEYS, kYes},
    {SQL_API_SQLCOLUMNPRIVILEGES, kYes},
    {SQL_API_SQLPROCEDURECOLUMNS, kYes},
    {SQL_API_SQLDESCRIBEPARAM, kYes},
    {SQL_API_SQLPROCEDURES, kYes},
    {SQL_API_SQLDRIVERCONNECT, kYes},
    {SQL_API_SQLSETPOS, kYes},
    {SQL_API_SQLFOREIGNKEYS, kYes},
    {SQL_API_SQLTABLEPRIVILEGES, kYes},
    {SQL_API_SQLMORERESULTS, kYes},
    {SQL_API_SQLCANCELHANDLE, kYes},
    {SQL_API_SQLEXTENDEDFETCH, kYes},
};

constexpr std::size_t kOdbc2ArraySize = 100;  // SQL_API_ALL_FUNCTIONS answers 100 values

// Every identifier must have its own bit in the 250-word answer, and flags are 0 or 1.
constexpr bool table_consistent(const FunctionEntry *rows, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // 250 words of 16 bits hold identifiers 0 to 3999. 3999 lands in word 249, bit 15; 4000 would
    // be written past the end of the answer.
    if (rows[i].id >= SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16) return false;
    // These two ask for a whole list. get_functions catches them before any row is looked up, so a
    // row for one could not be queried singly.
    if (rows[i].id == SQL_API_ALL_FUNCTIONS || rows[i].id == SQL_API_ODBC3_ALL_FUNCTIONS) {
      return false;
    }
    if (rows[i].supported != kYes && rows[i].supported != kNo) return false;
    // Comparing with earlier rows covers each pair once. With a duplicate whose flags differ, the
    // forms would disagree: answer_one takes the first row, answer_odbc2_all keeps the last.
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].id == rows[i].id) return false;
    }
  }
  return true;
}
// Breaks the build on a bad row, so a new entry needs no run-time check.
static_assert(table_consistent(kFunctionTable, std::size(kFunctionTable)),
              "function identifiers must be unique, below 4000, with flags 0 or 1");

void answer_odbc3_all(SQLUSMALLINT *words) {
  // The loop below only sets bits, so anything left in the application's buffer would read as a
  // supported function.
  for (std::size_t i = 0; i < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++i) words[i] = 0;
  for (const FunctionEntry &f : kFunctionTable) {
    if (f.supported != kYes) continue;
    // The word is the identifier divided by 16 and the bit is the remainder: 1001 gives word 62,
    // bit 9.
    const int index = f.id >> 4;  // the layout of SQL_FUNC_EXISTS
    const int bit = f.id & 0x0F;
    TRACE("Function ID = %u (%s), index = %d, offset in value = %d", f.id, funcid_to_str(f.id),
          index, bit);
    // The OR keeps the bits of neighbouring identifiers in the same word; the cast narrows the
    // promoted result back to 16 bits.
    words[index] = static_cast<SQLUSMALLINT>(words[index] | (1u << bit));
  }
}

void answer_odbc2_all(SQLUSMALLINT *values) {
  for (std::size_t i = 0; i < kOdbc2ArraySize; ++i) values[i] = kNo;
  for (const FunctionEntry &f : kFunctionTable) {
    // An identifier of 100 or more, such as 1001, has no element in this form; without the test it
    // would be written beyond the array.
    if (f.id < kOdbc2ArraySize) values[f.id] = f.supported;
  }
}

// The answer starts as kNo, so an identifier without a row needs no case of its own.
void answer_one(SQLUSMALLINT function_id, SQLUSMALLINT *value) {
  *value = kNo;
  for (std::size_t i = 0; i < std::size(kFunctionTable); ++i) {
    const FunctionEntry &f = kFunctionTable[i];
    if (f.id != function_id) continue;
    // The index counts 16-bit units, two per row.
    TRACE("Found function with ID %u at index %d.  Table ID = %u, value = %u", function_id,
          static_cast<int>(i * 2), f.id, f.supported);
    *value = f.supported;
    return;
  }
}

}  // namespace

// The rows have static storage: the pointer stays valid and is not to be freed. A null count is
// allowed.
const FunctionEntry *function_table(std::size_t *count) {
  if (count != nullptr) *count = std::size(kFunctionTable);
  return kFunctionTable;
}

// Only a pointer arrives, so the buffer's size cannot be checked: the caller must provide 250, 100
// or 1 values to match function_id.
SQLRETURN get_functions(ODBCErrorContext &diag, SQLUSMALLINT function_id, SQLUSMALLINT *supported) {
  // Must precede the switch, as the writers store through the pointer without testing it.
  if (supported == nullptr) {
    diag.add_error(ERR_INVALID_NULL_POINTER);
    return SQL_ERROR;
  }
  switch (function_id) {
    case SQL_API_ODBC3_ALL_FUNCTIONS:
      answer_odbc3_all(supported);
      break;
    case SQL_API_ALL_FUNCTIONS:
      answer_odbc2_all(supported);
      break;
    default:
      answer_one(function_id, supported);
      break;
  }
  return SQL_SUCCESS;
}

}  // namespace zodbc
