/*
 * Checks the table that maps error identifiers to SQLSTATEs and texts, and the context object that
 * collects error records. The catalogue tests walk the whole table for order and uniqueness, then
 * compare chosen rows with the lookup functions. The context tests add records from the catalogue
 * text, from a given text and from a format, and read them back by index. They also fix that a
 * copy of the context keeps its records when the source is cleared, and where long text is cut.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "diag/errors.h"

using namespace zodbc;

TEST(ErrorCatalogue, RowsAreInIdentifierOrderWithUniqueStates) {
  size_t count = 0;
  const ODBCErrorDescriptor *rows = error_catalogue(&count);
  ASSERT_EQ(count, 119u);  // 118 rows and the sentinel
  std::set<std::string> states;
  // The bound leaves out the sentinel in the last row, which is checked separately after the loop.
  for (size_t i = 0; i + 1 < count; ++i) {
    // Each identifier equals its row's position, so a row inserted in the middle shifts the ones
    // after it and fails here.
    EXPECT_EQ(rows[i].id, static_cast<int>(i));
    EXPECT_EQ(std::string(rows[i].sqlstate).size(), 5u);
    // insert() returns false in second when the state is already in the set, which is how a
    // duplicate shows up.
    EXPECT_TRUE(states.insert(rows[i].sqlstate).second) << rows[i].sqlstate;
  }
  EXPECT_EQ(rows[count - 1].id, ERR_INVALID_ERROR_ID);
  EXPECT_STREQ(rows[count - 1].sqlstate, "INVAL");
}

TEST(ErrorCatalogue, KnownRows) {
  struct Case {
    ODBCErrorIDs id;
    int native;
    const char *state;
    const char *text;
  } cases[] = {
      {ERR_SUCCESS, 0, "00000", "Success"},
      {ERR_DATA_TRUNCATED, 3, "01004", "Data truncated"},
      {ERR_UNABLE_TO_CONNECT, 18, "08001", "Unable to connect to data source"},
      {ERR_COMM_LINK_FAILURE, 23, "08S01", "Communication link failure"},
      {ERR_INVALID_CURSOR_STATE, 35, "24000", "Invalid cursor state"},
      {ERR_SYNTAX_ERROR_ODBC2, 39, "37000", "Syntax error or access violation"},
      {ERR_SYNTAX_ERROR, 42, "42000", "Syntax error or access violation"},
      {ERR_GENERAL_ERROR, 44, "HY000", "General error"},
      {ERR_OPERATION_CANCELED, 46, "HY008", "Operation canceled"},
      {ERR_NOT_IMPLEMENTED, 53, "HYC00", "Feature not implemented"},
      {ERR_TIMEOUT_EXPIRED, 54, "HYT00", "Timeout expired"},
      {ERR_NO_DSN_DIALOG_PROHIBITED, 62, "IM007",
       "No data source or driver specified; dialog prohibited"},
      {ERR_S1_GENERAL_ERROR, 76, "S1000", "General error"},
      {ERR_S1_TIMEOUT_EXPIRED, 110, "S1T00", "Timeout expired"},
      {ERR_CONCATENATE_NULL, 112, "HY020", "Attempt to concatenate a null value"},
      {ERR_INVALID_BUFFER_LENGTH, 114, "HY090", "Invalid string or buffer length"},
      {ERR_INVALID_APP_BUFFER_TYPE, 115, "HY003", "Invalid application buffer type"},
  };
  for (const auto &c : cases) {
    // The enumerator's number is also the native error code a record reports (35 for the invalid
    // cursor state in the next test), so renumbering changes what applications receive.
    EXPECT_EQ(static_cast<int>(c.id), c.native);
    EXPECT_STREQ(sqlstate_from_error_code(c.id), c.state);
    EXPECT_STREQ(description_from_error_code(c.id), c.text);
  }
}

TEST(ErrorContext, RecordsCarryPrefixAndKeepOrder) {
  ODBCErrorContext ctx;
  // One record from each form: the catalogue's own text, a text given by the caller, and a format
  // with arguments.
  ctx.add_error(ERR_INVALID_CURSOR_STATE);
  ctx.add_error(ERR_DATA_TRUNCATED, "String data, right truncated");
  ctx.add_error(ERR_DATA_TRUNCATED, "value %d of %s", 7, "x");
  ASSERT_EQ(ctx.count_errors(), 3);
  EXPECT_EQ(ctx.get_native_error_id(0), 35);
  EXPECT_STREQ(ctx.get_error_sqlstate(0), "24000");
  EXPECT_EQ(ctx.get_error_detail(0), "[Zorvel][KYVO-ODBC] Invalid cursor state");
  EXPECT_EQ(ctx.get_error_detail(1), "[Zorvel][KYVO-ODBC] String data, right truncated");
  EXPECT_EQ(ctx.get_error_detail(2), "[Zorvel][KYVO-ODBC] value 7 of x");

  // Copied before the clear, so the last check fails if the two contexts share their records.
  ODBCErrorContext copy = ctx;  // descriptors copy their records
  EXPECT_EQ(copy.count_errors(), 3);
  ctx.clear_errors();
  EXPECT_EQ(ctx.count_errors(), 0);
  EXPECT_FALSE(ctx.has_errors());
  EXPECT_TRUE(copy.has_errors());
}

TEST(ErrorContext, ComposedTextIsCutAt1023Bytes) {
  ODBCErrorContext ctx;
  std::string long_text(2000, 'x');
  // 2000 characters go through the format and 1023 remain. The prefix is added on top and does not
  // count towards that limit.
  ctx.add_error(ERR_GENERAL_ERROR, "%s", long_text.c_str());
  EXPECT_EQ(ctx.get_error_detail(0), std::string(kMessagePrefix) + std::string(1023, 'x'));
  // Text added as it is is not cut.
  ctx.add_error_text(ERR_GENERAL_ERROR, long_text);
  EXPECT_EQ(ctx.get_error_detail(1).size(), std::string(kMessagePrefix).size() + 2000);
}
