// SQLGetDiagRecW and SQLGetDiagFieldW called directly, so that the Driver Manager's own copy of
// the records does not stand in for the driver's; and connection handles allocated and freed
// through the exports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/direct_driver.h"
#include "support/wide.h"

using namespace ztest;

namespace {

using GetDiagRecFn = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *,
                               SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *);
using GetDiagFieldFn = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                                 SQLSMALLINT, SQLSMALLINT *);
using GetEnvAttrFn = SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *);

// The length given and the length returned are in characters here, whereas diag_field counts
// bytes. The state, native code, text and length pointers may each be null.
SQLRETURN diag_rec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLWCHAR *state,
                   SQLINTEGER *native, SQLWCHAR *text, SQLSMALLINT len, SQLSMALLINT *out) {
  return DirectDriver::instance().fn<GetDiagRecFn>("SQLGetDiagRecW")(type, h, rec, state, native,
                                                                     text, len, out);
}
// The type info must point to depends on the field: SQLWCHAR text, SQLINTEGER or SQLLEN. The
// compiler cannot check it through SQLPOINTER.
SQLRETURN diag_field(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id,
                     SQLPOINTER info, SQLSMALLINT len, SQLSMALLINT *out) {
  return DirectDriver::instance().fn<GetDiagFieldFn>("SQLGetDiagFieldW")(type, h, rec, id, info,
                                                                         len, out);
}

// 43 ASCII characters, so size() is also the number of UTF-16 units. The expected lengths and cuts
// below are worked out from it.
const std::string kMessage = "[Zorvel][KYVO-ODBC] Feature not implemented";
const SQLWCHAR kSentinel = 0xBEEF;

// An environment whose last call left one HYC00 record.
class DirectDiag : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    SQLINTEGER value = 0;
    // The failure is wanted: it posts the record the tests read. Tests that need it must read it
    // before making another call on the environment, such as allocating a connection, which clears
    // it.
    ASSERT_EQ(DirectDriver::instance().fn<GetEnvAttrFn>("SQLGetEnvAttr")(
                  env, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr),
              SQL_ERROR);
  }
  void TearDown() override {
    // The free must succeed, so a test has to free its connections first. A test that frees the
    // environment itself sets env to null.
    if (env) {
      EXPECT_EQ(d_free(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }
  SQLHANDLE env = nullptr;
};

}  // namespace

TEST_F(DirectDiag, RecordNumberingAndContent) {
  SQLWCHAR state[8];
  // The state fills units 0 to 4 and its terminator unit 5, so units 6 and 7 must keep the
  // sentinel.
  std::fill(state, state + 8, kSentinel);
  SQLINTEGER native = 0;
  SQLWCHAR text[256];
  SQLSMALLINT len = 0;
  ASSERT_EQ(diag_rec(SQL_HANDLE_ENV, env, 1, state, &native, text, 256, &len), SQL_SUCCESS);
  EXPECT_EQ(U8(state), "HYC00");
  EXPECT_EQ(state[6], kSentinel);  // five characters and a terminator, nothing more
  EXPECT_EQ(native, 53);
  EXPECT_EQ(U8(text), kMessage);
  EXPECT_EQ(len, static_cast<SQLSMALLINT>(kMessage.size()));
  // Reading does not consume the record.
  EXPECT_EQ(diag_rec(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(diag_rec(SQL_HANDLE_ENV, env, 2, state, &native, text, 256, &len), SQL_NO_DATA);
  // Records are numbered from 1. Zero and negative numbers are errors, while a number past the
  // last record is SQL_NO_DATA, which is what ends a loop over the records.
  EXPECT_EQ(diag_rec(SQL_HANDLE_ENV, env, 0, state, &native, text, 256, &len), SQL_ERROR);
  EXPECT_EQ(diag_rec(SQL_HANDLE_ENV, env, -3, state, &native, text, 256, &len), SQL_ERROR);
}

// A cut message is SQL_SUCCESS_WITH_INFO with the full length; a negative length is
// SQL_ERROR (reading diagnostics posts none) with nothing written.
TEST_F(DirectDiag, MessageBufferIsNeverOverrun) {
  struct Case {
    SQLSMALLINT buffer_length;
    size_t copied;  // characters before the terminator; npos: buffer untouched
    SQLRETURN rc;
  };
  // With 43 characters, a buffer of 44 just fits the text and its terminator, 43 leaves room for
  // 42, and 10 for 9. A buffer of 1 gets the terminator alone, and 0 gets nothing but still counts
  // as a cut.
  const std::vector<Case> cases = {
      {256, kMessage.size(), SQL_SUCCESS},
      {static_cast<SQLSMALLINT>(kMessage.size() + 1), kMessage.size(), SQL_SUCCESS},
      {static_cast<SQLSMALLINT>(kMessage.size()), kMessage.size() - 1, SQL_SUCCESS_WITH_INFO},
      {10, 9, SQL_SUCCESS_WITH_INFO},
      {1, 0, SQL_SUCCESS_WITH_INFO},
      {0, std::string::npos, SQL_SUCCESS_WITH_INFO},
      {-5, std::string::npos, SQL_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.buffer_length);
    // Larger than the longest buffer length passed, so that a write past the stated length lands
    // inside the array, where the check can see it.
    SQLWCHAR text[300];
    std::fill(text, text + 300, kSentinel);
    SQLSMALLINT len = 0;
    ASSERT_EQ(diag_rec(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, text, c.buffer_length, &len),
              c.rc);
    if (c.rc != SQL_ERROR) {
      EXPECT_EQ(len, static_cast<SQLSMALLINT>(kMessage.size()));  // the full length, always
    }
    if (c.copied == std::string::npos) {
      EXPECT_EQ(text[0], kSentinel);
    } else {
      EXPECT_EQ(U8(text), kMessage.substr(0, c.copied));
      // The terminator is at index copied, so the next unit must be untouched. For a length of 10
      // that is index 10, the first one outside the buffer.
      EXPECT_EQ(text[c.copied + 1], kSentinel);
    }
  }
}

TEST_F(DirectDiag, FieldsOfARecord) {
  SQLINTEGER number = -1;
  // SQL_DIAG_NUMBER goes by record number like the other fields here: 0 is refused, 1 is answered
  // and 2 is SQL_NO_DATA.
  EXPECT_EQ(diag_field(SQL_HANDLE_ENV, env, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_ERROR);
  ASSERT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(diag_field(SQL_HANDLE_ENV, env, 2, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_NO_DATA);
  SQLINTEGER native = 0;
  ASSERT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, 53);

  // Text fields report the whole text's length in bytes whatever the buffer took, and
  // SQL_SUCCESS_WITH_INFO when it was cut; a negative length is SQL_ERROR.
  const SQLSMALLINT message_bytes = static_cast<SQLSMALLINT>(2 * kMessage.size());
  // buffer_bytes and length are in bytes, while expected is compared as characters. A length of -1
  // means that the output length must keep its starting value.
  struct TextCase {
    SQLSMALLINT field;
    SQLSMALLINT buffer_bytes;
    std::string expected;  // "(untouched)" when nothing may be written
    SQLSMALLINT length;
    SQLRETURN rc;
  };
  // A buffer holds bytes / 2 whole units, one of them for the terminator. 12 bytes fit HYC00
  // exactly, 10 leave four characters and 20 leave nine. With 5 bytes the odd one is unused, which
  // gives one character as with 4; 3 and 2 bytes hold just the terminator.
  const std::vector<TextCase> cases = {
      {SQL_DIAG_SQLSTATE, 64, "HYC00", 10, SQL_SUCCESS},
      {SQL_DIAG_SQLSTATE, 12, "HYC00", 10, SQL_SUCCESS},
      {SQL_DIAG_SQLSTATE, 10, "HYC0", 10, SQL_SUCCESS_WITH_INFO},
      {SQL_DIAG_CLASS_ORIGIN, 64, "ISO 9075", 16, SQL_SUCCESS},
      {SQL_DIAG_MESSAGE_TEXT, 200, kMessage, message_bytes, SQL_SUCCESS},
      {SQL_DIAG_MESSAGE_TEXT, 20, kMessage.substr(0, 9), message_bytes, SQL_SUCCESS_WITH_INFO},
      {SQL_DIAG_MESSAGE_TEXT, 5, kMessage.substr(0, 1), message_bytes, SQL_SUCCESS_WITH_INFO},
      {SQL_DIAG_MESSAGE_TEXT, 4, kMessage.substr(0, 1), message_bytes, SQL_SUCCESS_WITH_INFO},
      {SQL_DIAG_MESSAGE_TEXT, 3, "", message_bytes, SQL_SUCCESS_WITH_INFO},
      {SQL_DIAG_MESSAGE_TEXT, 2, "", message_bytes, SQL_SUCCESS_WITH_INFO},
      {SQL_DIAG_MESSAGE_TEXT, 0, "(untouched)", message_bytes, SQL_SUCCESS_WITH_INFO},
      {SQL_DIAG_MESSAGE_TEXT, -2, "(untouched)", -1, SQL_ERROR},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + "/" + std::to_string(c.buffer_bytes));
    SQLWCHAR buf[128];
    std::fill(buf, buf + 128, kSentinel);
    SQLSMALLINT len = -1;
    ASSERT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, c.field, buf, c.buffer_bytes, &len), c.rc);
    EXPECT_EQ(len, c.length);
    if (c.expected == "(untouched)") {
      EXPECT_EQ(buf[0], kSentinel);
    } else {
      EXPECT_EQ(U8(buf), c.expected);
      // This also catches half a unit written. With 5 bytes the text and terminator take bytes 0
      // to 3, and a write to byte 4 would change unit 2.
      EXPECT_EQ(buf[c.expected.size() + 1], kSentinel);
    }
  }
  // Without a buffer only the length is asked for: nothing was cut.
  SQLSMALLINT len = -1;
  // A null buffer differs from the zero-length one in the table above, which returned
  // SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_MESSAGE_TEXT, nullptr, 0, &len),
            SQL_SUCCESS);
  EXPECT_EQ(len, message_bytes);
  // Unsupported fields fail without touching the records.
  for (SQLSMALLINT field :
       std::vector<SQLSMALLINT>{SQL_DIAG_RETURNCODE, SQL_DIAG_ROW_COUNT, SQL_DIAG_SUBCLASS_ORIGIN,
                                SQL_DIAG_CONNECTION_NAME, 999}) {
    // The buffer is large enough for a value, so the refusal comes from the field asked for.
    SQLWCHAR buf[64];
    EXPECT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, field, buf, sizeof(buf), nullptr), SQL_ERROR)
        << field;
  }
  // A record that concerns no row or column says so.
  SQLLEN row = 0;
  // The row number is a SQLLEN and the column number a SQLINTEGER, so each needs a variable of its
  // own width. Both start at 0, which differs from the expected constants and shows that they were
  // written.
  ASSERT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, SQL_NO_ROW_NUMBER);
  SQLINTEGER column = 0;
  ASSERT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(column, SQL_NO_COLUMN_NUMBER);
  // Reading the record again shows that the refused fields above neither removed nor replaced it.
  ASSERT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(diag_field(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NUMBER, nullptr, 0, nullptr), SQL_SUCCESS);
}

TEST_F(DirectDiag, UnknownHandlesAndKinds) {
  SQLWCHAR text[64];
  SQLINTEGER number = 0;
  struct Case {
    SQLSMALLINT type;
    SQLHANDLE handle;
  };
  // The wrong kinds are tried with a live environment, so the driver has to check the kind as well
  // as the address. 0x10 is no handle it gave out, and reading through it to find out would crash.
  const std::vector<Case> cases = {{SQL_HANDLE_ENV, nullptr},
                                   {SQL_HANDLE_DBC, env},  // an environment is no connection
                                   {SQL_HANDLE_STMT, env},
                                   {SQL_HANDLE_DESC, env},
                                   {99, env},
                                   {SQL_HANDLE_ENV, reinterpret_cast<SQLHANDLE>(0x10)}};
  for (const Case &c : cases) {
    EXPECT_EQ(diag_rec(c.type, c.handle, 1, nullptr, nullptr, text, 64, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(diag_field(c.type, c.handle, 1, SQL_DIAG_NUMBER, &number, 0, nullptr),
              SQL_INVALID_HANDLE);
  }
}

TEST_F(DirectDiag, ConnectionHandlesThroughTheExports) {
  SQLHANDLE dbc = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_NE(dbc, nullptr);
  // The allocation cleared the environment's records; the new handle has none.
  EXPECT_EQ(diag_rec(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(diag_rec(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  SQLINTEGER number = 0;
  EXPECT_EQ(diag_field(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_NO_DATA);

  // The environment refuses to go while it has a connection, and says why.
  EXPECT_EQ(d_free(SQL_HANDLE_ENV, env), SQL_ERROR);
  SQLWCHAR state[6];
  // The refused free leaves the environment valid with its reason as record 1. Allocating the
  // connection had already removed the record from SetUp.
  ASSERT_EQ(diag_rec(SQL_HANDLE_ENV, env, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(U8(state), "HY010");

  SQLHANDLE second = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
  // Compared while both connections are alive; after a free, the same address could rightly be
  // given out again.
  EXPECT_NE(second, dbc);
  EXPECT_EQ(d_free(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  // Nothing is allocated between the two frees, so the old address cannot have become another
  // connection's. The driver must answer that the handle is unknown rather than use the freed
  // memory.
  EXPECT_EQ(d_free(SQL_HANDLE_DBC, dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(diag_rec(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);
  // The environment is a live handle of another kind. It is refused as a connection and stays
  // usable, as its own free below shows.
  EXPECT_EQ(d_free(SQL_HANDLE_DBC, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(d_free(SQL_HANDLE_DBC, second), SQL_SUCCESS);
  // This succeeds now that both connections are gone. Setting env to null then keeps TearDown from
  // freeing it a second time and failing its check.
  EXPECT_EQ(d_free(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  env = nullptr;
}
