/*
 * Checks how cells of a result page are converted into the C buffers and length entries that an
 * ODBC application binds, and which return code and SQLSTATE come with them. Many tests are
 * tables: PageValue turns JSON text into a cell, convert() stores it in a sentinel-filled Outcome,
 * and the outcome is compared with the row. convert() also repeats the value through a target
 * planned in advance and through the block conversion, so one table row covers three routes. Tests
 * that need an offset, several rows or special record fields build their DescriptorRecord by hand.
 * The block route depends on process-wide logging being off.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/column_conversion.h"
#include "convert/piece_writer.h"
#include "descriptor/descriptor_record.h"
#include "diag/errors.h"
#include "driver/log.h"
#include "statement/result_page.h"

using namespace zodbc;

namespace {

// Fills a buffer before a conversion, so that a byte still holding it counts as not written. A
// stray write of this same value would go unnoticed, so expected data should not depend on telling
// the two apart.
constexpr unsigned char kSentinel = 0xAB;
// Differs from the lengths the tables expect and from SQL_NULL_DATA, so "the entry was not
// written" can be told from "the entry was set to 0" or "set to NULL".
constexpr SQLLEN kUntouched = 0x5A5A5A5A;  // the length entry before the call

// Gives the object representation of v, so the type decides how many bytes are expected. The
// tables name it explicitly: bytes<SQLSMALLINT>(3) is 2 bytes, while a plain bytes(3) would be an
// int and 4 bytes. Padding would be copied too, so a structure that has some must be zeroed first.
template <typename T>
std::string bytes(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof(T));
}
// Text and its terminator, as a character buffer holds them.
std::string chars(const std::string &s) {
  // The terminator is appended as a counted string. Appending the literal "\0" would add nothing,
  // because it would be read as an empty C string.
  return s + std::string(1, '\0');
}
// Expected bytes of a wide buffer with its terminator, one SQLWCHAR for each UTF-16 unit.
// wchars(u"hel") is 4 units and so 8 bytes, and a character beyond U+FFFF takes two units.
std::string wchars(const std::u16string &s) {
  std::string out;
  for (char16_t c : s + u'\0') out += bytes(static_cast<SQLWCHAR>(c));
  return out;
}
// The casts are needed because brace initialization refuses to narrow an int. The three 2-byte
// fields make up the 6 bytes that the tables expect as the length of a date.
std::string date(int y, int m, int d) {
  DATE_STRUCT v{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                static_cast<SQLUSMALLINT>(d)};
  return bytes(v);
}
std::string time_of(int h, int m, int s) {
  TIME_STRUCT v{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
                static_cast<SQLUSMALLINT>(s)};
  return bytes(v);
}
// The last field f counts billionths of a second, not the digits as written: a fraction of .25 is
// 250000000 and .000123 is 123000. Six 2-byte fields and this 4-byte one give the length 16 seen
// in the tables.
std::string timestamp(int y, int mo, int d, int h, int mi, int s, SQLUINTEGER f) {
  TIMESTAMP_STRUCT v{static_cast<SQLSMALLINT>(y),
                     static_cast<SQLUSMALLINT>(mo),
                     static_cast<SQLUSMALLINT>(d),
                     static_cast<SQLUSMALLINT>(h),
                     static_cast<SQLUSMALLINT>(mi),
                     static_cast<SQLUSMALLINT>(s),
                     f};
  return bytes(v);
}
// A structure with the default precision unless told.
std::string numeric(int sign, int scale, std::vector<unsigned char> val, int precision = 38) {
  // The magnitude val is little-endian and starts at the lowest byte: 1200 is 0x04B0 and is passed
  // as {0xB0, 0x04}. A sign of 1 means not negative and 0 means negative. val may have at most 16
  // bytes, the size of the structure's array, and three one-byte fields before it bring the total
  // to 19.
  SQL_NUMERIC_STRUCT v;
  // Zeroing first gives the unused high bytes of the magnitude a fixed value. Without it the
  // byte-wise comparison with the converted structure would depend on stack contents.
  std::memset(&v, 0, sizeof(v));
  v.precision = static_cast<SQLCHAR>(precision);
  v.sign = static_cast<SQLCHAR>(sign);
  v.scale = static_cast<SQLSCHAR>(scale);
  std::memcpy(v.val, val.data(), val.size());
  return bytes(v);
}

// A value as the driver holds it: the one cell of a one-row page parsed from JSON text.
class PageValue {
 public:
  // The text is spliced between the brackets of a row, so it may hold several values separated by
  // commas, which then become several cells of that row. A parse failure is recorded with EXPECT,
  // because a fatal ASSERT cannot return from a constructor.
  explicit PageValue(const std::string &json) {
    Json::Value doc;
    std::string errors;
    // body and doc end with the constructor, while the cells are read afterwards through page_, so
    // page_ has to keep by itself whatever its cells refer to.
    const std::string body = R"({"data":{"rows":[[)" + json + "]]}}";
    EXPECT_TRUE(page_.parse(LargeText(body.data(), body.size()), doc, &errors))
        << json << ": " << errors;
  }
  // The reference points into this object and is valid only as long as it lives. In
  // convert(parse_value(...), ...) the temporary lasts to the end of the full expression, which
  // covers the whole call. When there is no row, the reference is to null_, so a failed parse does
  // not index an empty page.
  operator const Cell &() const { return page_.row_count() > 0 ? page_.row(0)[0] : null_; }
  // The view refers to cells owned by page_, so the PageValue must outlive it. The tests that use
  // row() therefore keep the PageValue in a named variable or member.
  RowView row() const { return page_.row_count() > 0 ? page_.row(0) : RowView(); }

 private:
  ResultPage page_;
  Cell null_;
};

PageValue parse_value(const std::string &json) {
  return PageValue(json);
}

// Returns an empty string when there is no record, which matches the empty state in table rows
// that expect plain success. Only the first record is looked at, so a surplus one has to be caught
// through the record count.
std::string first_state(const ODBCErrorContext &diag) {
  return diag.count_errors() > 0 ? diag.get_error_sqlstate(0) : "";
}

// One conversion into a sentinel-filled buffer, as a bound column of row 0 with one
// length-and-indicator entry.
struct Outcome {
  SQLRETURN rc;
  std::string state;
  // Number of diagnostic records. The other two routes must produce the same number, not just the
  // same first SQLSTATE.
  int records;
  SQLLEN length;
  // Its size limits what the tables can ask for: buffer_length must not exceed 64 bytes. The
  // 31-character wide case uses it to the last byte, with 32 units of 2 bytes including the
  // terminator.
  unsigned char buffer[64];
};

// The same value as a bound fetch converts it: through a target resolved once for a row-wise
// binding of three rows, with a bind offset of one row, into the binding's second row (the
// array's third). That row must receive what the single conversion above wrote, with the same
// diagnostics, and the other rows nothing.
void expect_same_through_a_planned_target(const Outcome &single, const Cell &value,
                                          SQLSMALLINT target, SQLLEN buffer_length,
                                          ZSQLType column_type,
                                          const ColumnConversionOptions &options) {
  // Each element keeps its data and its length entry side by side, as a row-wise binding does, so
  // the distance between two rows is sizeof(Row) for both the buffer and the length.
  struct Row {
    unsigned char buffer[sizeof(Outcome::buffer)];
    SQLLEN length;
  } rows[3];
  // The fill covers the length entries as well, so they must be given kUntouched after it and not
  // before.
  std::memset(rows, kSentinel, sizeof rows);
  for (Row &r : rows) r.length = kUntouched;
  DescriptorRecord rec(1);
  rec.set_value_type(target);
  rec.data_ptr = rows[0].buffer;
  rec.octet_length = buffer_length;
  rec.indicator_ptr = rec.octet_length_ptr = &rows[0].length;
  // Both the bind offset and the row size are sizeof(Row). Row 1 is therefore expected at rows[0]
  // plus one offset plus one row, which is rows[2]. The length entry moves by the same distance. A
  // target that forgot the offset would write rows[1], and one that forgot the row size would miss
  // rows[2] as well.
  const ColumnTarget planned =
      plan_column_target(rec, 1, column_type, static_cast<SQLLEN>(sizeof(Row)), sizeof(Row));
  ODBCErrorContext diag;
  EXPECT_EQ(store_column_value(diag, options, planned, value, 1), single.rc);
  EXPECT_EQ(first_state(diag), single.state);
  EXPECT_EQ(diag.count_errors(), single.records);
  EXPECT_EQ(rows[2].length, single.length);
  // All 64 bytes are compared, so a write beyond the value shows up here even if the value itself
  // is right.
  EXPECT_EQ(std::memcmp(rows[2].buffer, single.buffer, sizeof single.buffer), 0)
      << "the row-wise element differs from the single conversion";
  // The loop covers the rows in front of the addressed one. ASSERT stops at the first changed
  // byte, which keeps one wrong write from reporting up to 64 failures.
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(rows[r].length, kUntouched) << "row " << r;
    for (unsigned char b : rows[r].buffer) ASSERT_EQ(b, kSentinel) << "row " << r << " written";
  }
}

// The same value through the block conversion, a column at a time, as the middle row of three
// whose other rows are already pending (an earlier column of theirs went the general way):
// they must stay untouched. The block may store the value itself only when the single
// conversion succeeded without a record, and then exactly as it did; otherwise the row must be
// left untouched and pending, for the routine to convert it as the single conversion did.
// Returns whether the block stored it.
// Logging off, as a connection with Logging=false leaves it: while lines are kept (a process
// starts so), the block conversion leaves every value to the routines, which write them.
void quiet_log() {
  // The initializer of a function-local static runs once per process, so the logger is set up on
  // the first call and later calls only check the result. If the directory could not be made, the
  // result stays false and each later call reports it again.
  static const bool done = [] {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zodbc-conversion-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    const std::string path = std::string(dir) + "/zodbc.log";
    Logger &logger = Logger::singleton();
    // The level and the path are set before finish_init(), so that they are in place when the
    // logger finishes its setup.
    logger.set_log_level(LL_NONE);
    logger.set_logfile_path(path);
    logger.finish_init();
    // On POSIX a file that is open stays usable after its name is removed. The name has to go
    // before rmdir, which refuses a directory that is not empty.
    unlink(path.c_str());  // open, never written
    rmdir(dir);
    return true;
  }();
  EXPECT_TRUE(done);
}

// Taking the array by reference lets N come from its type, so the whole buffer is scanned. A plain
// pointer would not compile here.
template <std::size_t N>
bool untouched(const unsigned char (&buffer)[N]) {
  return std::all_of(buffer, buffer + N, [](unsigned char b) { return b == kSentinel; });
}

// single must already be complete, with its state and record count filled in, because it is the
// standard the block is measured against. convert() ignores the return value. The test that cares
// which values the block takes on itself calls this function again to read it.
bool expect_same_through_a_block(const Outcome &single, const Cell &value, SQLSMALLINT target,
                                 SQLLEN buffer_length, ZSQLType column_type,
                                 const ColumnConversionOptions &options) {
  struct Row {
    unsigned char buffer[sizeof(Outcome::buffer)];
    SQLLEN length;
  } rows[3];
  std::memset(rows, kSentinel, sizeof rows);
  for (Row &r : rows) r.length = kUntouched;
  DescriptorRecord rec(1);
  rec.set_value_type(target);
  rec.data_ptr = rows[0].buffer;
  rec.octet_length = buffer_length;
  rec.indicator_ptr = rec.octet_length_ptr = &rows[0].length;
  // Must come before store_column_block. With logging on, the block would leave the value pending,
  // and the check would fall back to the ordinary routine without testing the block.
  quiet_log();
  // No bind offset this time, so row r of the block belongs to rows[r].
  const ColumnTarget planned = plan_column_target(rec, 1, column_type, 0, sizeof(Row));
  // The three views show the same cell. If the block ignored the pending marks of the outer rows,
  // it would have a real value to write there, and the sentinel checks would notice.
  const RowView views[3] = {RowView(&value, 1), RowView(&value, 1), RowView(&value, 1)};
  // The array is both input and output. A 1 on entry tells the block to skip the row, and a 0 asks
  // it to try. After the call, 0 means stored and 1 means that the caller still has to convert the
  // row.
  unsigned char pending[3] = {1, 0, 1};
  store_column_block(options, planned, views, 3, 0, pending);
  EXPECT_EQ(pending[0], 1);
  EXPECT_EQ(pending[2], 1);
  for (int r : {0, 2}) {
    EXPECT_EQ(rows[r].length, kUntouched) << "pending row " << r;
    EXPECT_TRUE(untouched(rows[r].buffer)) << "pending row " << r;
  }
  // An empty diag and SQL_SUCCESS stand for the result of a row the block stored. The comparisons
  // below can then serve both branches without a separate set for each.
  ODBCErrorContext diag;
  SQLRETURN rc = SQL_SUCCESS;
  const bool stored = pending[1] == 0;
  if (stored) {
    EXPECT_EQ(single.rc, SQL_SUCCESS) << "the block stored a value that needs a diagnostic";
    EXPECT_EQ(single.records, 0);
  } else {
    EXPECT_EQ(rows[1].length, kUntouched) << "a row left pending was written";
    EXPECT_TRUE(untouched(rows[1].buffer)) << "a row left pending was written";
    // Does what a caller does with a pending row: the same planned target and the same row number
    // go to the routine for single values, which must then produce the diagnostic or the special
    // case.
    rc = store_column_value(diag, options, planned, value, 1);
  }
  EXPECT_EQ(rc, single.rc);
  EXPECT_EQ(first_state(diag), single.state);
  EXPECT_EQ(diag.count_errors(), stored ? 0 : single.records);
  EXPECT_EQ(rows[1].length, single.length);
  // Compares the full buffer again, so bytes after the value must still be the sentinel in both
  // results.
  EXPECT_EQ(std::memcmp(rows[1].buffer, single.buffer, sizeof single.buffer), 0)
      << "the block's element differs from the single conversion";
  return stored;
}

// Converts a value with a record built on the spot, then has the two other routes repeat it and
// compare. A mismatch is reported from inside those helpers, so a failure in a table test may come
// from any of the three routes. The returned Outcome is that of the single conversion.
Outcome convert(const Cell &value, SQLSMALLINT target, SQLLEN buffer_length, ZSQLType column_type,
                ColumnConversionOptions options = {}) {
  Outcome out;
  std::memset(out.buffer, kSentinel, sizeof(out.buffer));
  out.length = kUntouched;
  DescriptorRecord rec(1);
  rec.set_value_type(target);
  rec.data_ptr = out.buffer;
  rec.octet_length = buffer_length;
  // Indicator and length share one entry, the usual SQLBindCol arrangement, so a NULL shows up as
  // SQL_NULL_DATA in out.length.
  rec.indicator_ptr = &out.length;
  rec.octet_length_ptr = &out.length;
  ODBCErrorContext diag;
  out.rc = store_column_value(diag, options, rec, value, 0, 1, column_type);
  // State and record count must be copied before the two checks below, which compare against them.
  out.state = first_state(diag);
  out.records = diag.count_errors();
  expect_same_through_a_planned_target(out, value, target, buffer_length, column_type, options);
  expect_same_through_a_block(out, value, target, buffer_length, column_type, options);
  return out;
}

// Expected bytes at the start of the buffer, everything after them still the sentinel.
void expect_buffer(const Outcome &out, const std::string &stored, const std::string &label) {
  // A fatal assertion leaves only this helper and not the test that called it, so the remaining
  // rows of a table still run.
  ASSERT_LE(stored.size(), sizeof(out.buffer));
  // The buffer is compared as a string of known size, so embedded zero bytes, as in wide text and
  // structures, take part in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.buffer), stored.size()), stored)
      << label;
  for (std::size_t i = stored.size(); i < sizeof(out.buffer); ++i) {
    ASSERT_EQ(out.buffer[i], kSentinel) << label << ": byte " << i << " was written";
  }
}

// Stands for "no byte was written": with it, expect_buffer requires the sentinel in the whole
// buffer. This is not the same as chars(""), which expects one terminator byte.
const std::string kNothing;

// Each row is one conversion with its exact result. For wide text the buffer length is in bytes:
// 11 bytes hold 5 whole units, one of them the terminator, so "hello" is cut to "hell" while the
// length still says 10. With 6 bytes, "a" followed by a surrogate pair has room for two text
// units, and only "a" is stored, since the pair would be split. A BOOLEAN gives its initial when
// there is room for exactly one character, and is cut like other text when there is a little more.
TEST(ColumnConversion, CaseTable) {
  const std::string digits39(39, '9');
  struct Case {
    // Quotes decide the kind of cell: "12" in quotes is text and 12 is a number. The two behave
    // differently for the same column type.
    const char *json;
    // The column type can change the result for the same cell. Text that holds a number is read
    // into SQL_C_DOUBLE from a ZSQL_DECIMAL column, but refused with 07006 from a ZSQL_INTEGER
    // column.
    ZSQLType column;
    SQLSMALLINT target;
    // In bytes, for wide characters too. Targets of fixed size ignore it, which is why their rows
    // pass 0 and still expect a value. A negative length counts as no room at all.
    SQLLEN buffer_length;
    // The exact bytes expected at the start of the buffer, including any terminator. Whatever
    // follows must be untouched.
    std::string stored;
    // For text this is the full length in bytes before any cut, without the terminator. For
    // targets of fixed size it is the size of the type, and these rows expect it even when the
    // value is refused: 40000 into a SQL_C_SHORT stores nothing, yet the entry becomes 2. An
    // unsupported target leaves the entry alone.
    SQLLEN length;
    SQLRETURN rc;
    // For the real targets the SQLSTATE depends on exactness. The JSON number 0.1 has no equal
    // float, so SQL_C_FLOAT reports 01S07, while 0.5 is exact and reports nothing. The decimal
    // text "0.1" is read as a float directly and also reports nothing.
    const char *state;
  } cases[] = {
      // Character targets: bounded copy, full length, 01004 when text and terminator do not fit.
      {R"("hello")", ZSQL_STRING, SQL_C_CHAR, 4, chars("hel"), 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {R"("hello")", ZSQL_STRING, SQL_C_CHAR, 5, chars("hell"), 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {R"("hello")", ZSQL_STRING, SQL_C_CHAR, 6, chars("hello"), 5, SQL_SUCCESS, ""},
      {R"("hello")", ZSQL_STRING, SQL_C_CHAR, 0, kNothing, 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {R"("")", ZSQL_STRING, SQL_C_CHAR, 0, kNothing, 0, SQL_SUCCESS_WITH_INFO, "01004"},
      {R"("")", ZSQL_STRING, SQL_C_CHAR, 1, chars(""), 0, SQL_SUCCESS, ""},
      {R"("hello")", ZSQL_STRING, SQL_C_CHAR, -5, kNothing, 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {"true", ZSQL_BOOLEAN, SQL_C_CHAR, 2, chars("t"), 1, SQL_SUCCESS, ""},
      {"false", ZSQL_BOOLEAN, SQL_C_CHAR, 2, chars("f"), 1, SQL_SUCCESS, ""},
      {"true", ZSQL_BOOLEAN, SQL_C_CHAR, 10, chars("true"), 4, SQL_SUCCESS, ""},
      {"true", ZSQL_BOOLEAN, SQL_C_CHAR, 3, chars("tr"), 4, SQL_SUCCESS_WITH_INFO, "01004"},
      {"42", ZSQL_INTEGER, SQL_C_CHAR, 10, chars("42"), 2, SQL_SUCCESS, ""},
      {"-7", ZSQL_INTEGER, SQL_C_CHAR, 10, chars("-7"), 2, SQL_SUCCESS, ""},
      {"18446744073709551615", ZSQL_LONG, SQL_C_CHAR, 30, chars("18446744073709551615"), 20,
       SQL_SUCCESS, ""},
      {"12.5", ZSQL_DOUBLE, SQL_C_CHAR, 10, chars("12.5"), 4, SQL_SUCCESS, ""},
      {R"({"a": [1, 2], "b": "x"})", ZSQL_JSON, SQL_C_CHAR, 40, chars(R"({"a":[1,2],"b":"x"})"), 19,
       SQL_SUCCESS, ""},
      {R"("h\u00e9")", ZSQL_STRING, SQL_C_CHAR, 10, chars("h\xc3\xa9"), 3, SQL_SUCCESS, ""},
      {R"("hello")", ZSQL_STRING, SQL_C_WCHAR, 8, wchars(u"hel"), 10, SQL_SUCCESS_WITH_INFO,
       "01004"},
      {R"("hello")", ZSQL_STRING, SQL_C_WCHAR, 12, wchars(u"hello"), 10, SQL_SUCCESS, ""},
      {R"("hello")", ZSQL_STRING, SQL_C_WCHAR, 11, wchars(u"hell"), 10, SQL_SUCCESS_WITH_INFO,
       "01004"},
      {R"("hello")", ZSQL_STRING, SQL_C_WCHAR, 1, kNothing, 10, SQL_SUCCESS_WITH_INFO, "01004"},
      {"true", ZSQL_BOOLEAN, SQL_C_WCHAR, 4, wchars(u"t"), 2, SQL_SUCCESS, ""},
      {R"("h\u00e9")", ZSQL_STRING, SQL_C_WCHAR, 10, wchars(u"h\u00e9"), 4, SQL_SUCCESS, ""},
      {R"("\ud83d\ude00")", ZSQL_STRING, SQL_C_WCHAR, 6, wchars(u"\U0001F600"), 4, SQL_SUCCESS, ""},
      // A cut never leaves half a surrogate pair.
      {R"("a\ud83d\ude00")", ZSQL_STRING, SQL_C_WCHAR, 6, wchars(u"a"), 6, SQL_SUCCESS_WITH_INFO,
       "01004"},
      {R"("ab")", ZSQL_STRING, SQL_C_DEFAULT, 6, wchars(u"ab"), 4, SQL_SUCCESS, ""},
      // ASCII widened in groups of eight with an overlapping last group: every length around
      // a group's edge, into a buffer that just fits and one byte short of it.
      {R"("abcdefg")", ZSQL_STRING, SQL_C_WCHAR, 16, wchars(u"abcdefg"), 14, SQL_SUCCESS, ""},
      {R"("abcdefg")", ZSQL_STRING, SQL_C_WCHAR, 15, wchars(u"abcdef"), 14, SQL_SUCCESS_WITH_INFO,
       "01004"},
      {R"("abcdefgh")", ZSQL_STRING, SQL_C_WCHAR, 18, wchars(u"abcdefgh"), 16, SQL_SUCCESS, ""},
      {R"("abcdefgh")", ZSQL_STRING, SQL_C_WCHAR, 17, wchars(u"abcdefg"), 16, SQL_SUCCESS_WITH_INFO,
       "01004"},
      {R"("abcdefghi")", ZSQL_STRING, SQL_C_WCHAR, 20, wchars(u"abcdefghi"), 18, SQL_SUCCESS, ""},
      {R"("abcdefghijklmno")", ZSQL_STRING, SQL_C_WCHAR, 32, wchars(u"abcdefghijklmno"), 30,
       SQL_SUCCESS, ""},
      {R"("abcdefghijklmnop")", ZSQL_STRING, SQL_C_WCHAR, 34, wchars(u"abcdefghijklmnop"), 32,
       SQL_SUCCESS, ""},
      {R"("abcdefghijklmnopq")", ZSQL_STRING, SQL_C_WCHAR, 36, wchars(u"abcdefghijklmnopq"), 34,
       SQL_SUCCESS, ""},
      {R"("abcdefghijklmnopqrstuvwxyz01234")", ZSQL_STRING, SQL_C_WCHAR, 64,
       wchars(u"abcdefghijklmnopqrstuvwxyz01234"), 62, SQL_SUCCESS, ""},
      {R"("abcdefghijklmnopqrstuvwxyz01234")", ZSQL_STRING, SQL_C_WCHAR, 63,
       wchars(u"abcdefghijklmnopqrstuvwxyz0123"), 62, SQL_SUCCESS_WITH_INFO, "01004"},
      // A character beyond ASCII in the last, partial group of eight bytes.
      {R"("abcdefgh\u00e9")", ZSQL_STRING, SQL_C_WCHAR, 64, wchars(u"abcdefgh\u00e9"), 18,
       SQL_SUCCESS, ""},
      {R"("abcdefghijklmno\u00e9p")", ZSQL_STRING, SQL_C_WCHAR, 64,
       wchars(u"abcdefghijklmno\u00e9p"), 34, SQL_SUCCESS, ""},
      // Numbers without an exponent go as the service wrote them.
      {"-0.50", ZSQL_DECIMAL, SQL_C_CHAR, 10, chars("-0.50"), 5, SQL_SUCCESS, ""},
      {"-0.50", ZSQL_DECIMAL, SQL_C_WCHAR, 12, wchars(u"-0.50"), 10, SQL_SUCCESS, ""},
      {"-0.50", ZSQL_DECIMAL, SQL_C_CHAR, 4, chars("-0."), 5, SQL_SUCCESS_WITH_INFO, "01004"},

      // Integer targets: 07006 for the wrong kind, 22003 for any number beyond the target.
      {"40000", ZSQL_INTEGER, SQL_C_SHORT, 0, kNothing, 2, SQL_ERROR, "22003"},
      {"3.7", ZSQL_DOUBLE, SQL_C_SHORT, 0, bytes<SQLSMALLINT>(3), 2, SQL_SUCCESS_WITH_INFO,
       "01S07"},
      {"-3.7", ZSQL_DOUBLE, SQL_C_SSHORT, 0, bytes<SQLSMALLINT>(-3), 2, SQL_SUCCESS_WITH_INFO,
       "01S07"},
      {"-32768", ZSQL_SHORT, SQL_C_SHORT, 0, bytes<SQLSMALLINT>(-32768), 2, SQL_SUCCESS, ""},
      {R"("12")", ZSQL_STRING, SQL_C_SHORT, 0, kNothing, 2, SQL_ERROR, "07006"},
      {"5000000000", ZSQL_LONG, SQL_C_LONG, 0, kNothing, 4, SQL_ERROR, "22003"},
      {"2147483648", ZSQL_LONG, SQL_C_SLONG, 0, kNothing, 4, SQL_ERROR, "22003"},
      {"-2147483648", ZSQL_INTEGER, SQL_C_LONG, 0, bytes<SQLINTEGER>(-2147483647 - 1), 4,
       SQL_SUCCESS, ""},
      {"-1", ZSQL_INTEGER, SQL_C_ULONG, 0, kNothing, 4, SQL_ERROR, "22003"},
      {"4294967295", ZSQL_LONG, SQL_C_ULONG, 0, bytes<SQLUINTEGER>(4294967295u), 4, SQL_SUCCESS,
       ""},
      {"2", ZSQL_INTEGER, SQL_C_BIT, 0, bytes<unsigned char>(2), 1, SQL_SUCCESS, ""},
      {"256", ZSQL_INTEGER, SQL_C_BIT, 0, kNothing, 1, SQL_ERROR, "22003"},
      {"-129", ZSQL_INTEGER, SQL_C_TINYINT, 0, kNothing, 1, SQL_ERROR, "22003"},
      {"-128", ZSQL_BYTE, SQL_C_STINYINT, 0, bytes<signed char>(-128), 1, SQL_SUCCESS, ""},
      {"65535", ZSQL_INTEGER, SQL_C_USHORT, 0, bytes<SQLUSMALLINT>(65535), 2, SQL_SUCCESS, ""},
      {"true", ZSQL_BOOLEAN, SQL_C_LONG, 0, bytes<SQLINTEGER>(1), 4, SQL_SUCCESS, ""},
      {"[1]", ZSQL_ARRAY, SQL_C_LONG, 0, kNothing, 4, SQL_ERROR, "07006"},
      {"9223372036854775807", ZSQL_LONG, SQL_C_SBIGINT, 0, bytes<SQLBIGINT>(INT64_MAX), 8,
       SQL_SUCCESS, ""},
      {"-9223372036854775808", ZSQL_LONG, SQL_C_SBIGINT, 0, bytes<SQLBIGINT>(INT64_MIN), 8,
       SQL_SUCCESS, ""},
      {"9223372036854775808", ZSQL_LONG, SQL_C_SBIGINT, 0, kNothing, 8, SQL_ERROR, "22003"},
      {"1e19", ZSQL_DOUBLE, SQL_C_SBIGINT, 0, kNothing, 8, SQL_ERROR, "22003"},
      {"2.5", ZSQL_DOUBLE, SQL_C_SBIGINT, 0, bytes<SQLBIGINT>(2), 8, SQL_SUCCESS_WITH_INFO,
       "01S07"},
      {R"("12")", ZSQL_STRING, SQL_C_SBIGINT, 0, kNothing, 8, SQL_ERROR, "07006"},
      {R"({"a": 1})", ZSQL_MAP, SQL_C_SBIGINT, 0, kNothing, 8, SQL_ERROR, "07006"},
      {"18446744073709551615", ZSQL_LONG, SQL_C_UBIGINT, 0, bytes<SQLUBIGINT>(UINT64_MAX), 8,
       SQL_SUCCESS, ""},
      {"-1", ZSQL_LONG, SQL_C_UBIGINT, 0, kNothing, 8, SQL_ERROR, "22003"},
      {"1e20", ZSQL_DOUBLE, SQL_C_UBIGINT, 0, kNothing, 8, SQL_ERROR, "22003"},
      {R"("5")", ZSQL_STRING, SQL_C_UBIGINT, 0, kNothing, 8, SQL_ERROR, "07006"},
      {"true", ZSQL_BOOLEAN, SQL_C_UBIGINT, 0, bytes<SQLUBIGINT>(1), 8, SQL_SUCCESS, ""},
      {"5000000000", ZSQL_LONG, SQL_C_DEFAULT, 0, bytes<SQLBIGINT>(5000000000), 8, SQL_SUCCESS, ""},
      {"7", ZSQL_INTEGER, SQL_C_DEFAULT, 0, bytes<SQLINTEGER>(7), 4, SQL_SUCCESS, ""},
      {"7", ZSQL_BYTE, SQL_C_DEFAULT, 0, bytes<signed char>(7), 1, SQL_SUCCESS, ""},

      // Floating-point targets.
      {"12.5", ZSQL_DOUBLE, SQL_C_DOUBLE, 0, bytes<SQLDOUBLE>(12.5), 8, SQL_SUCCESS, ""},
      {"3", ZSQL_INTEGER, SQL_C_DOUBLE, 0, bytes<SQLDOUBLE>(3.0), 8, SQL_SUCCESS, ""},
      {R"("12.5abc")", ZSQL_DECIMAL, SQL_C_DOUBLE, 0, bytes<SQLDOUBLE>(12.5), 8,
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"(" 2.5")", ZSQL_DECIMAL, SQL_C_DOUBLE, 0, bytes<SQLDOUBLE>(2.5), 8, SQL_SUCCESS, ""},
      {R"("abc")", ZSQL_DECIMAL, SQL_C_DOUBLE, 0, kNothing, 8, SQL_ERROR, "07006"},
      {R"("1e400")", ZSQL_DECIMAL, SQL_C_DOUBLE, 0, kNothing, 8, SQL_ERROR, "22003"},
      {R"("12")", ZSQL_INTEGER, SQL_C_DOUBLE, 0, kNothing, 8, SQL_ERROR, "07006"},
      {"0.5", ZSQL_DOUBLE, SQL_C_FLOAT, 0, bytes<SQLREAL>(0.5f), 4, SQL_SUCCESS, ""},
      {"0.1", ZSQL_DOUBLE, SQL_C_FLOAT, 0, bytes<SQLREAL>(0.1f), 4, SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("0.1")", ZSQL_DECIMAL, SQL_C_FLOAT, 0, bytes<SQLREAL>(0.1f), 4, SQL_SUCCESS, ""},
      {"1e300", ZSQL_DOUBLE, SQL_C_FLOAT, 0, kNothing, 4, SQL_ERROR, "22003"},
      {"0.25", ZSQL_FLOAT, SQL_C_DEFAULT, 0, bytes<SQLREAL>(0.25f), 4, SQL_SUCCESS, ""},

      // Date and time targets: leading match, fraction to nanoseconds, no offsets.
      {R"("2021-03-04T05:06:07.25")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0,
       timestamp(2021, 3, 4, 5, 6, 7, 250000000), 16, SQL_SUCCESS, ""},
      // Digits beyond nanoseconds, a time of day into a date, a fraction into a time: 01S07.
      {R"("2021-03-04T05:06:07.123456789123")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0,
       timestamp(2021, 3, 4, 5, 6, 7, 123456789), 16, SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("2021-03-04T05:06:07.123456789000")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0,
       timestamp(2021, 3, 4, 5, 6, 7, 123456789), 16, SQL_SUCCESS, ""},
      {R"("2021-03-04T05:06:07+02:00")", ZSQL_OFFSET_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0,
       timestamp(2021, 3, 4, 5, 6, 7, 0), 16, SQL_SUCCESS, ""},
      {R"("2021-03-04")", ZSQL_DATE, SQL_C_TYPE_TIMESTAMP, 0, timestamp(2021, 3, 4, 0, 0, 0, 0), 16,
       SQL_SUCCESS, ""},
      {R"("05:06:07")", ZSQL_TIME, SQL_C_TYPE_TIMESTAMP, 0, timestamp(1900, 1, 0, 5, 6, 7, 0), 16,
       SQL_SUCCESS, ""},
      {R"("2021-03-04T05:06:07.25")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, 0, date(2021, 3, 4), 6,
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("2021-03-04 00:00:00")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, 0, date(2021, 3, 4), 6,
       SQL_SUCCESS, ""},
      {R"("2021-03-04T05:06:07")", ZSQL_DATE_TIME, SQL_C_TYPE_TIME, 0, time_of(5, 6, 7), 6,
       SQL_SUCCESS, ""},
      {R"("05:06:07.9")", ZSQL_TIME, SQL_C_TYPE_TIME, 0, time_of(5, 6, 7), 6, SQL_SUCCESS_WITH_INFO,
       "01S07"},
      {R"("2021-03-04")", ZSQL_DATE, SQL_C_DEFAULT, 0, date(2021, 3, 4), 6, SQL_SUCCESS, ""},
      {R"("garbage")", ZSQL_DATE, SQL_C_TYPE_DATE, 0, kNothing, 6, SQL_ERROR, "22007"},
      {"20210304", ZSQL_INTEGER, SQL_C_TYPE_DATE, 0, kNothing, 6, SQL_ERROR, "22007"},
      {R"("2021-03-04")", ZSQL_DATE, SQL_C_TYPE_TIME, 0, kNothing, 6, SQL_ERROR, "22007"},
      {R"("nope")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0, kNothing, 16, SQL_ERROR, "22007"},

      // Numeric target, with the record's precision and scale (here the defaults: scale 0, so
      // a fraction is cut with 01S07 and a whole number keeps its digits in the magnitude).
      {R"("123.4500")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, numeric(1, 0, {123}), 19,
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("123.000")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, numeric(1, 0, {123}), 19, SQL_SUCCESS, ""},
      {R"("-0.5")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, numeric(1, 0, {0}), 19, SQL_SUCCESS_WITH_INFO,
       "01S07"},
      {R"("-42")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, numeric(0, 0, {42}), 19, SQL_SUCCESS, ""},
      {R"(" 42 ")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, numeric(1, 0, {42}), 19, SQL_SUCCESS, ""},
      {"1.5", ZSQL_DOUBLE, SQL_C_NUMERIC, 0, numeric(1, 0, {1}), 19, SQL_SUCCESS_WITH_INFO,
       "01S07"},
      {"1200", ZSQL_INTEGER, SQL_C_NUMERIC, 0, numeric(1, 0, {0xB0, 0x04}), 19, SQL_SUCCESS, ""},
      {"300", ZSQL_INTEGER, SQL_C_NUMERIC, 0, numeric(1, 0, {0x2C, 0x01}), 19, SQL_SUCCESS, ""},
      {"70000", ZSQL_INTEGER, SQL_C_NUMERIC, 0, numeric(1, 0, {0x70, 0x11, 0x01}), 19, SQL_SUCCESS,
       ""},
      // A real reaches the numeric conversion in plain notation, so 1e20 converts.
      {"1e+20", ZSQL_DOUBLE, SQL_C_NUMERIC, 0,
       numeric(1, 0, {0x00, 0x00, 0x10, 0x63, 0x2D, 0x5E, 0xC7, 0x6B, 0x05}), 19, SQL_SUCCESS, ""},
      {R"("abc")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, kNothing, 19, SQL_ERROR, "07006"},
      {R"("  ")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, kNothing, 19, SQL_ERROR, "07006"},
      {"true", ZSQL_BOOLEAN, SQL_C_NUMERIC, 0, kNothing, 19, SQL_ERROR, "07006"},
      {"[1]", ZSQL_ARRAY, SQL_C_NUMERIC, 0, kNothing, 19, SQL_ERROR, "07006"},
      {R"("999999999999999999999999999999999999999")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, kNothing, 19,
       SQL_ERROR, "22003"},
      {R"("12.50")", ZSQL_DECIMAL, SQL_C_DEFAULT, 10, chars("12.50"), 5, SQL_SUCCESS, ""},

      // Unsupported targets.
      {R"("ab")", ZSQL_BYTES, SQL_C_BINARY, 10, kNothing, kUntouched, SQL_ERROR, "HYC00"},
      {R"("ab")", ZSQL_STRING, 999, 10, kNothing, kUntouched, SQL_ERROR, "HYC00"},
      {R"("ab")", ZSQL_STRING, SQL_C_DATE, 10, kNothing, kUntouched, SQL_ERROR, "HYC00"},

      // NULL: the indicator, never the buffer.
      {"null", ZSQL_STRING, SQL_C_CHAR, 10, kNothing, SQL_NULL_DATA, SQL_SUCCESS, ""},
      {"null", ZSQL_INTEGER, SQL_C_LONG, 0, kNothing, SQL_NULL_DATA, SQL_SUCCESS, ""},
  };
  for (const Case &c : cases) {
    // The label names the input, the target and the buffer size, because the rows share these
    // assertions and the line number alone would not tell them apart.
    const std::string label = std::string(c.json) + " as C type " + std::to_string(c.target) +
                              " into " + std::to_string(c.buffer_length) + " bytes";
    const Outcome out = convert(parse_value(c.json), c.target, c.buffer_length, c.column);
    EXPECT_EQ(out.rc, c.rc) << label;
    EXPECT_EQ(out.state, c.state) << label;
    EXPECT_LE(out.records, 1) << label;  // one diagnostic per failure or warning
    EXPECT_EQ(out.length, c.length) << label;
    expect_buffer(out, c.stored, label);
  }
}

// A value of a column type into a C type: what the buffer starts with (nothing else written),
// the return code and the first record's SQLSTATE.
struct ValueCase {
  // A std::string and not a pointer, because some rows use text built at run time, such as the
  // 60-digit number.
  std::string json;
  ZSQLType column;
  SQLSMALLINT target;
  std::string stored;
  SQLRETURN rc;
  const char *state;
};

// One buffer length serves the whole table, so it must suit the longest text in it. There is no
// column for the length entry here: only the bytes, the return code and the SQLSTATE are compared.
template <std::size_t N>
void check_value_cases(const ValueCase (&cases)[N], SQLLEN buffer_length) {
  for (const ValueCase &c : cases) {
    const std::string label = c.json + " as C type " + std::to_string(c.target);
    const Outcome out = convert(parse_value(c.json), c.target, buffer_length, c.column);
    EXPECT_EQ(out.rc, c.rc) << label;
    EXPECT_EQ(out.state, c.state) << label;
    // Expected data longer than the Outcome buffer could not be compared with it, and
    // expect_buffer would report that as a failure of its own.
    if (c.stored.size() <= sizeof(out.buffer)) expect_buffer(out, c.stored, label);
  }
}

// Numbers that arrive as JSON numbers keep the digits the service sent into character and
// numeric targets (never rounded through a double), and any number beyond an integer or real
// target's range is 22003, never a value at the target's limit or an infinity.
TEST(ColumnConversion, NumbersKeepTheirDigitsAndTheirRange) {
  // Sixty digits are far more than a double can keep, so a detour through floating point would
  // change the text. With its terminator the number takes 61 bytes and still fits the 64-byte
  // buffer.
  const std::string digits60 = "123456789012345678901234567890123456789012345678901234567890";
  // The rows sit at the edges where a double would give a wrong answer. 9223372036854775807.5
  // rounds to 2^63 as a double and would be out of range, yet its integer part fits and is
  // expected with 01S07. -9223372036854775809 is beyond SQL_C_SBIGINT but fits a numeric as the
  // magnitude 0x8000000000000001 with sign 0. Exponents are written out for text by moving the
  // point: 1.5e-7 becomes 0.00000015, and -1.50E+1 becomes -15.0 with its last zero kept.
  const ValueCase cases[] = {
      {"-9223372036854775809", ZSQL_LONG, SQL_C_SBIGINT, kNothing, SQL_ERROR, "22003"},
      {"9223372036854775808", ZSQL_LONG, SQL_C_SBIGINT, kNothing, SQL_ERROR, "22003"},
      {"18446744073709551616", ZSQL_LONG, SQL_C_UBIGINT, kNothing, SQL_ERROR, "22003"},
      {"-9223372036854775809", ZSQL_LONG, SQL_C_CHAR, chars("-9223372036854775809"), SQL_SUCCESS,
       ""},
      {"-9223372036854775809", ZSQL_LONG, SQL_C_NUMERIC,
       numeric(0, 0, {0x01, 0, 0, 0, 0, 0, 0, 0x80}), SQL_SUCCESS, ""},
      {"9223372036854775807.5", ZSQL_DECIMAL, SQL_C_SBIGINT, bytes<SQLBIGINT>(INT64_MAX),
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {"1.8446744073709551615e19", ZSQL_DECIMAL, SQL_C_UBIGINT, bytes<SQLUBIGINT>(UINT64_MAX),
       SQL_SUCCESS, ""},
      {"-0.5", ZSQL_DECIMAL, SQL_C_UBIGINT, bytes<SQLUBIGINT>(0), SQL_SUCCESS_WITH_INFO, "01S07"},
      {"3.9e9", ZSQL_DOUBLE, SQL_C_SLONG, kNothing, SQL_ERROR, "22003"},
      {"1e400", ZSQL_DOUBLE, SQL_C_SBIGINT, kNothing, SQL_ERROR, "22003"},
      {"1e400", ZSQL_DOUBLE, SQL_C_DOUBLE, kNothing, SQL_ERROR, "22003"},
      {"-1e400", ZSQL_DOUBLE, SQL_C_DOUBLE, kNothing, SQL_ERROR, "22003"},
      {"1e400", ZSQL_DOUBLE, SQL_C_FLOAT, kNothing, SQL_ERROR, "22003"},
      {"1e400", ZSQL_DOUBLE, SQL_C_CHAR, chars("1e400"), SQL_SUCCESS, ""},
      {"1e-400", ZSQL_DOUBLE, SQL_C_DOUBLE, bytes<SQLDOUBLE>(0.0), SQL_SUCCESS, ""},
      {R"("1e-400")", ZSQL_DECIMAL, SQL_C_DOUBLE, bytes<SQLDOUBLE>(0.0), SQL_SUCCESS, ""},
      {"12345678901234567890123", ZSQL_DECIMAL, SQL_C_CHAR, chars("12345678901234567890123"),
       SQL_SUCCESS, ""},
      {"12345678901234567890123", ZSQL_DECIMAL, SQL_C_NUMERIC,
       numeric(1, 0, {0xCB, 0x44, 0x42, 0x71, 0x76, 0x4E, 0xB6, 0x42, 0x9D, 0x02}), SQL_SUCCESS,
       ""},
      {digits60, ZSQL_DECIMAL, SQL_C_CHAR, chars(digits60), SQL_SUCCESS, ""},
      {"1234567890.12345678901234", ZSQL_DECIMAL, SQL_C_NUMERIC,
       numeric(1, 0, {0xD2, 0x02, 0x96, 0x49}), SQL_SUCCESS_WITH_INFO, "01S07"},
      {"1234567890.12345678901234", ZSQL_DECIMAL, SQL_C_CHAR, chars("1234567890.12345678901234"),
       SQL_SUCCESS, ""},
      {"0.10", ZSQL_DECIMAL, SQL_C_CHAR, chars("0.10"), SQL_SUCCESS, ""},
      {"1.5e-7", ZSQL_DECIMAL, SQL_C_CHAR, chars("0.00000015"), SQL_SUCCESS, ""},
      {"-1.50E+1", ZSQL_DECIMAL, SQL_C_CHAR, chars("-15.0"), SQL_SUCCESS, ""},
      {"0.05e2", ZSQL_DECIMAL, SQL_C_CHAR, chars("5.0"), SQL_SUCCESS, ""},
      {"0e5", ZSQL_DOUBLE, SQL_C_CHAR, chars("0.0"), SQL_SUCCESS, ""},
  };
  check_value_cases(cases, 64);
  // The long DECIMAL in pieces as UTF-16, as SQLGetData delivers it.
  const PageValue long_decimal(digits60);
  // convert() cannot take this case, because its 64-byte buffer holds only 31 wide characters and
  // a terminator. The 60 digits and their terminator need 122 bytes.
  SQLWCHAR wide[64];
  SQLLEN length = 0;
  ODBCErrorContext diag;
  DescriptorRecord rec(1);
  rec.set_value_type(SQL_C_WCHAR);
  rec.data_ptr = wide;
  // The size is given in bytes, 128 here, and not as the 64 units of the array.
  rec.octet_length = sizeof wide;
  rec.indicator_ptr = rec.octet_length_ptr = &length;
  ASSERT_EQ(store_column_value(diag, {}, rec, long_decimal, 0, 1, ZSQL_DECIMAL), SQL_SUCCESS);
  // Sixty units of 2 bytes, the terminator not counted.
  EXPECT_EQ(length, 120);
  EXPECT_EQ(wide[0], u'1');
  EXPECT_EQ(wide[59], u'0');
}

// Date/time text is read whole: SQL's literal form with a blank as well as the service's 'T',
// with or without a fraction, and a zone after the time; anything else, including a valid
// value followed by more text, is 22007 with nothing stored.
TEST(ColumnConversion, DateTimeTextIsReadWholeOrRefused) {
  // A zone is accepted but not applied: 07:08:09+01:00 is stored as 07:08:09. The fields are
  // checked against the calendar, so 29 February passes for 2024 and fails for 2023, and hour 24
  // and minute 60 are refused. Months, days and hours may have one digit, but a two-digit year is
  // not accepted. A bare number is refused even in a date/time column.
  const ValueCase cases[] = {
      {R"("2024-03-05 07:08:09")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 0), SQL_SUCCESS, ""},
      {R"("2024-03-05 07:08:09.5")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 500000000), SQL_SUCCESS, ""},
      {R"("2024-03-05T07:08:09")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 0), SQL_SUCCESS, ""},
      {R"("2024-03-05T07:08:09.000123")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 123000), SQL_SUCCESS, ""},
      {R"(" 2024-03-05 07:08:09 ")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 0), SQL_SUCCESS, ""},
      {R"("2024-3-5 7:08:09")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 0), SQL_SUCCESS, ""},
      {R"("2024-03-05T07:08:09Z")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 0), SQL_SUCCESS, ""},
      {R"("2024-03-05T07:08:09.1-05:30")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 100000000), SQL_SUCCESS, ""},
      {R"("2024-03-05T07:08:09+01:00[Europe/Paris]")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 3, 5, 7, 8, 9, 0), SQL_SUCCESS, ""},
      {R"("2024-02-29 00:00:00")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP,
       timestamp(2024, 2, 29, 0, 0, 0, 0), SQL_SUCCESS, ""},
      {R"("2024-03-05 07:08:09")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, date(2024, 3, 5),
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("2024-03-05 07:08:09")", ZSQL_DATE_TIME, SQL_C_TYPE_TIME, time_of(7, 8, 9), SQL_SUCCESS,
       ""},
      {R"("07:08:09")", ZSQL_DATE_TIME, SQL_C_TYPE_TIME, time_of(7, 8, 9), SQL_SUCCESS, ""},
      // Not a date/time as a whole.
      {R"("2024-03-05 07:08")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, kNothing, SQL_ERROR, "22007"},
      {R"("2024-03-05 07:08:09 tomorrow")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, kNothing,
       SQL_ERROR, "22007"},
      {R"("2024-03-05x")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, kNothing, SQL_ERROR, "22007"},
      {R"("2024-03-05T")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, kNothing, SQL_ERROR, "22007"},
      {R"("2024-03-05 07:08:09.")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, kNothing, SQL_ERROR,
       "22007"},
      {R"("2023-02-29")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, kNothing, SQL_ERROR, "22007"},
      {R"("2024-04-31")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, kNothing, SQL_ERROR, "22007"},
      {R"("2024-13-01")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, kNothing, SQL_ERROR, "22007"},
      {R"("24-03-05")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, kNothing, SQL_ERROR, "22007"},
      {R"("2024-03-05 24:00:00")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, kNothing, SQL_ERROR,
       "22007"},
      {R"("07:60:00")", ZSQL_DATE_TIME, SQL_C_TYPE_TIME, kNothing, SQL_ERROR, "22007"},
      {R"("07:08:09+5")", ZSQL_DATE_TIME, SQL_C_TYPE_TIME, kNothing, SQL_ERROR, "22007"},
      {R"("")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, kNothing, SQL_ERROR, "22007"},
      {"1709622489", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, kNothing, SQL_ERROR, "22007"},
  };
  // The targets in this table have a fixed size, so a buffer length of 0 does not matter.
  check_value_cases(cases, 0);
}

// Dates and times reach character buffers in ODBC's forms, whatever separator the service
// used; text that would lose something in that form (a zone, digits beyond nanoseconds) or
// that is not a date/time at all goes as sent.
TEST(ColumnConversion, DateTimeColumnsAsOdbcText) {
  // The column type picks the form. The text 2024-03-05 gets a midnight time in a ZSQL_DATE_TIME
  // column and stays as it is in a ZSQL_DATE column. Trailing zeros of the fraction go, so .250
  // becomes .25 and .000 disappears with its point. Ten fraction digits cannot be kept in
  // nanoseconds, so that text is passed on unchanged, with its T.
  struct Case {
    const char *json;
    ZSQLType column;
    std::string text;
  } cases[] = {
      {R"("2024-03-05T07:08:09")", ZSQL_DATE_TIME, "2024-03-05 07:08:09"},
      {R"("2024-03-05T07:08:09.250")", ZSQL_DATE_TIME, "2024-03-05 07:08:09.25"},
      {R"("2024-03-05T07:08:09.000")", ZSQL_DATE_TIME, "2024-03-05 07:08:09"},
      {R"("2024-03-05T07:08:09.123456789")", ZSQL_DATE_TIME, "2024-03-05 07:08:09.123456789"},
      {R"("2024-03-05 07:08:09")", ZSQL_DATE_TIME, "2024-03-05 07:08:09"},
      {R"("2024-3-5T7:08:09")", ZSQL_DATE_TIME, "2024-03-05 07:08:09"},
      {R"("2024-03-05")", ZSQL_DATE_TIME, "2024-03-05 00:00:00"},
      {R"("2024-03-05")", ZSQL_DATE, "2024-03-05"},
      {R"("07:08:09")", ZSQL_TIME, "07:08:09"},
      {R"("07:08:09.5")", ZSQL_TIME, "07:08:09.5"},
      {R"("2024-03-05T07:08:09Z")", ZSQL_DATE_TIME, "2024-03-05T07:08:09Z"},
      {R"("2024-03-05T07:08:09.1234567891")", ZSQL_DATE_TIME, "2024-03-05T07:08:09.1234567891"},
      {R"("2024-03-05T07:08:09+01:00")", ZSQL_OFFSET_DATE_TIME, "2024-03-05T07:08:09+01:00"},
      {R"("2024-03-05T07:08:09")", ZSQL_STRING, "2024-03-05T07:08:09"},
      {R"("soon")", ZSQL_DATE_TIME, "soon"},
      {R"("2024-03-05T07:08:09")", ZSQL_DATE, "2024-03-05T07:08:09"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    // 64 bytes suffice for both character types: the longest text in the table has 30 characters,
    // which is 62 bytes as wide text with its terminator.
    const Outcome narrow = convert(parse_value(c.json), SQL_C_CHAR, 64, c.column);
    EXPECT_EQ(narrow.rc, SQL_SUCCESS) << c.json;
    EXPECT_EQ(narrow.length, static_cast<SQLLEN>(c.text.size())) << c.json;
    expect_buffer(narrow, chars(c.text), c.json);
    const Outcome wide = convert(parse_value(c.json), SQL_C_WCHAR, 64, c.column);
    EXPECT_EQ(wide.length, static_cast<SQLLEN>(2 * c.text.size())) << c.json;
    // Widening character by character works because the expected texts are plain ASCII. The substr
    // drops the terminator that wchars() adds, so just the text is compared here.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(wide.buffer), 2 * c.text.size()),
              wchars(std::u16string(c.text.begin(), c.text.end())).substr(0, 2 * c.text.size()))
        << c.json;
  }
}

// A date, time or timestamp may lose only its fraction to a short character buffer: a buffer
// without room for the rest and a terminator is 22003 with nothing written, in either
// character type; a buffer that holds the rest takes as much of the fraction as fits (01004).
TEST(ColumnConversion, DateTimesIntoShortCharacterBuffers) {
  // The limit is the text up to the whole seconds plus a terminator. "2021-03-04 05:06:07" has 19
  // characters, so 19 bytes are refused and 20 are enough. With a fraction of .125, 20 bytes store
  // the seconds alone and 22 bytes store ".1" as well, both with 01004. The text with a trailing Z
  // is passed on as sent, so the rule does not apply and it is cut in the middle of the date.
  struct Case {
    const char *json;
    ZSQLType column;
    SQLLEN narrow_bytes;  // the wide buffer is twice as large
    std::string text;     // what the buffer holds ("" : nothing written)
    SQLRETURN rc;
    const char *state;
  } cases[] = {
      {R"("2021-03-04T05:06:07")", ZSQL_DATE_TIME, 19, "", SQL_ERROR, "22003"},
      {R"("2021-03-04T05:06:07")", ZSQL_DATE_TIME, 20, "2021-03-04 05:06:07", SQL_SUCCESS, ""},
      {R"("2021-03-04T05:06:07.125")", ZSQL_DATE_TIME, 19, "", SQL_ERROR, "22003"},
      {R"("2021-03-04T05:06:07.125")", ZSQL_DATE_TIME, 20, "2021-03-04 05:06:07",
       SQL_SUCCESS_WITH_INFO, "01004"},
      {R"("2021-03-04T05:06:07.125")", ZSQL_DATE_TIME, 22, "2021-03-04 05:06:07.1",
       SQL_SUCCESS_WITH_INFO, "01004"},
      {R"("2021-03-04T05:06:07.125")", ZSQL_DATE_TIME, 1, "", SQL_ERROR, "22003"},
      {R"("2021-03-04")", ZSQL_DATE, 10, "", SQL_ERROR, "22003"},
      {R"("2021-03-04")", ZSQL_DATE, 11, "2021-03-04", SQL_SUCCESS, ""},
      {R"("05:06:07")", ZSQL_TIME, 8, "", SQL_ERROR, "22003"},
      {R"("05:06:07")", ZSQL_TIME, 9, "05:06:07", SQL_SUCCESS, ""},
      {R"("05:06:07.5")", ZSQL_TIME, 9, "05:06:07", SQL_SUCCESS_WITH_INFO, "01004"},
      // Text that is not in the column's form goes as sent, cut like any text.
      {R"("2021-03-04T05:06:07Z")", ZSQL_DATE_TIME, 10, "2021-03-0", SQL_SUCCESS_WITH_INFO,
       "01004"},
  };
  for (const Case &c : cases) {
    for (const bool wide : {false, true}) {
      const std::string label = std::string(c.json) + (wide ? " wide" : " narrow") + " into " +
                                std::to_string(c.narrow_bytes);
      // Twice the bytes give the same number of characters in wide form, so both passes of the
      // inner loop expect the same text.
      const SQLLEN length = wide ? 2 * c.narrow_bytes : c.narrow_bytes;
      const Outcome out =
          convert(parse_value(c.json), wide ? SQL_C_WCHAR : SQL_C_CHAR, length, c.column);
      EXPECT_EQ(out.rc, c.rc) << label;
      EXPECT_EQ(out.state, c.state) << label;
      if (c.rc == SQL_ERROR) {
        expect_buffer(out, kNothing, label);
        // Here the length entry also stays as it was. This differs from a number out of range for
        // an integer target, where the entry receives the size of the type.
        EXPECT_EQ(out.length, kUntouched) << label;
      } else {
        expect_buffer(out,
                      wide ? wchars(std::u16string(c.text.begin(), c.text.end())) : chars(c.text),
                      label);
      }
    }
  }
}

// SQL_C_NUMERIC takes its precision and scale from the application's record (SQLBindCol's
// defaults are precision 38, scale 0): the magnitude is the value times 10^scale, cut toward
// zero with 01S07, and a value with more digits than the precision is 22003.
TEST(ColumnConversion, NumericFollowsTheRecordsPrecisionAndScale) {
  // With scale 2, 123.45 becomes 12345, which is 0x3039 and stored as {0x39, 0x30}. The precision
  // limits the digits after scaling: 1234.5 becomes 123450, six digits, and fails for precision 5.
  // A negative scale divides: at -2, 1200 gives 12 exactly, and 1250 gives 12 with 01S07. A value
  // cut down to zero loses its minus, so -0.001 is expected with sign 1. A record precision of 0
  // gives a structure with precision 38.
  struct Case {
    const char *json;
    int precision;  // of the record; 0: not set
    int scale;
    std::string stored;
    SQLRETURN rc;
    const char *state;
  } cases[] = {
      {"300", 0, 0, numeric(1, 0, {0x2C, 0x01}), SQL_SUCCESS, ""},
      {R"("123.45")", 5, 2, numeric(1, 2, {0x39, 0x30}, 5), SQL_SUCCESS, ""},
      {R"("123.456")", 10, 2, numeric(1, 2, {0x39, 0x30}, 10), SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("-123.456")", 10, 2, numeric(0, 2, {0x39, 0x30}, 10), SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("1234.5")", 5, 2, kNothing, SQL_ERROR, "22003"},
      {R"("99999")", 5, 0, numeric(1, 0, {0x9F, 0x86, 0x01}, 5), SQL_SUCCESS, ""},
      {R"("100000")", 5, 0, kNothing, SQL_ERROR, "22003"},
      {R"("-0.001")", 5, 2, numeric(1, 2, {0}, 5), SQL_SUCCESS_WITH_INFO, "01S07"},
      {"12", 5, 3, numeric(1, 3, {0xE0, 0x2E}, 5), SQL_SUCCESS, ""},
      {"1200", 5, -2, numeric(1, -2, {12}, 5), SQL_SUCCESS, ""},
      {"1250", 5, -2, numeric(1, -2, {12}, 5), SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("0.000000000000000000000000000000000000000000001")", 38, 38, numeric(1, 38, {0}),
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {R"("1.5e3")", 10, 0, kNothing, SQL_ERROR, "07006"},
      // Every digit the service sent reaches the magnitude.
      {"1234567890.12345678901234", 38, 14,
       numeric(1, 14, {0xF2, 0xAF, 0x96, 0x6C, 0xA0, 0x10, 0x1F, 0x9B, 0x24, 0x1A}), SQL_SUCCESS,
       ""},
  };
  for (const Case &c : cases) {
    const std::string label = std::string(c.json) + " precision " + std::to_string(c.precision) +
                              " scale " + std::to_string(c.scale);
    // The record is built by hand because convert() has no way to pass a precision and scale. Only
    // the buffer, the length and the return code of this Outcome are filled in, so its state and
    // records must not be read. The SQLSTATE comes straight from diag.
    Outcome out;
    std::memset(out.buffer, kSentinel, sizeof(out.buffer));
    out.length = kUntouched;
    DescriptorRecord rec(1);
    rec.set_value_type(SQL_C_NUMERIC);
    rec.precision = static_cast<SQLSMALLINT>(c.precision);
    rec.scale = static_cast<SQLSMALLINT>(c.scale);
    // octet_length is not set, since the numeric structure has a fixed size.
    rec.data_ptr = out.buffer;
    rec.indicator_ptr = rec.octet_length_ptr = &out.length;
    ODBCErrorContext diag;
    out.rc = store_column_value(diag, {}, rec, parse_value(c.json), 0, 1, ZSQL_DECIMAL);
    EXPECT_EQ(out.rc, c.rc) << label;
    EXPECT_EQ(first_state(diag), c.state) << label;
    expect_buffer(out, c.stored, label);
  }
}

// A BOOLEAN the service sends as text reads into the bit and integer targets as 1 or 0, as a
// JSON boolean does; other text in a BOOLEAN column, and the same text in a text column, are
// still not numbers.
TEST(ColumnConversion, BooleanTextIntoNumbers) {
  // The column type makes the difference: "true" in quotes is 1 for a ZSQL_BOOLEAN column and
  // 07006 for a ZSQL_STRING column. Upper case is accepted, while "yes" is not taken for a
  // boolean.
  const ValueCase cases[] = {
      {R"("true")", ZSQL_BOOLEAN, SQL_C_BIT, bytes<unsigned char>(1), SQL_SUCCESS, ""},
      {R"("false")", ZSQL_BOOLEAN, SQL_C_BIT, bytes<unsigned char>(0), SQL_SUCCESS, ""},
      {R"("TRUE")", ZSQL_BOOLEAN, SQL_C_BIT, bytes<unsigned char>(1), SQL_SUCCESS, ""},
      {R"("true")", ZSQL_BOOLEAN, SQL_C_SLONG, bytes<SQLINTEGER>(1), SQL_SUCCESS, ""},
      {R"("false")", ZSQL_BOOLEAN, SQL_C_SBIGINT, bytes<SQLBIGINT>(0), SQL_SUCCESS, ""},
      {R"("true")", ZSQL_BOOLEAN, SQL_C_UTINYINT, bytes<unsigned char>(1), SQL_SUCCESS, ""},
      {R"("false")", ZSQL_BOOLEAN, SQL_C_SSHORT, bytes<SQLSMALLINT>(0), SQL_SUCCESS, ""},
      {"true", ZSQL_BOOLEAN, SQL_C_BIT, bytes<unsigned char>(1), SQL_SUCCESS, ""},
      {R"("yes")", ZSQL_BOOLEAN, SQL_C_BIT, kNothing, SQL_ERROR, "07006"},
      {R"("true")", ZSQL_STRING, SQL_C_BIT, kNothing, SQL_ERROR, "07006"},
      {R"("true")", ZSQL_BOOLEAN, SQL_C_CHAR, chars("true"), SQL_SUCCESS, ""},
  };
  // The length 10 matters only for the character row, where "true" and its terminator need 5
  // bytes. The other targets have a fixed size.
  check_value_cases(cases, 10);
}

// The indicator is the one place where a NULL can be reported. Without it the conversion must fail
// with 22002 and leave the data buffer as it was, so that the application does not take old bytes
// for a value.
TEST(ColumnConversion, NullWithoutIndicatorIsAnError) {
  unsigned char buffer[8];
  std::memset(buffer, kSentinel, sizeof(buffer));
  DescriptorRecord rec(1);
  rec.set_value_type(SQL_C_CHAR);
  rec.data_ptr = buffer;
  rec.octet_length = sizeof(buffer);
  ODBCErrorContext diag;
  // A default-constructed Cell counts as NULL, so no page is needed here.
  EXPECT_EQ(store_column_value(diag, {}, rec, Cell(), 0, 1, ZSQL_STRING), SQL_ERROR);
  EXPECT_EQ(first_state(diag), "22002");
  for (unsigned char b : buffer) EXPECT_EQ(b, kSentinel);
}

// data_ptr is left unset, and the conversion must still run as far as its result can be reported.
// The length entry is filled in, a value out of range is still refused, and a lost fraction still
// gives 01S07.
TEST(ColumnConversion, NullDataPointerIsNeverWrittenThrough) {
  struct Case {
    const char *json;
    SQLSMALLINT target;
    SQLLEN length;
    SQLRETURN rc;
    const char *state;
  } cases[] = {
      {R"("hello")", SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, "01004"},  // the length to allocate
      {R"("hello")", SQL_C_WCHAR, 10, SQL_SUCCESS_WITH_INFO, "01004"},
      {"7", SQL_C_LONG, 4, SQL_SUCCESS, ""},
      {"40000", SQL_C_SHORT, 2, SQL_ERROR, "22003"},  // still validated
      {R"("2021-03-04")", SQL_C_TYPE_DATE, 6, SQL_SUCCESS, ""},
      {R"("1.5")", SQL_C_NUMERIC, 19, SQL_SUCCESS_WITH_INFO, "01S07"},
  };
  for (const Case &c : cases) {
    DescriptorRecord rec(1);
    rec.set_value_type(c.target);
    // 32 bytes would be enough for "hello" in either character type, so the expected 01004 comes
    // from the missing buffer and not from a small size.
    rec.octet_length = 32;
    SQLLEN length = kUntouched;
    rec.octet_length_ptr = rec.indicator_ptr = &length;
    ODBCErrorContext diag;
    EXPECT_EQ(store_column_value(diag, {}, rec, parse_value(c.json), 0, 1, ZSQL_DECIMAL), c.rc)
        << c.json;
    EXPECT_EQ(first_state(diag), c.state) << c.json;
    EXPECT_EQ(length, c.length) << c.json;
  }
}

// Binds whole arrays by column and converts into row 2, so the step from one row to the next must
// come from the target: octet_length for text, and the size of the C type for the integer and the
// timestamp. The length entries advance by one SQLLEN per row.
TEST(ColumnConversion, RowsAddressElementsAndLengthEntries) {
  unsigned char chars_buf[3 * 8];
  // Starts at -1, a value the conversion would not produce here, so a write to the wrong element
  // shows up.
  SQLINTEGER ints[3] = {-1, -1, -1};
  TIMESTAMP_STRUCT stamps[3] = {};
  SQLLEN lengths[3] = {kUntouched, kUntouched, kUntouched};
  std::memset(chars_buf, kSentinel, sizeof(chars_buf));

  struct Column {
    SQLSMALLINT target;
    void *data;
    SQLLEN octet_length;
    const char *json;
    ZSQLType type;
  } columns[] = {
      {SQL_C_CHAR, chars_buf, 8, R"("row2")", ZSQL_STRING},
      {SQL_C_LONG, ints, 0, "42", ZSQL_INTEGER},
      {SQL_C_TYPE_TIMESTAMP, stamps, 0, R"("2020-01-02T03:04:05")", ZSQL_DATE_TIME},
  };
  for (const Column &col : columns) {
    DescriptorRecord rec(1);
    rec.set_value_type(col.target);
    rec.data_ptr = col.data;
    rec.octet_length = col.octet_length;
    rec.octet_length_ptr = rec.indicator_ptr = lengths;
    // The three columns share one array of length entries, so it has to be reset before each of
    // them. Otherwise the entry of the previous column would satisfy the check on lengths[2].
    lengths[0] = lengths[1] = lengths[2] = kUntouched;
    ODBCErrorContext diag;
    ASSERT_EQ(store_column_value(diag, {}, rec, parse_value(col.json), 2, 1, col.type),
              SQL_SUCCESS);
    EXPECT_EQ(lengths[0], kUntouched);
    EXPECT_EQ(lengths[1], kUntouched);
    EXPECT_NE(lengths[2], kUntouched);
  }
  // Row 2 of elements that are 8 bytes long starts at byte 16, and the bytes before it belong to
  // rows 0 and 1.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(chars_buf + 16), 5), chars("row2"));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(chars_buf[i], kSentinel) << i;
  EXPECT_EQ(ints[0], -1);
  EXPECT_EQ(ints[1], -1);
  EXPECT_EQ(ints[2], 42);
  // The array was zero-initialized, so year 0 means that the neighbouring element was not written.
  EXPECT_EQ(stamps[1].year, 0);
  EXPECT_EQ(stamps[2].year, 2020);
  EXPECT_EQ(stamps[2].second, 5);
}

// The block conversion stores the common values of each family itself and leaves every value
// that needs a diagnostic, a converted copy or a routine's special case to the routine (that
// both give the same is checked for every case of this file, through convert()).
TEST(ColumnConversion, ABlockStoresTheCommonValuesItself) {
  struct Case {
    const char *json;
    ZSQLType column;
    SQLSMALLINT target;
    SQLLEN buffer_length;
    // A change that moves a value from the block to the routine gives the same data, so the other
    // tests would still pass. Only this column reveals it.
    bool stored;
  } cases[] = {
      {"42", ZSQL_INTEGER, SQL_C_SLONG, 0, true},
      {"-128", ZSQL_BYTE, SQL_C_STINYINT, 0, true},
      {"true", ZSQL_BOOLEAN, SQL_C_BIT, 0, true},
      {"40000", ZSQL_INTEGER, SQL_C_SHORT, 0, false},  // 22003
      {"-1", ZSQL_INTEGER, SQL_C_ULONG, 0, false},
      {"2.5", ZSQL_DOUBLE, SQL_C_SBIGINT, 0, false},  // 01S07
      {"-123456.78901234567", ZSQL_DOUBLE, SQL_C_DOUBLE, 0, true},
      {"7", ZSQL_INTEGER, SQL_C_DOUBLE, 0, true},
      {"0.5", ZSQL_DOUBLE, SQL_C_FLOAT, 0, true},
      {"0.1", ZSQL_DOUBLE, SQL_C_FLOAT, 0, false},          // 01S07
      {"1e400", ZSQL_DOUBLE, SQL_C_DOUBLE, 0, false},       // 22003
      {R"("12.5")", ZSQL_DECIMAL, SQL_C_DOUBLE, 0, false},  // read from its text
      {R"("2021-03-04")", ZSQL_DATE, SQL_C_TYPE_DATE, 0, true},
      {R"("2021-03-04T05:06:07.25")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0, true},
      {R"("05:06:07")", ZSQL_TIME, SQL_C_TYPE_TIME, 0, true},
      {R"(" 2021-03-04T05:06:07+02:00")", ZSQL_OFFSET_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0, true},
      {R"("2021-03-04T05:06:07.1234567891")", ZSQL_DATE_TIME, SQL_C_TYPE_TIMESTAMP, 0, false},
      {R"("2021-03-04T05:06:07.25")", ZSQL_DATE_TIME, SQL_C_TYPE_DATE, 0, false},  // 01S07
      {R"("2021-02-29")", ZSQL_DATE, SQL_C_TYPE_DATE, 0, false},                   // 22007
      {R"("true")", ZSQL_BOOLEAN, SQL_C_TYPE_DATE, 0, false},
      {R"("hello")", ZSQL_STRING, SQL_C_CHAR, 6, true},
      {R"("hello")", ZSQL_STRING, SQL_C_CHAR, 5, false},  // 01004
      {R"("hello")", ZSQL_STRING, SQL_C_WCHAR, 12, true},
      {R"("hello")", ZSQL_STRING, SQL_C_WCHAR, 11, false},
      {R"("h\u00e9")", ZSQL_STRING, SQL_C_WCHAR, 10, false},  // a converted copy
      {R"("h\u00e9")", ZSQL_STRING, SQL_C_CHAR, 10, true},
      {"-0.50", ZSQL_DECIMAL, SQL_C_CHAR, 10, true},
      {"1.5e3", ZSQL_DOUBLE, SQL_C_CHAR, 10, false},  // written out first
      {"-9223372036854775808", ZSQL_LONG, SQL_C_WCHAR, 64, true},
      {"true", ZSQL_BOOLEAN, SQL_C_WCHAR, 10, true},
      {"true", ZSQL_BOOLEAN, SQL_C_CHAR, 2, false},  // the initial
      {R"("2021-03-04T05:06:07")", ZSQL_DATE_TIME, SQL_C_CHAR, 20, true},
      {R"("2021-03-04T05:06:07")", ZSQL_DATE_TIME, SQL_C_CHAR, 12, false},       // 22003
      {R"("2021-03-04T05:06:07+02:00")", ZSQL_DATE_TIME, SQL_C_CHAR, 40, true},  // as sent
      {R"({"a": 1})", ZSQL_MAP, SQL_C_CHAR, 40, false},
      {R"("123.45")", ZSQL_DECIMAL, SQL_C_NUMERIC, 0, false},
      {R"("ab")", ZSQL_STRING, SQL_C_BINARY, 10, false},
      {"null", ZSQL_STRING, SQL_C_WCHAR, 10, true},
  };
  for (const Case &c : cases) {
    const std::string label = std::string(c.json) + " as C type " + std::to_string(c.target) +
                              " into " + std::to_string(c.buffer_length) + " bytes";
    // A named variable, because the cell is used by two separate statements below. A temporary
    // would be gone after the first.
    const PageValue value = parse_value(c.json);
    const Outcome out = convert(value, c.target, c.buffer_length, c.column);
    // convert() has already run this check but drops its answer, so it is run once more for the
    // return value. The options must be the defaults that convert() used, or the two results could
    // differ for that reason alone.
    EXPECT_EQ(expect_same_through_a_block(out, value, c.target, c.buffer_length, c.column, {}),
              c.stored)
        << label;
  }
}

// A block's values clear a separate indicator left at SQL_NULL_DATA by an earlier fetch, and a
// NULL without any indicator is left to the routine (22002).
TEST(ColumnConversion, ABlockKeepsSeparateIndicatorsRight) {
  // This test calls store_column_block directly and may be the only one selected to run, so it
  // cannot rely on another test having turned logging off.
  quiet_log();
  // The views in rows point into these objects, so they must stay alive through both block calls.
  const PageValue five("5"), none("null"), seven("7");
  const RowView rows[3] = {five.row(), none.row(), seven.row()};
  SQLINTEGER values[3] = {-1, -1, -1};
  // Each start value is the opposite of what its row needs: the two values begin as NULL, and the
  // NULL begins as 0. An indicator that was not written is therefore noticed.
  SQLLEN indicators[3] = {SQL_NULL_DATA, 0, SQL_NULL_DATA};
  SQLLEN lengths[3] = {kUntouched, kUntouched, kUntouched};
  DescriptorRecord rec(1);
  rec.set_value_type(SQL_C_SLONG);
  rec.data_ptr = values;
  rec.indicator_ptr = indicators;
  rec.octet_length_ptr = lengths;
  unsigned char pending[3] = {};
  // Without an offset and row size the arrays are taken as column-wise, so values, indicators and
  // lengths each advance by their own element size.
  store_column_block({}, plan_column_target(rec, 1, ZSQL_INTEGER), rows, 3, 0, pending);
  EXPECT_EQ(std::vector<int>(pending, pending + 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(std::vector<SQLINTEGER>(values, values + 3), (std::vector<SQLINTEGER>{5, -1, 7}));
  EXPECT_EQ(std::vector<SQLLEN>(indicators, indicators + 3),
            (std::vector<SQLLEN>{0, SQL_NULL_DATA, 0}));
  // For the NULL row only the indicator is written. Its separate length entry keeps its old
  // content, as does its data element.
  EXPECT_EQ(std::vector<SQLLEN>(lengths, lengths + 3), (std::vector<SQLLEN>{4, kUntouched, 4}));

  rec.indicator_ptr = rec.octet_length_ptr = nullptr;
  // The values must be reset so that the second call has to write them again. pending needs no
  // reset, because the first call left it all zero.
  std::fill(values, values + 3, -1);
  store_column_block({}, plan_column_target(rec, 1, ZSQL_INTEGER), rows, 3, 0, pending);
  // Only the NULL row stays pending, as it has nowhere to report itself. The rows around it are
  // still stored, so one such row does not hold up the block.
  EXPECT_EQ(std::vector<int>(pending, pending + 3), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(std::vector<SQLINTEGER>(values, values + 3), (std::vector<SQLINTEGER>{5, -1, 7}));
}

// The same rule as for the block, but for a single value. When indicator and length are separate,
// storing a value must write both, the indicator as 0 and the length as 4. A leftover
// SQL_NULL_DATA would make the application ignore a good value.
TEST(ColumnConversion, SeparateIndicatorIsClearedForValues) {
  SQLINTEGER value = 0;
  SQLLEN indicator = SQL_NULL_DATA;  // left over from an earlier NULL row
  SQLLEN length = kUntouched;
  DescriptorRecord rec(1);
  rec.set_value_type(SQL_C_LONG);
  rec.data_ptr = &value;
  rec.indicator_ptr = &indicator;
  rec.octet_length_ptr = &length;
  ODBCErrorContext diag;
  ASSERT_EQ(store_column_value(diag, {}, rec, Cell::integer(5), 0, 1, ZSQL_INTEGER), SQL_SUCCESS);
  EXPECT_EQ(indicator, 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(value, 5);
}

// With use_utf8 off, the accented letter is one byte, 0xE9, in a character buffer, so the length
// is 2. With the default options the same text takes 3 bytes.
TEST(ColumnConversion, SingleByteTextWhenUtf8IsOff) {
  ColumnConversionOptions latin;
  latin.use_utf8 = false;
  Outcome out = convert(parse_value(R"("h\u00e9")"), SQL_C_CHAR, 10, ZSQL_STRING, latin);
  EXPECT_EQ(out.rc, SQL_SUCCESS);
  EXPECT_EQ(out.length, 2);
  expect_buffer(out, chars("h\xe9"), "single-byte");

  // Text that is not UTF-8 is never delivered, altered or not: the page that holds it is
  // refused (test_result_page), and a conversion that meets it anyway fails the same way.
  for (SQLSMALLINT target : {SQL_C_WCHAR, SQL_C_CHAR}) {
    // The string holds the raw byte 0xFF and not an escape. That byte does not occur in valid
    // UTF-8.
    out = convert(parse_value("\"a\xff\""), target, 10, ZSQL_STRING,
                  target == SQL_C_CHAR ? latin : ColumnConversionOptions{});
    EXPECT_EQ(out.rc, SQL_ERROR) << target;
    EXPECT_EQ(out.state, "08S01") << target;
    expect_buffer(out, kNothing, "invalid UTF-8");
  }
}

// SQLGetData of a long value in pieces through the offset.
TEST(ColumnConversion, LongValuesInPieces) {
  // What one call is expected to deliver. The length counts the bytes still left before this
  // piece, so it shrinks: "hello world" in a 5-byte buffer reports 11, 7 and 3, as each full piece
  // carries 4 characters. The last call returns SQL_NO_DATA and writes neither the buffer nor the
  // length.
  struct Piece {
    std::string stored;
    SQLLEN length;
    SQLRETURN rc;
  };
  struct Case {
    const char *json;
    SQLSMALLINT target;
    SQLLEN buffer_length;
    // The final entry of each list is the call after the end. Values that do not come in pieces,
    // such as an integer or a NULL, follow the same rule: they are delivered once and the next
    // call has no data. A BOOLEAN given as its initial is also complete after that one character.
    std::vector<Piece> pieces;
  } cases[] = {
      {R"("hello world")",
       SQL_C_CHAR,
       5,
       {{chars("hell"), 11, SQL_SUCCESS_WITH_INFO},
        {chars("o wo"), 7, SQL_SUCCESS_WITH_INFO},
        {chars("rld"), 3, SQL_SUCCESS},
        {kNothing, kUntouched, SQL_NO_DATA}}},
      {R"("abcdef")",
       SQL_C_WCHAR,
       6,
       {{wchars(u"ab"), 12, SQL_SUCCESS_WITH_INFO},
        {wchars(u"cd"), 8, SQL_SUCCESS_WITH_INFO},
        {wchars(u"ef"), 4, SQL_SUCCESS},
        {kNothing, kUntouched, SQL_NO_DATA}}},
      // Room for one unit only: a surrogate pair goes as its two units, one a piece, so
      // that reading in pieces always moves on.
      {R"("\ud83d\ude00b")",
       SQL_C_WCHAR,
       4,
       {{std::string("\x3d\xd8\0\0", 4), 6, SQL_SUCCESS_WITH_INFO},
        {std::string("\x00\xde\0\0", 4), 4, SQL_SUCCESS_WITH_INFO},
        {wchars(u"b"), 2, SQL_SUCCESS},
        {kNothing, kUntouched, SQL_NO_DATA}}},
      {R"("a\ud83d\ude00b")",
       SQL_C_WCHAR,
       6,
       {{wchars(u"a"), 8, SQL_SUCCESS_WITH_INFO},
        {wchars(u"\U0001F600"), 6, SQL_SUCCESS_WITH_INFO},
        {wchars(u"b"), 2, SQL_SUCCESS},
        {kNothing, kUntouched, SQL_NO_DATA}}},
      {R"("")", SQL_C_CHAR, 5, {{chars(""), 0, SQL_SUCCESS}, {kNothing, kUntouched, SQL_NO_DATA}}},
      {"true", SQL_C_CHAR, 2, {{chars("t"), 1, SQL_SUCCESS}, {kNothing, kUntouched, SQL_NO_DATA}}},
      {"17",
       SQL_C_LONG,
       0,
       {{bytes<SQLINTEGER>(17), 4, SQL_SUCCESS}, {kNothing, kUntouched, SQL_NO_DATA}}},
      {"null",
       SQL_C_CHAR,
       5,
       {{kNothing, SQL_NULL_DATA, SQL_SUCCESS}, {kNothing, kUntouched, SQL_NO_DATA}}},
  };
  for (const Case &c : cases) {
    const PageValue value(c.json);
    // The one piece of state carried between the calls. It starts at 0 for each value and must not
    // be reset between pieces, or the first piece would be delivered again.
    SQLLEN offset = 0;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string label = std::string(c.json) + " piece " + std::to_string(i);
      // Buffer, record and diagnostics are new for each piece, so nothing written by an earlier
      // piece can pass for the work of this one.
      Outcome out;
      std::memset(out.buffer, kSentinel, sizeof(out.buffer));
      out.length = kUntouched;
      DescriptorRecord rec(1);
      rec.set_value_type(c.target);
      rec.data_ptr = out.buffer;
      rec.octet_length = c.buffer_length;
      rec.indicator_ptr = rec.octet_length_ptr = &out.length;
      ODBCErrorContext diag;
      out.rc = store_column_value(diag, {}, rec, value, 0, 1, ZSQL_STRING, &offset);
      EXPECT_EQ(out.rc, c.pieces[i].rc) << label;
      EXPECT_EQ(out.length, c.pieces[i].length) << label;
      expect_buffer(out, c.pieces[i].stored, label);
    }
  }
}

// The piece writer's binary mode (no terminator), for the long binary values to come.
TEST(PieceWriter, BinaryPiecesHaveNoTerminator) {
  // Five bytes are read through a room of three: the first call delivers 1, 2, 3, the second 4, 5,
  // and the third reports that there is no data.
  const unsigned char value[5] = {1, 2, 3, 4, 5};
  unsigned char buffer[8];
  SQLLEN offset = 0;
  std::memset(buffer, kSentinel, sizeof(buffer));
  PieceResult r = write_piece(buffer, 3, value, 5, 1, 0, &offset);
  EXPECT_EQ(r.length, 5);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(std::memcmp(buffer, value, 3), 0);
  // The byte right after the piece must be untouched, since a terminator would be written exactly
  // there.
  EXPECT_EQ(buffer[3], kSentinel);
  EXPECT_EQ(offset, 3);

  r = write_piece(buffer, 3, value, 5, 1, 0, &offset);
  EXPECT_EQ(r.length, 2);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[1], 5);
  // At the end the offset becomes a marker and not the count 5. The next call recognizes the
  // marker and answers with no_data.
  EXPECT_EQ(offset, kPieceDone);
  EXPECT_TRUE(write_piece(buffer, 3, value, 5, 1, 0, &offset).no_data);

  // Exactly full is not truncated for binary data; a null buffer only reports the length.
  EXPECT_FALSE(write_piece(buffer, 5, value, 5, 1, 0, nullptr).truncated);
  // The room of 100 would be enough for the 5 bytes, yet the result counts as truncated, because
  // with a null buffer nothing was delivered.
  r = write_piece(nullptr, 100, value, 5, 1, 0, nullptr);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.length, 5);
}

// Covers the form of store_column_value that takes a schema, a row and a column number and finds
// the cell and its type from them. The schema has three columns and the row has two cells, so
// column 3 is valid but has no cell.
class GetDataForm : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running with an unusable schema.
  void SetUp() override {
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(R"({"columns": [
        {"name": "s", "dataType": {"type": "STRING"}},
        {"name": "d", "dataType": {"type": "DATE"}},
        {"name": "n", "dataType": {"type": "INTEGER"}}]})",
                             schema));
  }
  Json::Value schema;
  // The comma makes two cells, because PageValue places the text inside the brackets of a row.
  PageValue row_value{R"("hello", "2021-03-04")"};  // third element missing
  // Must be declared after row_value. Members are initialized in the order of their declaration,
  // and this view refers to cells that row_value owns.
  RowView row = row_value.row();
};

TEST_F(GetDataForm, ColumnNumbersOutsideTheSchemaAreRefused) {
  char buffer[8];
  SQLLEN length = kUntouched;
  // Column numbers start at 1, so 0 is below the range and 4 is just past the three columns of the
  // schema. 65535 is the largest number the parameter type can carry.
  for (SQLUSMALLINT column : {0, 4, 65535}) {
    ODBCErrorContext diag;
    EXPECT_EQ(store_column_value(diag, {}, schema, row, column, SQL_C_CHAR, buffer, 8, &length, 0),
              SQL_ERROR);
    EXPECT_EQ(first_state(diag), "07009");
  }
  ODBCErrorContext diag;
  EXPECT_EQ(store_column_value(diag, {}, Json::Value(), row, 1, SQL_C_CHAR, buffer, 8, &length, 0),
            SQL_ERROR);  // no schema yet
  // Checked once at the end, so none of the refused calls may have written the length entry.
  EXPECT_EQ(length, kUntouched);
}

TEST_F(GetDataForm, ConvertsFromTheCurrentRowWithTheSchemaType) {
  DATE_STRUCT date_value{};
  SQLLEN length = kUntouched;
  ODBCErrorContext diag;
  // With SQL_C_DEFAULT the target follows from the DATE type in the schema, which gives a
  // DATE_STRUCT and the length 6. The buffer length of 0 does not matter for it.
  ASSERT_EQ(store_column_value(diag, {}, schema, row, 2, SQL_C_DEFAULT, &date_value, 0, &length, 0),
            SQL_SUCCESS);
  EXPECT_EQ(date_value.year, 2021);
  EXPECT_EQ(date_value.day, 4);
  EXPECT_EQ(length, 6);

  // A row shorter than the schema reads as NULL.
  SQLINTEGER n = 0;
  ASSERT_EQ(store_column_value(diag, {}, schema, row, 3, SQL_C_LONG, &n, 0, &length, 0),
            SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);

  // Without an offset every call converts the whole value again.
  for (int call = 0; call < 2; ++call) {
    char buffer[4];
    // Each call gets its own diagnostics, so the 01004 checked below must come from this call and
    // not from the previous one.
    ODBCErrorContext d;
    EXPECT_EQ(store_column_value(d, {}, schema, row, 1, SQL_C_CHAR, buffer, 4, &length, 0),
              SQL_SUCCESS_WITH_INFO);
    // Reading the buffer as a C string is possible because a cut text is still terminated: 4 bytes
    // hold "hel" and the terminator. The length reports all 5 characters on both calls.
    EXPECT_STREQ(buffer, "hel");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(first_state(d), "01004");
  }
}

}  // namespace
