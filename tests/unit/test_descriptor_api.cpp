// The descriptor field and record rules where the Driver Manager would answer first or where
// only the driver's own reading of a buffer shows the fault.

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>

#include "descriptor/descriptor.h"
#include "descriptor/descriptor_fields.h"

using namespace zodbc;

namespace {

struct ConnectionStandIn {
  char storage = 0;
  SPConnection make() {
    return SPConnection(reinterpret_cast<Connection *>(&storage), [](Connection *) {});
  }
};

class DescriptorFieldsTest : public ::testing::Test {
 protected:
  ConnectionStandIn stand_in;
  SPConnection conn = stand_in.make();
  Descriptor desc{conn, DT_APPLICATION};

  std::string first_state() { return desc.count_errors() > 0 ? desc.get_error_sqlstate(0) : ""; }
  static SQLPOINTER v(SQLLEN n) { return reinterpret_cast<SQLPOINTER>(n); }
};

TEST_F(DescriptorFieldsTest, NegativeCountAndRecordNumbersAreRefusedAndChangeNothing) {
  ASSERT_EQ(set_desc_field(desc, 3, SQL_DESC_PRECISION, v(5), 0), SQL_SUCCESS);
  EXPECT_EQ(set_desc_field(desc, 0, SQL_DESC_COUNT, v(-2), 0), SQL_ERROR);
  EXPECT_EQ(first_state(), "HY024");
  EXPECT_EQ(desc.get_entry_count(), 3);
  ASSERT_NE(desc.get_record(3, false), nullptr);

  desc.clear_errors();
  EXPECT_EQ(set_desc_field(desc, -1, SQL_DESC_PRECISION, v(5), 0), SQL_ERROR);
  EXPECT_EQ(first_state(), "07009");
  desc.clear_errors();
  EXPECT_EQ(set_desc_rec(desc, -4, SQL_C_LONG, 0, 0, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(first_state(), "07009");
  EXPECT_EQ(desc.get_records().size(), 1u);
  EXPECT_EQ(desc.get_entry_count(), 3);
}

TEST_F(DescriptorFieldsTest, StringsAreReadUpToTheirTerminatorAndStoredWithTruncation) {
  // A length in bytes (twice the units) stops at the terminator instead of reading past it.
  const SQLWCHAR name[] = {'a', 'b', 'c', 0, 'X', 'X'};
  ASSERT_EQ(set_desc_field(desc, 1, SQL_DESC_NAME, (SQLPOINTER)name, 6), SQL_SUCCESS);
  EXPECT_EQ(desc.get_record(1, false)->name, "abc");
  ASSERT_EQ(set_desc_field(desc, 1, SQL_DESC_LABEL, (SQLPOINTER)name, 2), SQL_SUCCESS);
  EXPECT_EQ(desc.get_record(1, false)->label, "ab");

  // A null string is refused; the field keeps its value.
  EXPECT_EQ(set_desc_field(desc, 1, SQL_DESC_NAME, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(first_state(), "HY009");
  EXPECT_EQ(desc.get_record(1, false)->name, "abc");

  // A cut string says so and gives the full length in bytes.
  desc.clear_errors();
  SQLWCHAR out[3];
  std::memset(out, 0xFF, sizeof out);
  SQLINTEGER len = 0;
  EXPECT_EQ(get_desc_field(desc, 1, SQL_DESC_NAME, out, sizeof out, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_state(), "01004");
  EXPECT_EQ(len, 6);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[2], 0);
}

TEST_F(DescriptorFieldsTest, SpecialSettingsFollowTheirRules) {
  // Not kept: the record exists, the field keeps its default.
  EXPECT_EQ(set_desc_field(desc, 1, SQL_DESC_CASE_SENSITIVE, v(1), 0), SQL_SUCCESS);
  EXPECT_EQ(desc.get_record(1, false)->case_sensitive, 0);
  EXPECT_EQ(set_desc_field(desc, 1, SQL_DESC_AUTO_UNIQUE_VALUE, v(SQL_FALSE), 0), SQL_SUCCESS);
  EXPECT_EQ(set_desc_field(desc, 1, SQL_DESC_AUTO_UNIQUE_VALUE, v(SQL_TRUE), 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_state(), "01S02");
  EXPECT_EQ(desc.get_record(1, false)->auto_unique_value, 0);

  // Read as 16 bits through a pointer, kept widened.
  SQLINTEGER wide = 0x00050007;  // only the low 16 bits are the value on little-endian hosts
  ASSERT_EQ(set_desc_field(desc, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION, &wide, SQL_IS_POINTER),
            SQL_SUCCESS);
  EXPECT_EQ(desc.get_record(1, false)->datetime_interval_precision, 7);

  // Header fields do not touch records.
  SQLULEN rows = 0;
  ASSERT_EQ(set_desc_field(desc, 9, SQL_DESC_ROWS_PROCESSED_PTR, &rows, SQL_IS_POINTER),
            SQL_SUCCESS);
  EXPECT_EQ(desc.get_rows_processed_ptr(), &rows);
  ASSERT_EQ(set_desc_field(desc, 9, SQL_DESC_ARRAY_SIZE, v(25), 0), SQL_SUCCESS);
  EXPECT_EQ(desc.get_array_size(), 25u);
  EXPECT_EQ(desc.get_entry_count(), 1);
  EXPECT_EQ(set_desc_field(desc, 0, SQL_DESC_ALLOC_TYPE, v(SQL_DESC_ALLOC_USER), 0), SQL_ERROR);
  EXPECT_EQ(desc.get_alloc_type(), SQL_DESC_ALLOC_AUTO);
}

}  // namespace
