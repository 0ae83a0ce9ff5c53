// Unit tests of the pieces that need no running service: the page writer's JSON, the
// type mapping, the SQL front end and the log masking.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>

#include "elastic_pool.hpp"
#include "json_writer.hpp"
#include "login_throttle.hpp"
#include "request_log.hpp"
#include "service_fixture.hpp"
#include "sql_rewrite.hpp"
#include "types.hpp"

using kyvo_test::parse_json;

namespace {

// The surrounding quotes come from json_append_string itself; the caller adds only the array
// brackets.
std::string json_string(std::string_view s) {
  std::string out;
  kyvo::json_append_string(out, s);
  return out;
}

// Each text goes through the writer and back through a JSON reader, so the test fixes the meaning
// of the output and leaves the choice of escapes to the writer.
TEST(JsonWriter, StringsAreValidJsonThatReadsBackAsTheText) {
  struct Case {
    std::string in;
    std::string expected;  // what a JSON reader gets back
  } cases[] = {
      {"plain", "plain"},
      {"quote \" and backslash \\", "quote \" and backslash \\"},
      {"tab\tnew\nline\r", "tab\tnew\nline\r"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"\x01\x1f", "\x01\x1f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Invalid UTF-8 becomes U+FFFD, one per bad byte.
      {"bad \xC3", "bad \xEF\xBF\xBD"},
      {"\xFF\xFEx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    // The array gives the reader a container at the root, which strict JSON parsers may insist on,
    // and v[0] then picks out the string.
    const std::string text = "[" + json_string(c.in) + "]";
    bool ok = false;
    const Json::Value v = parse_json(text, &ok);
    // ASSERT ends the test at the first text that does not parse, since v[0] would mean nothing
    // after that; the EXPECTs let the remaining cases run.
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(v[0].asString(), c.expected) << text;
    // A lenient reader could let raw bad bytes through, so the written text is also checked as
    // UTF-8 on its own.
    EXPECT_TRUE(kyvo::is_valid_utf8(text)) << text;
  }
}

// Plain text is copied eight bytes at a time: a byte that needs work must be found at
// every position of a word, and in the short tail.
TEST(JsonWriter, EveryByteThatNeedsWorkIsFoundWhereverItStands) {
  const std::string specials[] = {"\"", "\\", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\xFF"};
  for (const std::string &special : specials) {
    for (size_t at = 0; at <= 20; ++at) {
      std::string in(20, 'a');
      in.insert(at, special);
      const std::string expected =
          special == "\xFF" ? std::string(in).replace(at, 1, "\xEF\xBF\xBD") : in;
      bool ok = false;
      const Json::Value v = parse_json("[" + json_string(in) + "]", &ok);
      ASSERT_TRUE(ok) << at;
      EXPECT_EQ(v[0].asString(), expected) << "at " << at;
    }
  }
}

TEST(JsonWriter, NumbersKeepTheirKindAndValue) {
  auto d = [](double x) {
    std::string s;
    kyvo::json_append_double(s, x);
    return s;
  };
  EXPECT_EQ(d(3.0), "3.0");  // stays a real for readers
  EXPECT_EQ(d(-0.5), "-0.5");
  EXPECT_EQ(d(0.1), "0.1");
  // Compared after reading back, not as text: 1/3 has no finite decimal form, so what matters is
  // that the digits written restore exactly the same double.
  EXPECT_EQ(std::stod(d(1.0 / 3.0)), 1.0 / 3.0);
  EXPECT_EQ(std::stod(d(1e300)), 1e300);
  // JSON has no number for infinity or NaN, so both are expected as quoted strings.
  EXPECT_EQ(d(std::numeric_limits<double>::infinity()), "\"Infinity\"");
  EXPECT_EQ(d(std::nan("")), "\"NaN\"");
  std::string i;
  // The smallest 64-bit value has no positive counterpart, so a writer that negated it before
  // taking digits would overflow.
  kyvo::json_append_int(i, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(i, "-9223372036854775808");
  std::string h;
  // The zero byte must not end the input, and it keeps both its digits: three bytes give six
  // upper-case digits inside the quotes.
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
  kyvo::json_append_hex(h, bytes, 3);
  EXPECT_EQ(h, "\"00ABFF\"");
}

TEST(TypeMapping, DeclaredTypes) {
  struct Case {
    const char *decl;
    const char *name;
    // -1 means that no size or scale is reported. VARCHAR(40) gives size 40 and scale -1, while
    // the 3 in TIMESTAMP(3) is not reported at all.
    int size, scale;
  } cases[] = {
      {"VARCHAR(40)", "STRING", 40, -1},
      {"nvarchar( 10 )", "STRING", 10, -1},
      {"TEXT", "STRING", -1, -1},
      {"DECIMAL(12,4)", "DECIMAL", 12, 4},
      {"numeric(5)", "DECIMAL", 5, -1},
      {"INTEGER", "INTEGER", -1, -1},
      {"int", "INTEGER", -1, -1},
      {"BIGINT", "LONG", -1, -1},
      {"SMALLINT", "SHORT", -1, -1},
      {"TINYINT", "BYTE", -1, -1},
      {"UNSIGNED BIG INT", "LONG", -1, -1},
      {"REAL", "DOUBLE", -1, -1},
      {"FLOAT", "DOUBLE", -1, -1},
      {"DOUBLE PRECISION", "DOUBLE", -1, -1},
      {"BOOLEAN", "BOOLEAN", -1, -1},
      {"DATE", "DATE", -1, -1},
      {"TIME", "TIME", -1, -1},
      {"DATETIME", "DATE_TIME", -1, -1},
      {"TIMESTAMP(3)", "DATE_TIME", -1, -1},
      {"timestamp with time zone", "OFFSET_DATE_TIME", -1, -1},
      {"BLOB", "BYTES", -1, -1},
      {"VARBINARY(16)", "BYTES", 16, -1},
      {"JSON", "JSON", -1, -1},
      {"STRING", "STRING", -1, -1},
      {"MEDIUMINT UNSIGNED", "LONG", -1, -1},  // SQLite's INT affinity rule
      {"MONEY", "DECIMAL", -1, -1},            // NUMERIC affinity
  };
  // The rows mix letter case and inner spaces, as in "nvarchar( 10 )", so the mapping has to
  // ignore both.
  for (const auto &c : cases) {
    const auto t = kyvo::map_declared_type(c.decl);
    EXPECT_EQ(t.name, c.name) << c.decl;
    EXPECT_EQ(t.size, c.size) << c.decl;
    EXPECT_EQ(t.scale, c.scale) << c.decl;
  }
  // A null declaration and an empty one both give an empty type name, so callers can pass either
  // without a check of their own.
  EXPECT_EQ(kyvo::map_declared_type(nullptr).name, "");
  EXPECT_EQ(kyvo::map_declared_type("").name, "");
}

TEST(TypeMapping, OdbcDescriptionsFollowTheServiceTypes) {
  // The ODBC types must be those the driver derives from the same type names.
  struct Case {
    const char *decl;
    int odbc, size, digits, sql_type, sub;
  } cases[] = {
      {"VARCHAR(40)", -9, 40, -1, -9, -1},
      {"DECIMAL(12,4)", 3, 12, 4, 3, -1},
      {"INTEGER", 4, 10, 0, 4, -1},
      {"BIGINT", -5, 19, 0, -5, -1},
      {"DOUBLE", 8, 15, -1, 8, -1},
      {"BOOLEAN", -9, 5, -1, -9, -1},
      {"DATE", 91, 10, -1, 9, 1},
      {"TIME", 92, 8, 0, 9, 2},
      {"TIMESTAMP", 93, 23, 3, 9, 3},
      {"TEXT", -10, 1073741823, -1, -10, -1},
      {"VARCHAR", -10, 1073741823, -1, -10, -1},
  };
  for (const auto &c : cases) {
    const auto i = kyvo::odbc_info(kyvo::map_declared_type(c.decl));
    EXPECT_EQ(i.data_type, c.odbc) << c.decl;
    EXPECT_EQ(i.column_size, c.size) << c.decl;
    EXPECT_EQ(i.decimal_digits, c.digits) << c.decl;
    EXPECT_EQ(i.sql_data_type, c.sql_type) << c.decl;
    EXPECT_EQ(i.datetime_sub, c.sub) << c.decl;
  }
  EXPECT_EQ(kyvo::odbc_info(kyvo::map_declared_type("VARCHAR(40)")).char_octet_length, 80);
}

// SHOW forms become selects from kyvo_show_ sources, with names passed as SQL literals: the quoted
// name "t""x" is read as t"x and arrives as 't"x'. A typed inline table becomes VALUES, whose
// columns SQLite calls column1, column2 and so on; the integer column gets a CAST, the string
// column only its new name.
TEST(SqlRewrite, ServiceSyntaxBecomesSqlite) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"SELECT name FROM (SHOW TABLES)", "SELECT name FROM (SELECT * FROM kyvo_show_tables)"},
      {"select * from (show table sales.orders);",
       "select * from (SELECT * FROM kyvo_show_columns('sales', 'orders'));"},
      {"SELECT * FROM (SHOW TABLE .orders)",
       "SELECT * FROM (SELECT * FROM kyvo_show_columns('', 'orders'))"},
      {"SELECT * FROM (SHOW TABLE ALL) WHERE x = 1",
       "SELECT * FROM (SELECT * FROM kyvo_show_columns) WHERE x = 1"},
      {"SELECT * FROM (SHOW FOREIGN KEYS \"my schema\".\"t\"\"x\")",
       "SELECT * FROM (SELECT * FROM kyvo_show_foreign_keys('my schema', 't\"x'))"},
      {"SELECT * FROM (SHOW PRIVILEGES )", "SELECT * FROM (SELECT * FROM kyvo_show_privileges )"},
      {"SHOW TYPES", "SELECT * FROM kyvo_show_types"},
      {"select * from (table (A string, B integer) values (NULL, '1'), ('x', 2))",
       "select * from (SELECT column1 AS \"A\", CAST(column2 AS INTEGER) AS \"B\" FROM (VALUES "
       "(NULL, '1'), ('x', 2)))"},
      {"SELECT com.zorvel.zsql.fn.Uppercase(type) FROM t", "SELECT kyvo_fn_uppercase(type) FROM t"},
      {"SELECT * FROM sales.orders JOIN other.x", "SELECT * FROM main.orders JOIN other.x"},
      // Literals, quoted names and comments are never rewritten.
      {"SELECT 'SHOW TABLES', \"sales\" -- SHOW TYPES\n FROM t",
       "SELECT 'SHOW TABLES', \"sales\" -- SHOW TYPES\n FROM t"},
      {"SELECT x.sales FROM t x", "SELECT x.sales FROM t x"},
      {"CREATE TABLE t (a int)", "CREATE TABLE t (a int)"},
  };
  for (const auto &c : cases) {
    // The second argument is the schema name that maps to SQLite's main: sales.orders becomes
    // main.orders and other.x stays. In x.sales the word follows the dot, so it is a column and is
    // left alone.
    const auto r = kyvo::rewrite_sql(c.in, "sales");
    EXPECT_EQ(r.error, "") << c.in;
    EXPECT_EQ(r.sql, c.out) << c.in;
  }
}

TEST(SqlRewrite, RefusesWhatItCannotServe) {
  for (const char *bad :
       {"SHOW", "SHOW WIDGETS", "SELECT * FROM (SHOW KEYS)", "SELECT * FROM (SHOW TABLES junk)",
        "ATTACH '/etc/passwd' AS p", "vacuum into '/tmp/copy.db'",
        "select * from (table (A string) )", "select * from (table (A string) values 1)"}) {
    // A refusal is reported in the error field, not thrown. Only its presence is checked, so the
    // wording can change freely.
    EXPECT_NE(kyvo::rewrite_sql(bad, "main").error, "") << bad;
  }
  // VACUUM INTO and ATTACH name a file and are refused above; plain VACUUM names none and must
  // pass.
  EXPECT_EQ(kyvo::rewrite_sql("VACUUM", "main").error, "");
}

TEST(SqlRewrite, StatementsParametersKeywords) {
  const auto parts = kyvo::split_statements(
      "create table t(a);  ;\n create trigger tr after insert on t begin select 1; select 2; "
      "end; insert into t values (';') -- trailing");
  // Three statements remain: the empty one between the semicolons is dropped, and the semicolons
  // inside the trigger body and the literal ';' do not split. ASSERT guards the indexing of parts
  // below.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[1].find("select 2; end;"), std::string::npos);
  // The keyword comes back in upper case although the statement has it in lower case.
  EXPECT_EQ(kyvo::first_keyword(parts[2]), "INSERT");
  // The quoted '?' is text, so only three of the four question marks count.
  EXPECT_EQ(kyvo::count_parameters("select ?, ?, '?' from t where a = ?"), 3);
  // With numbered parameters the highest number decides: ?3 needs three values although only two
  // markers appear.
  EXPECT_EQ(kyvo::count_parameters("select ?3, ?1"), 3);
  // A repeated name shares one value, so :a counts once.
  EXPECT_EQ(kyvo::count_parameters("select :a, :b, :a"), 2);
  EXPECT_EQ(kyvo::sql_quote("it's"), "'it''s'");
}

// The path segment after token or sessions is replaced whole, and in the query only the values of
// secret parameters are, with names and order kept. An empty query adds no question mark.
TEST(RequestLog, MasksTokensAndSecretParameters) {
  EXPECT_EQ(kyvo::mask_target("/api/oauth2/token/abc123", "client_id=c&api=connect"),
            "/api/oauth2/token/****?client_id=c&api=connect");
  EXPECT_EQ(kyvo::mask_target("/connect/v1/sessions/abc123", ""), "/connect/v1/sessions/****");
  EXPECT_EQ(kyvo::mask_target("/x", "password=p&start=0&access_token=t"),
            "/x?password=****&start=0&access_token=****");
}

TEST(LoginThrottle, DelaysGrowPerUserAndAddressQueueSideBySideAndEndOnSuccess) {
  using std::chrono::milliseconds;
  kyvo::LoginThrottle t;
  const auto t0 = kyvo::LoginThrottle::Clock::now();
  // Failed attempts one after the other, each checked at its turn: 20, 40, 80 ms apart.
  auto now = t0;
  std::vector<long> gaps;
  for (int i = 0; i < 4; ++i) {
    const auto at = t.reserve("bob", "10.0.0.1", now);
    ASSERT_TRUE(at);
    gaps.push_back(std::chrono::duration_cast<milliseconds>(*at - now).count());
    now = *at;
    t.record("bob", "10.0.0.1", false, now);
  }
  EXPECT_EQ(gaps, (std::vector<long>{0, 20, 40, 80}));
  // The same user from elsewhere waits too. A user with no failure does not, whatever her
  // address did; once she fails from there, the address's record slows her too.
  EXPECT_GT(*t.reserve("bob", "10.0.0.2", now), now);
  EXPECT_EQ(*t.reserve("carol", "10.0.0.1", now), now);
  EXPECT_EQ(*t.reserve("carol", "10.0.0.3", now), now);
  t.record("carol", "10.0.0.1", false, now);
  EXPECT_GT(*t.reserve("carol", "10.0.0.1", now) - now, milliseconds(20));
  EXPECT_GT(*t.reserve("carol", "10.0.0.3", now), now);
  t.record("carol", "10.0.0.3", true, now);
  // Attempts sent side by side take turns instead of all being checked at once.
  const auto first = *t.reserve("bob", "10.0.0.1", now);
  const auto second = *t.reserve("bob", "10.0.0.1", now);
  EXPECT_GE(second - first, milliseconds(160));
  // A success ends the delays of that user.
  t.record("bob", "10.0.0.1", true, now);
  EXPECT_EQ(*t.reserve("bob", "10.0.0.1", now), now);
  // Guessing at length: delays stop growing at the cap, and a queue beyond the longest
  // wait is refused at once.
  for (int i = 0; i < 12; ++i) t.record("eve", "10.0.0.9", false, now);
  int granted = 0;
  while (granted < 100 && t.reserve("eve", "10.0.0.9", now)) ++granted;
  EXPECT_GE(granted, 3);
  EXPECT_LE(granted, 7);  // 10 s of 2 s turns, give or take the current one
}

}  // namespace

// A burst of work starts threads; once it is over, those beyond the pool's first ones end, and
// the pool still serves what comes next.
TEST(ElasticPool, ThreadsBeyondTheInitialOnesEndOnceIdle) {
  using namespace std::chrono_literals;
  kyvo::ElasticPool pool(1, 64, 50ms);
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < 8; ++i) {
    pool.enqueue([&] {
      std::unique_lock<std::mutex> lock(m);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == 8; }));
  }
  EXPECT_GE(pool.threads(), 8u);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (pool.threads() > 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 1u);

  std::promise<void> ran;
  pool.enqueue([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  pool.shutdown();
  EXPECT_EQ(pool.threads(), 0u);
}
