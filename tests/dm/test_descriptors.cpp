// The descriptor functions through the Driver Manager: explicit descriptors, records created by
// setting fields, SQL_DESC_COUNT cuts, read-only and unsupported fields, records, and copies that
// share records with a statement's ARD.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dm/test_fetch_support.h"
#include "support/direct_driver.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

// Checks descriptor behaviour by setting fields on a descriptor the fixture allocates itself, then
// reading them back. SetUp allocates desc on the service connection, and the helpers wrap the
// field calls so that a test can compare plain values. Reads start from a sentinel, which shows
// whether a successful call wrote anything. Statement descriptors come from ard_of and are used to
// check allocation types and copies. The last test fetches the driver's own handles and calls its
// entry points directly.
class DescriptorApiTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE t(id INTEGER, name TEXT)");
    db.exec("INSERT INTO t VALUES (1, 'one'), (2, 'two')");
  }
  void SetUp() override {
    ServiceTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the allocation below would run on a connection that may not exist.
    if (HasFatalFailure()) return;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS)
        << diag_text(SQL_HANDLE_DBC, dbc);
  }
  void TearDown() override {
    // Disconnecting frees a connection's explicit descriptors, so desc has to go before the base
    // TearDown. TearDown also runs after a failed SetUp, when desc may still be null.
    if (desc != SQL_NULL_HDESC) SQLFreeHandle(SQL_HANDLE_DESC, desc);
    ServiceTest::TearDown();
  }
  // Returns init when the call succeeds without writing, which is how tests recognise a record
  // that does not exist. Use it for 16-bit fields only: a wider one would be written past v.
  SQLSMALLINT get16(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLSMALLINT init = -77) {
    SQLSMALLINT v = init;
    EXPECT_EQ(SQLGetDescFieldW(d, rec, field, &v, 0, nullptr), SQL_SUCCESS)
        << diag_text(SQL_HANDLE_DESC, d);
    return v;
  }
  // Integer fields travel in the pointer argument itself, hence the cast. The return code is left
  // to the caller, so that refusals can be tested too.
  SQLRETURN set_int(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLLEN value) {
    return SQLSetDescFieldW(d, rec, field, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  std::string get_text(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field) {
    SQLWCHAR buf[64];
    // The 0xFF fill keeps leftover zeros on the stack from passing for a terminator the driver did
    // not write.
    std::memset(buf, 0xFF, sizeof buf);
    SQLINTEGER len = -1;
    EXPECT_EQ(SQLGetDescFieldW(d, rec, field, buf, sizeof buf, &len), SQL_SUCCESS);
    // The length is in bytes without the terminator: "orders" gives 12. Comparing it with the
    // converted text this way holds for ASCII text.
    EXPECT_EQ(static_cast<size_t>(len), U8(buf).size() * 2);
    return U8(buf);
  }
  // The handle belongs to the statement, so callers must not free it.
  SQLHDESC ard_of(SQLHSTMT s) {
    SQLHDESC d = SQL_NULL_HDESC;
    EXPECT_EQ(SQLGetStmtAttrW(s, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr), SQL_SUCCESS);
    return d;
  }

  SQLHDESC desc = SQL_NULL_HDESC;
};

TEST_F(DescriptorApiTest, ExplicitAndStatementDescriptorsReportTheirHeaders) {
  EXPECT_EQ(get16(desc, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(get16(desc, 0, SQL_DESC_COUNT), 0);
  // This field is an SQLULEN, too wide for get16. A new descriptor starts with one row per fetch.
  SQLULEN array_size = 0;
  EXPECT_EQ(SQLGetDescFieldW(desc, 0, SQL_DESC_ARRAY_SIZE, &array_size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(array_size, 1u);
  SQLHSTMT s = alloc_stmt();
  EXPECT_EQ(get16(ard_of(s), 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_AUTO);
  // Header fields answer whatever the record number.
  EXPECT_EQ(get16(desc, 7, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
}

TEST_F(DescriptorApiTest, SettingARecordFieldCreatesTheRecordAndRaisesTheCount) {
  // The count is the highest record number in use, so creating record 4 alone takes it from 0 to
  // 4.
  ASSERT_EQ(set_int(desc, 4, SQL_DESC_TYPE, SQL_C_LONG), SQL_SUCCESS);
  EXPECT_EQ(get16(desc, 0, SQL_DESC_COUNT), 4);
  EXPECT_EQ(get16(desc, 4, SQL_DESC_CONCISE_TYPE), SQL_C_LONG);
  // Records 1 to 3 were not created: reading them leaves the output alone.
  EXPECT_EQ(get16(desc, 2, SQL_DESC_CONCISE_TYPE, -77), -77);
  // Record 9 lies above the count of 4, yet reading it also succeeds and leaves the sentinel in
  // place.
  EXPECT_EQ(get16(desc, 9, SQL_DESC_NULLABLE, -77), -77);

  // The rows run in order on the same record 1, and the code carries over from one to the next.
  // The last row expects the code stored by the interval row before it, so reordering rows changes
  // the expected values.
  struct TypeCase {
    SQLSMALLINT set, type, concise, code;
  } types[] = {
      {SQL_TYPE_TIMESTAMP, SQL_DATETIME, SQL_TYPE_TIMESTAMP, 0},
      {SQL_INTERVAL_DAY, SQL_DATETIME, SQL_INTERVAL_DAY, SQL_CODE_DAY},
      {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_DATETIME, SQL_INTERVAL_MINUTE_TO_SECOND,
       SQL_CODE_MINUTE_TO_SECOND},
      {SQL_C_CHAR, SQL_C_CHAR, SQL_C_CHAR, SQL_CODE_MINUTE_TO_SECOND},  // code left as it was
  };
  for (const TypeCase &c : types) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(set_int(desc, 1, SQL_DESC_CONCISE_TYPE, c.set), SQL_SUCCESS);
    EXPECT_EQ(get16(desc, 1, SQL_DESC_TYPE), c.type);
    EXPECT_EQ(get16(desc, 1, SQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(get16(desc, 1, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
  }
}

TEST_F(DescriptorApiTest, FieldsReadBackWithTheirWidths) {
  ASSERT_EQ(set_int(desc, 1, SQL_DESC_OCTET_LENGTH, 4000), SQL_SUCCESS);
  SQLLEN octets = 0;
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(octets, 4000);
  // Nothing has set this field: a new record starts out nullable.
  EXPECT_EQ(get16(desc, 1, SQL_DESC_NULLABLE), SQL_NULLABLE);

  // A 16-bit field writes two bytes, a 32-bit one four, an SQLLEN eight: the rest of the buffer
  // stays.
  ASSERT_EQ(set_int(desc, 1, SQL_DESC_PRECISION, 12), SQL_SUCCESS);
  // 70000 does not fit in 16 bits. A value cut on the way in or out would read back as 4464.
  ASSERT_EQ(set_int(desc, 1, SQL_DESC_NUM_PREC_RADIX, 70000), SQL_SUCCESS);
  ASSERT_EQ(set_int(desc, 1, SQL_DESC_DISPLAY_SIZE, 70000), SQL_SUCCESS);
  unsigned char bytes[8];
  std::memset(bytes, 0xAB, sizeof bytes);
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_PRECISION, bytes, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT precision = 0;
  std::memcpy(&precision, bytes, 2);
  EXPECT_EQ(precision, 12);
  EXPECT_EQ(bytes[2], 0xAB);
  std::memset(bytes, 0xAB, sizeof bytes);
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_NUM_PREC_RADIX, bytes, 0, nullptr), SQL_SUCCESS);
  SQLINTEGER radix = 0;
  std::memcpy(&radix, bytes, 4);
  EXPECT_EQ(radix, 70000);
  EXPECT_EQ(bytes[4], 0xAB);
  // Longer than an SQLLEN, so that there is a byte behind the value to check.
  unsigned char wide[16];
  std::memset(wide, 0xAB, sizeof wide);
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_DISPLAY_SIZE, wide, 0, nullptr), SQL_SUCCESS);
  SQLLEN display = 0;
  std::memcpy(&display, wide, sizeof display);
  EXPECT_EQ(display, 70000);
  EXPECT_EQ(wide[sizeof display], 0xAB);

  // Through a pointer with SQL_IS_POINTER.
  SQLSMALLINT scale = 3;
  // The driver reads the value from the address here, so 3 comes back and not part of the address.
  ASSERT_EQ(SQLSetDescFieldW(desc, 1, SQL_DESC_SCALE, &scale, SQL_IS_POINTER), SQL_SUCCESS);
  EXPECT_EQ(get16(desc, 1, SQL_DESC_SCALE), 3);

  const wstring16 table = W("orders");
  ASSERT_EQ(SQLSetDescFieldW(desc, 1, SQL_DESC_TABLE_NAME, (SQLPOINTER)table.c_str(), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(get_text(desc, 1, SQL_DESC_TABLE_NAME), "orders");
  // The base table name is a field of its own: setting the table name does not fill it, and an
  // unset text reads as empty.
  EXPECT_EQ(get_text(desc, 1, SQL_DESC_BASE_TABLE_NAME), "");

  SQLLEN indicator = 0;
  // For a pointer field the address itself is the value, so SQL_IS_POINTER does not make the
  // driver read through it as it did for the scale.
  ASSERT_EQ(SQLSetDescFieldW(desc, 1, SQL_DESC_INDICATOR_PTR, &indicator, SQL_IS_POINTER),
            SQL_SUCCESS);
  SQLPOINTER p = nullptr;
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_INDICATOR_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &indicator);
}

TEST_F(DescriptorApiTest, CountCutsRecordsAboveIt) {
  // Each record stores its own number as precision, so the reads below show which records survive
  // the cut to 2.
  for (SQLSMALLINT n : {1, 2, 5}) ASSERT_EQ(set_int(desc, n, SQL_DESC_PRECISION, n), SQL_SUCCESS);
  EXPECT_EQ(get16(desc, 0, SQL_DESC_COUNT), 5);
  ASSERT_EQ(set_int(desc, 0, SQL_DESC_COUNT, 2), SQL_SUCCESS);
  EXPECT_EQ(get16(desc, 0, SQL_DESC_COUNT), 2);
  EXPECT_EQ(get16(desc, 2, SQL_DESC_PRECISION), 2);
  EXPECT_EQ(get16(desc, 5, SQL_DESC_PRECISION, -77), -77);
}

TEST_F(DescriptorApiTest, RefusedSettingsLeaveARecordAndTheDescriptorUnchanged) {
  // Setting the name creates record 1, which gives the count of 1 and the text "keep" that must
  // hold after every case.
  const wstring16 name = W("keep");
  ASSERT_EQ(SQLSetDescFieldW(desc, 1, SQL_DESC_NAME, (SQLPOINTER)name.c_str(), SQL_NTS),
            SQL_SUCCESS);
  // A null sqlstate means that some diagnostic record must exist, whatever its state. The cases
  // share one descriptor, which works because none of them may change it.
  struct Case {
    SQLSMALLINT rec, field;
    SQLPOINTER value;
    SQLINTEGER length;
    SQLRETURN rc;
    const char *sqlstate;
  } cases[] = {
      {0, SQL_DESC_ALLOC_TYPE, (SQLPOINTER)SQL_DESC_ALLOC_AUTO, 0, SQL_ERROR, "HY091"},
      {1, SQL_DESC_ROWVER, (SQLPOINTER)1, 0, SQL_ERROR, "HYC00"},
      {1, SQL_DESC_SEARCHABLE, (SQLPOINTER)1, 0, SQL_ERROR, "HY091"},  // the IRD's, read-only
      {1, SQL_DESC_AUTO_UNIQUE_VALUE, (SQLPOINTER)SQL_TRUE, 0, SQL_SUCCESS_WITH_INFO, "01S02"},
      {1, SQL_DESC_NAME, nullptr, SQL_NTS, SQL_ERROR, "HY009"},
      // The Driver Manager refuses this one itself (07009); the driver's own answer is a unit
      // test's.
      {0, SQL_DESC_COUNT, (SQLPOINTER)(SQLLEN)-1, 0, SQL_ERROR, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(SQLSetDescFieldW(desc, c.rec, c.field, c.value, c.length), c.rc);
    // Diagnostics are read before the get16 calls below, because the next ODBC call on the same
    // handle clears them.
    if (c.sqlstate != nullptr) {
      EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DESC, desc, c.sqlstate))
          << diag_text(SQL_HANDLE_DESC, desc);
    } else {
      EXPECT_FALSE(diag_records(SQL_HANDLE_DESC, desc).empty());
    }
    EXPECT_EQ(get16(desc, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
    EXPECT_EQ(get16(desc, 0, SQL_DESC_COUNT), 1);
    EXPECT_EQ(get_text(desc, 1, SQL_DESC_NAME), "keep");
  }
  SQLINTEGER v = 0;
  // An unsupported field is refused on reading as well as on setting.
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_ROWVER, &v, 0, nullptr), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DESC, desc, "HYC00"));
}

TEST_F(DescriptorApiTest, DescRecReadsAndWritesARecord) {
  SQLLEN data[2] = {0, 0}, len = 0, ind = 0;
  ASSERT_EQ(SQLSetDescRec(desc, 2, SQL_C_LONG, 0, 4, 10, 0, data, &len, &ind), SQL_SUCCESS);
  SQLWCHAR name[16] = {0};
  // The starting values differ from the expected results, except for sub, whose -77 must survive
  // the call.
  SQLSMALLINT name_len = -1, type = 0, sub = -77, precision = 0, scale = -1, nullable = -1;
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetDescRecW(desc, 2, name, 16, &name_len, &type, &sub, &length, &precision, &scale,
                           &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_LONG);
  EXPECT_EQ(sub, -77);  // not a datetime or interval type
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  EXPECT_EQ(name_len, 0);
  SQLPOINTER p = nullptr;
  EXPECT_EQ(SQLGetDescFieldW(desc, 2, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, data);

  // The interval type stores SQL_CODE_YEAR in the record. The SQLSetDescRec that follows passes
  // subtype 0 and changes the type, but does not reset that code.
  ASSERT_EQ(set_int(desc, 2, SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_YEAR), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescRec(desc, 2, SQL_TYPE_DATE, 0, 0, 0, 0, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(
      SQLGetDescRecW(desc, 2, nullptr, 0, nullptr, &type, &sub, nullptr, nullptr, nullptr, nullptr),
      SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DATETIME);
  EXPECT_EQ(sub, SQL_CODE_YEAR);  // the record's code, kept from the interval type

  // type still holds SQL_DATETIME from the read above, so it is reset to show that reading record
  // 8, above the count of 2, writes nothing.
  type = -77;
  EXPECT_EQ(SQLGetDescRecW(desc, 8, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, -77);
}

// A copy is a copy: it keeps its own allocation type, and rebinding the statement afterwards
// (or changing the copy) leaves the other alone, so saved bindings restore as they were.
TEST_F(DescriptorApiTest, CopyOfAStatementArdIsIndependent) {
  SQLHSTMT s = alloc_stmt();
  SQLINTEGER id = 0;
  SQLLEN id_ind = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &id_ind), SQL_SUCCESS);
  // The source comes first and the target second. The bound addresses are copied as they are, so
  // the copy points at id and not at a duplicate of it.
  ASSERT_EQ(SQLCopyDesc(ard_of(s), desc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DESC, desc);
  EXPECT_EQ(get16(desc, 0, SQL_DESC_COUNT), 1);
  EXPECT_EQ(get16(desc, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  SQLPOINTER p = nullptr;
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &id);
  EXPECT_EQ(get16(desc, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);

  char name[16];
  SQLLEN name_ind = 0;
  // Rebinding column 1 changes the statement's ARD only; the copy must still describe the
  // SQL_C_SLONG binding to id.
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, name, sizeof name, &name_ind), SQL_SUCCESS);
  EXPECT_EQ(get16(desc, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  EXPECT_EQ(SQLGetDescFieldW(desc, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &id);

  // A field set on the copy does not reach the statement's binding; copying back restores.
  SQLINTEGER other = 0;
  ASSERT_EQ(SQLSetDescFieldW(desc, 1, SQL_DESC_DATA_PTR, &other, SQL_IS_POINTER), SQL_SUCCESS);
  // Descending order returns 2 and then 1. The first fetch must put "2" in name and leave other at
  // 0. After the copy back, with the cursor still open, the second fetch must put 1 in other.
  ASSERT_ODBC_OK(exec_direct(s, "SELECT id FROM t ORDER BY id DESC"), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLFetch(s), SQL_HANDLE_STMT, s);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(std::string(name), "2");
  ASSERT_EQ(SQLCopyDesc(desc, ard_of(s)), SQL_SUCCESS);
  ASSERT_ODBC_OK(SQLFetch(s), SQL_HANDLE_STMT, s);
  EXPECT_EQ(other, 1);
}

TEST_F(DescriptorApiTest, CopyWithANullHandleIsAnInvalidHandle) {
  using CopyFn = SQLRETURN(SQLHDESC, SQLHDESC);
  // The Driver Manager checks handles itself, so the driver's own answer to a bad one is reached
  // by calling its function directly.
  auto *copy = DirectDriver::instance().fn<CopyFn>("SQLCopyDesc");
  SQLHSTMT s = alloc_stmt();
  // The driver's own handle of the statement's ARD, as the Driver Manager passes it on.
  SQLHDESC driver_ard = SQL_NULL_HDESC;
  using GetAttrFn = SQLRETURN(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *);
  SQLHSTMT driver_stmt = SQL_NULL_HSTMT;
  // SQL_DRIVER_HSTMT uses the buffer both ways: it takes the Driver Manager's statement handle in
  // and puts the driver's handle in its place. From here on s must not be passed to the Driver
  // Manager.
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_HSTMT, &s, sizeof s, nullptr), SQL_SUCCESS);
  driver_stmt = s;
  // The attribute is read through the driver's own function, because the Driver Manager would
  // return its own descriptor handle.
  ASSERT_EQ(DirectDriver::instance().fn<GetAttrFn>("SQLGetStmtAttrW")(
                driver_stmt, SQL_ATTR_APP_ROW_DESC, &driver_ard, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(copy(driver_ard, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(copy(nullptr, driver_ard), SQL_INVALID_HANDLE);
  // A non-null address that is no descriptor must get the same answer as null.
  int not_a_handle = 0;
  EXPECT_EQ(copy(driver_ard, &not_a_handle), SQL_INVALID_HANDLE);
}

}  // namespace
