// The log lines of the descriptor rules: the texts, their levels and the return codes that go
// with them.

#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "descriptor/descriptor_fields.h"
#include "support/log_capture.h"

using namespace zodbc;
using ztest::LogCapture;

namespace {

struct ConnectionStandIn {
  char storage = 0;
  SPConnection make() {
    return SPConnection(reinterpret_cast<Connection *>(&storage), [](Connection *) {});
  }
};

// ODBC passes integer field values in the pointer argument itself, so the number becomes the
// pointer's value and not an address to read from.
SQLPOINTER v(SQLLEN n) {
  return reinterpret_cast<SQLPOINTER>(n);
}

}  // namespace

TEST(DescriptorConformance, RuleLogLines) {
  ConnectionStandIn stand_in;
  Descriptor desc(stand_in.make(), DT_APPLICATION);
  SQLSMALLINT out = 0;

  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas below cannot capture; the descriptor and the output
    // variable reach them as arguments.
    SQLRETURN (*call)(Descriptor &, SQLSMALLINT *);
    SQLRETURN rc;
    std::string line;  // with its level label
  };
  // The cases share one descriptor and run in this order. The first two need record 9 to be
  // absent, so a case that creates it must not be placed before them.
  const std::vector<Case> cases = {
      {"missing record",
       [](Descriptor &d, SQLSMALLINT *o) {
         return get_desc_field(d, 9, SQL_DESC_PRECISION, o, 0, nullptr);
       },
       SQL_SUCCESS, "[INFO ] No descriptor record found!\n"},
      {"missing record, whole",
       [](Descriptor &d, SQLSMALLINT *o) {
         return get_desc_rec(d, 9, nullptr, 0, nullptr, o, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
       },
       SQL_SUCCESS, "[INFO ] No descriptor record found!\n"},
      {"read-only field",
       [](Descriptor &d, SQLSMALLINT *) {
         return set_desc_field(d, 0, SQL_DESC_ALLOC_TYPE, v(SQL_DESC_ALLOC_USER), 0);
       },
       SQL_ERROR, "[WARN ] SQL_DESC_ALLOC_TYPE attribute is read-only\n"},
      {"unsupported field",
       [](Descriptor &d, SQLSMALLINT *) { return set_desc_field(d, 1, SQL_DESC_ROWVER, v(1), 0); },
       SQL_ERROR, "[WARN ] Unrecognized/unsupported descriptor field ID SQL_DESC_ROWVER (35).\n"},
      {"read-only field",
       [](Descriptor &d, SQLSMALLINT *) {
         return set_desc_field(d, 1, SQL_DESC_SEARCHABLE, v(1), 0);
       },
       SQL_ERROR, "[WARN ] SQL_DESC_SEARCHABLE attribute is read-only\n"},
      {"ignored field",
       [](Descriptor &d, SQLSMALLINT *) {
         return set_desc_field(d, 1, SQL_DESC_CASE_SENSITIVE, v(1), 0);
       },
       SQL_SUCCESS, "[WARN ] TODO:  Don't support SQL_DESC_CASE_SENSITIVE yet\n"},
      {"ignored text field",
       [](Descriptor &d, SQLSMALLINT *) {
         static const SQLWCHAR name[] = {'c', 0};
         return set_desc_field(d, 1, SQL_DESC_CATALOG_NAME, (SQLPOINTER)name, SQL_NTS);
       },
       SQL_SUCCESS, "[WARN ] TODO:  Don't support SQL_DESC_CATALOG_NAME yet\n"},
  };
  for (const Case &c : cases) {
    // Created anew for each case: the first two expect the same text exactly once each, which
    // holds only if lines of the previous call are not counted.
    LogCapture log;
    desc.clear_errors();
    EXPECT_EQ(c.call(desc, &out), c.rc) << c.what;
    EXPECT_EQ(log.count(c.line), 1u) << c.what << "\n" << log.text();
  }
}

// Records 1 and 3 are created and 2 is left as a gap, so the count starts at 3. Removing 2 changes
// nothing, removing 3 drops the count past the gap to 1, and removing 1 leaves 0. Each row depends
// on the removals before it.
TEST(DescriptorConformance, RemovingTheLastRecordsResetsTheCountWithALogLine) {
  ConnectionStandIn stand_in;
  Descriptor desc(stand_in.make(), DT_APPLICATION);
  ASSERT_NE(desc.get_record(1, true), nullptr);
  ASSERT_NE(desc.get_record(3, true), nullptr);
  struct Case {
    SQLUSMALLINT removed;
    SQLSMALLINT count_after;
    std::string line;  // empty: nothing logged
  };
  const std::vector<Case> cases = {
      {2, 3, ""},  // neither present nor the count
      {3, 1,
       "[INFO ] Descriptor record 3 being removed is equal to the total entry count.  Reset "
       "entry count to 1.\n"},
      {1, 0, "[INFO ] Descriptor record 1 was the last entry; reset entry count to 0.\n"},
  };
  for (const Case &c : cases) {
    LogCapture log;
    desc.remove_record(c.removed);
    EXPECT_EQ(desc.get_entry_count(), c.count_after) << c.removed;
    if (c.line.empty()) {
      // Looks for the words that both reset messages share, so other log output would not fail
      // this case.
      EXPECT_FALSE(log.has("Descriptor record")) << log.text();
    } else {
      EXPECT_EQ(log.count(c.line), 1u) << log.text();
    }
  }
}
