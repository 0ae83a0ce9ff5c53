// get_functions: the answers of SQLGetFunctions in its three forms.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <set>
#include <vector>

#include "diag/errors.h"
#include "info/function_table.h"

using namespace zodbc;

namespace {

// The 58 functions reported as supported: every row of the table except SQLBrowseConnect and
// SQLNativeSql.
const std::set<int> kSupported = {
    1001, 1008, 4,  1009, 5,    1010, 1003, 1011, 6,  1012, 7,  44,   1004, 45,   1014,
    8,    47,   9,  18,   48,   1005, 19,   11,   49, 12,   20, 13,   1016, 1021, 21,
    1006, 1017, 16, 1018, 1007, 1019, 17,   1020, 43, 40,   53, 52,   54,   72,   63,
    24,   65,   56, 66,   58,   67,   41,   68,   60, 70,   61, 1022, 59};

}  // namespace

TEST(GetFunctions, Odbc3AllFunctionsSetsExactlyTheSupportedBits) {
  ASSERT_EQ(kSupported.size(), 58u);
  ODBCErrorContext diag;
  // Filled with ones so that bits of unsupported functions must be actively cleared, not merely
  // left unset. The four extra words catch writes past the end.
  std::vector<SQLUSMALLINT> words(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 4, 0xFFFF);
  ASSERT_EQ(get_functions(diag, SQL_API_ODBC3_ALL_FUNCTIONS, words.data()), SQL_SUCCESS);
  int bits = 0;
  // Each word holds 16 identifiers, so the 250 words cover 0 to 3999, and each of them is compared
  // with the set in both directions.
  for (int id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
    const bool set = SQL_FUNC_EXISTS(words.data(), id) == SQL_TRUE;
    EXPECT_EQ(set, kSupported.count(id) == 1) << id;
    bits += set;
  }
  EXPECT_EQ(bits, 58);
  EXPECT_FALSE(SQL_FUNC_EXISTS(words.data(), SQL_API_SQLBROWSECONNECT));
  EXPECT_FALSE(SQL_FUNC_EXISTS(words.data(), SQL_API_SQLNATIVESQL));
  // Checks the layout without the macro: an identifier's word is id / 16 and its bit id % 16. For
  // 1001 that is word 62, since 62 * 16 = 992, and bit 9.
  EXPECT_EQ(words[0] & (1u << 13), 1u << 13);  // SQLFetch (13)
  EXPECT_EQ(words[62] & (1u << 9), 1u << 9);   // SQLAllocHandle (1001)
  // The words after the 250 of the answer are not touched.
  for (std::size_t i = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; i < words.size(); ++i) {
    EXPECT_EQ(words[i], 0xFFFF);
  }
}

TEST(GetFunctions, Odbc2AllFunctionsFillsOneHundredValues) {
  ODBCErrorContext diag;
  // This form uses one whole value per function instead of one bit. The last four values are there
  // to detect writes past the hundredth.
  std::vector<SQLUSMALLINT> values(104, 0xFFFF);
  ASSERT_EQ(get_functions(diag, SQL_API_ALL_FUNCTIONS, values.data()), SQL_SUCCESS);
  for (int id = 0; id < 100; ++id) {
    // Only identifiers below 100 fit this form, so supported functions numbered from 1001 up, such
    // as SQLAllocHandle, cannot appear in it.
    EXPECT_EQ(values[id], kSupported.count(id) ? SQL_TRUE : SQL_FALSE) << id;
  }
  for (std::size_t i = 100; i < values.size(); ++i) EXPECT_EQ(values[i], 0xFFFF);
}

// Asking about an identifier that is not supported, even an arbitrary one like 65535, is a
// successful call that answers SQL_FALSE and leaves no diagnostic record.
TEST(GetFunctions, OneFunction) {
  struct Case {
    SQLUSMALLINT id;
    SQLUSMALLINT expected;
  } cases[] = {
      {SQL_API_SQLFETCH, SQL_TRUE},
      {SQL_API_SQLALLOCHANDLE, SQL_TRUE},
      {SQL_API_SQLCANCELHANDLE, SQL_TRUE},
      {SQL_API_SQLEXTENDEDFETCH, SQL_TRUE},
      {SQL_API_SQLSPECIALCOLUMNS, SQL_TRUE},
      {SQL_API_SQLBROWSECONNECT, SQL_FALSE},
      {SQL_API_SQLALLOCENV, SQL_FALSE},
      {SQL_API_SQLTRANSACT, SQL_FALSE},
      {3999, SQL_FALSE},
      {65535, SQL_FALSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    ODBCErrorContext diag;
    // The second value guards the first: a query for one function may write one value only.
    SQLUSMALLINT values[2] = {0xFFFF, 0xFFFF};
    EXPECT_EQ(get_functions(diag, c.id, values), SQL_SUCCESS);
    EXPECT_EQ(values[0], c.expected);
    EXPECT_EQ(values[1], 0xFFFF);
    EXPECT_EQ(diag.count_errors(), 0);
  }
}

TEST(GetFunctions, NullPointerIsRefused) {
  ODBCErrorContext diag;
  // The array form is used here, where writing without the check would go through the null pointer
  // for many words.
  EXPECT_EQ(get_functions(diag, SQL_API_ODBC3_ALL_FUNCTIONS, nullptr), SQL_ERROR);
  ASSERT_EQ(diag.count_errors(), 1);
  EXPECT_STREQ(diag.get_error_sqlstate(0), "HY009");
}
