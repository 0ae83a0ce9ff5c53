#include <gtest/gtest.h>
#include <sqlext.h>

#include <memory>

#include "descriptor/descriptor.h"

using namespace zodbc;

namespace {

// The descriptor only keeps a weak reference to its connection and never dereferences it, so
// a stand-in address with a control block of its own is enough here.
struct ConnectionStandIn {
  char storage = 0;
  SPConnection make() {
    // The empty deleter matters: storage is a member, and a default delete on its address would be
    // invalid.
    return SPConnection(reinterpret_cast<Connection *>(&storage), [](Connection *) {});
  }
};

class DescriptorTest : public ::testing::Test {
 protected:
  ConnectionStandIn stand_in;
  // Members are built in declaration order, so the address exists before conn and conn before
  // desc. Holding conn here keeps the descriptor's weak reference valid during the test.
  SPConnection conn = stand_in.make();
  Descriptor desc{conn, DT_APPLICATION};

  // A failed ASSERT here leaves only this helper; the calling test carries on.
  void create(std::initializer_list<SQLSMALLINT> numbers) {
    for (SQLSMALLINT n : numbers) ASSERT_NE(desc.get_record(n, true), nullptr);
  }
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const auto &entry : desc.get_records()) {
      // The key is unsigned and the record number signed, hence the cast. A record filed under a
      // number other than its own fails here in any test that lists the records.
      EXPECT_EQ(entry.first, static_cast<SQLUSMALLINT>(entry.second->record_number));
      out.push_back(entry.first);
    }
    return out;
  }
};

TEST_F(DescriptorTest, NewDescriptorHasHeaderDefaultsAndNoRecords) {
  EXPECT_EQ(desc.get_entry_count(), 0);
  EXPECT_EQ(desc.get_array_size(), 1u);
  EXPECT_EQ(desc.get_bind_type(), static_cast<SQLUINTEGER>(SQL_BIND_BY_COLUMN));
  EXPECT_EQ(desc.get_alloc_type(), SQL_DESC_ALLOC_AUTO);
  EXPECT_EQ(desc.get_desc_type(), DT_APPLICATION);
  EXPECT_EQ(desc.get_array_status_ptr(), nullptr);
  EXPECT_EQ(desc.get_rows_processed_ptr(), nullptr);
  EXPECT_EQ(desc.get_bind_offset_ptr(), nullptr);
  EXPECT_FALSE(desc.has_entries());
  EXPECT_EQ(desc.get_connection(), conn);
}

TEST_F(DescriptorTest, GetRecordCreatesOnlyWhatIsAskedAndRaisesTheCount) {
  EXPECT_EQ(desc.get_record(3, false), nullptr);
  EXPECT_FALSE(desc.has_entries());

  SPDescriptorRecord r3 = desc.get_record(3, true);
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(r3->record_number, 3);
  EXPECT_EQ(desc.get_entry_count(), 3);
  EXPECT_EQ(numbers(), (std::vector<int>{3}));  // records 1 and 2 are not made up
  EXPECT_TRUE(desc.has_entries());

  create({2});
  EXPECT_EQ(desc.get_entry_count(), 3);  // never lowered
  // Asking to create an existing record returns the same object, so settings already made on it
  // are kept.
  EXPECT_EQ(desc.get_record(3, true), r3);
  EXPECT_EQ(desc.get_record(3, false), r3);

  // A negative number is never created (it would sit under key 65535 above any count).
  EXPECT_EQ(desc.get_record(-1, true), nullptr);
  EXPECT_EQ(numbers(), (std::vector<int>{2, 3}));
}

TEST_F(DescriptorTest, RemoveRecordLowersTheCountOnlyForTheHighest) {
  struct Step {
    SQLUSMALLINT remove;
    int count_after;
    std::vector<int> left;
  } steps[] = {
      {2, 3, {1, 3}},  // absent: nothing changes
      {1, 3, {3}},     // not the highest: count stays
      {3, 0, {}},      // last one: count 0
  };
  create({1, 3});
  for (const Step &s : steps) {
    desc.remove_record(s.remove);
    EXPECT_EQ(desc.get_entry_count(), s.count_after) << "removing " << s.remove;
    EXPECT_EQ(numbers(), s.left) << "removing " << s.remove;
  }

  // This time the highest goes while a lower one remains: the count falls from 3 to 1 and skips
  // the absent 2.
  create({1, 3});
  desc.remove_record(3);
  EXPECT_EQ(desc.get_entry_count(), 1);  // the highest remaining
  desc.remove_record(1);
  EXPECT_EQ(desc.get_entry_count(), 0);
}

TEST_F(DescriptorTest, SetEntryCountCutsRecordsAboveButKeepsTheBookmark) {
  create({0, 1, 2, 5});
  EXPECT_TRUE(desc.set_entry_count(2));
  EXPECT_EQ(desc.get_entry_count(), 2);
  EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2}));

  // Records 1 and 2 lie above the new count and go; record 0 is the bookmark and stays.
  EXPECT_TRUE(desc.set_entry_count(0));
  EXPECT_EQ(desc.get_entry_count(), 0);
  EXPECT_EQ(numbers(), (std::vector<int>{0}));
  EXPECT_TRUE(desc.has_entries());  // the bookmark record counts

  // Raising the count creates nothing.
  EXPECT_TRUE(desc.set_entry_count(7));
  EXPECT_EQ(numbers(), (std::vector<int>{0}));

  // A negative count is refused and changes nothing.
  create({3});
  EXPECT_FALSE(desc.set_entry_count(-1));
  EXPECT_EQ(desc.get_entry_count(), 7);
  EXPECT_EQ(numbers(), (std::vector<int>{0, 3}));
}

TEST_F(DescriptorTest, MissingRecordReadsAsTheDefaultRecord) {
  const DescriptorRecord &d = desc.get_record_or_default(7);
  EXPECT_EQ(d.record_number, -1);
  EXPECT_EQ(d.nullable, SQL_NULLABLE);
  EXPECT_EQ(d.display_size, 100);
  EXPECT_EQ(d.unnamed, SQL_UNNAMED);
  EXPECT_EQ(d.updatable, SQL_ATTR_READONLY);
  EXPECT_EQ(d.data_ptr, nullptr);
  EXPECT_EQ(d.indicator_ptr, nullptr);
  EXPECT_EQ(d.octet_length_ptr, nullptr);
  EXPECT_EQ(d.length, 0u);
  EXPECT_EQ(d.octet_length, 0);
  EXPECT_EQ(d.concise_type, 0);
  EXPECT_EQ(d.type, 0);
  EXPECT_TRUE(d.name.empty());
  EXPECT_FALSE(desc.has_entries());  // reading the default creates nothing

  create({7});
  // Once the record exists, the same call gives its live values instead of the defaults.
  desc.get_record(7, false)->octet_length = 42;
  EXPECT_EQ(desc.get_record_or_default(7).octet_length, 42);
}

TEST_F(DescriptorTest, CopiesShareExistingRecordsButNotLaterOnes) {
  SQLULEN processed = 0;
  desc.set_array_size(10);
  desc.set_rows_processed_ptr(&processed);
  create({1, 2});
  desc.add_error(ERR_GENERAL_ERROR);

  Descriptor copy(desc);
  EXPECT_EQ(copy.get_array_size(), 10u);
  EXPECT_EQ(copy.get_rows_processed_ptr(), &processed);
  EXPECT_EQ(copy.get_entry_count(), 2);
  EXPECT_EQ(copy.count_errors(), 1);
  EXPECT_EQ(copy.get_connection(), conn);

  copy.get_record(1, false)->octet_length = 99;
  EXPECT_EQ(desc.get_record(1, false)->octet_length, 99);  // the same object

  // The copy has its own set of records, so one added later, and the higher count it brings, stays
  // out of the source.
  copy.get_record(4, true);
  EXPECT_EQ(desc.get_record(4, false), nullptr);
  EXPECT_EQ(desc.get_entry_count(), 2);

  // Assignment (SQLCopyDesc) replaces the whole record set.
  Descriptor target(conn, DT_IMPLEMENTATION);
  // Record 9 is absent from desc, so its disappearance shows a replacement and not a merge.
  target.get_record(9, true);
  target = desc;
  EXPECT_EQ(target.get_record(9, false), nullptr);
  EXPECT_EQ(target.get_record(2, false), desc.get_record(2, false));
  EXPECT_EQ(target.get_desc_type(), DT_APPLICATION);
}

TEST_F(DescriptorTest, ConnectionIsNotKeptAlive) {
  ConnectionStandIn other;
  SPConnection short_lived = other.make();
  Descriptor d(short_lived, DT_IMPLEMENTATION);
  EXPECT_EQ(d.get_connection(), short_lived);
  short_lived.reset();
  EXPECT_EQ(d.get_connection(), nullptr);
}

}  // namespace
