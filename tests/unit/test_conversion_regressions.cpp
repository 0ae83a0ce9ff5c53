// Faults found by the reliability work (sanitizer builds, fuzzing), each with the input that
// showed it.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "convert/param_conversion.h"
#include "descriptor/descriptor_record.h"
#include "diag/errors.h"

using namespace zodbc;

namespace {

// pyodbc's fast_executemany binds parameters row-wise in packed rows: a length-and-indicator
// field can sit at any byte offset. Reading it as an aligned SQLLEN was undefined behaviour
// (UndefinedBehaviorSanitizer: "load of misaligned address"); it is read bytewise now.
TEST(ConversionRegressions, ParameterLengthsAndIndicatorsMayBeUnaligned) {
  for (size_t misalign = 1; misalign < sizeof(SQLLEN); ++misalign) {
    SCOPED_TRACE(misalign);
    alignas(SQLLEN) unsigned char row[64];
    std::memset(row, 0x5A, sizeof row);
    char text[] = "abcdef";
    const SQLLEN length = 4;  // the value is "abcd"
    std::memcpy(row + misalign, &length, sizeof length);
    auto *len_ptr = reinterpret_cast<SQLLEN *>(row + misalign);

    DescriptorRecord rec{1};
    rec.set_value_type(SQL_C_CHAR);
    rec.data_ptr = text;
    rec.octet_length = sizeof text;
    rec.indicator_ptr = rec.octet_length_ptr = len_ptr;
    ODBCErrorContext diag;
    Json::Value out;
    ASSERT_EQ(read_descrec_value(diag, rec, nullptr, out, 0, 1), SQL_SUCCESS);
    EXPECT_EQ(out.asString(), "abcd");

    const SQLLEN null_data = SQL_NULL_DATA;
    std::memcpy(row + misalign, &null_data, sizeof null_data);
    ASSERT_EQ(read_descrec_value(diag, rec, nullptr, out, 0, 1), SQL_SUCCESS);
    EXPECT_TRUE(out.isNull());
  }
}

}  // namespace
