/*
 * Tests the SQLite wrapper against real database files in a temporary folder. Statements are
 * prepared from a shared connection, bound, stepped and read column by column, where a step
 * returns true while there is a row and false at the end. The cases follow values through binding
 * and back, check that errors become Failure exceptions carrying SQLite's own code and message,
 * and show that a statement or connection still works after such an error. The last one covers
 * ownership: a statement shares its connection.
 */
#include "OndrelCore/Library/SQLiteDatabase.h"

#include <gtest/gtest.h>

#include "OndrelCore/Library/LibraryTestSupport.h"

namespace ondrel {
namespace {

using Value = Statement::Value;
using Failure = SQLiteDatabase::Failure;

class SQLiteDatabaseTest : public ::testing::Test {
 protected:
  // Declared before db, so the connection member is released before the folder object is
  // destroyed.
  testing::LibraryFolder folder;
  std::shared_ptr<SQLiteDatabase> db = SQLiteDatabase::open(folder.url("test.sqlite"));
};

// An absent payload must become NULL whatever its kind, while an empty text or blob stays a value
// of length 0. Key 8 is -(2^53 + 1), which a double can't hold, so a detour through floating point
// would change it.
TEST_F(SQLiteDatabaseTest, BindsEachKindAndAbsentPayloadsAsNull) {
  db->execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v);");
  Statement insert = db->prepare("INSERT INTO t (k, v) VALUES (?, ?)");
  const std::vector<std::uint8_t> empty, bytes{0, 1, 0xFF};
  const std::vector<std::pair<int, Value>> rows{
      {1, Value::integer(std::nullopt)},      {2, Value::text(std::nullopt)},
      {3, Value::blob(empty)},                {4, Value::blob(std::nullopt)},
      {5, Value::real(std::nullopt)},         {6, Value::text(std::string("a\0b", 3))},
      {7, Value::text("")},                   {8, Value::integer(-9007199254740993)},
      {9, Value::real(0.1)},                  {10, Value::blob(bytes)},
  };
  for (const auto& [key, value] : rows) {
    insert.bind({Value::integer(key), value});  // bind resets, so one statement serves every row
    EXPECT_FALSE(insert.step());
  }
  Statement select = db->prepare("SELECT typeof(v), length(v), v FROM t ORDER BY k");
  // The -1 stands for the NULL that length() gives for NULL. SQLite counts text only up to the
  // first NUL character, so "a\0b" has length 1; the big integer has 17 characters, its sign and
  // 16 digits; 0.1 counts as the three characters "0.1".
  const std::vector<std::pair<std::string, std::int64_t>> expected{
      {"null", -1}, {"null", -1}, {"blob", 0}, {"null", -1}, {"null", -1},
      {"text", 1},  {"text", 0},  {"integer", 17}, {"real", 3}, {"blob", 3}};
  for (const auto& [type, length] : expected) {
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text(0), type);
    EXPECT_EQ(select.optionalInteger(1).value_or(-1), length) << type;
  }
  EXPECT_FALSE(select.step());

  // Reading back: NULL is absent, a zero-length blob is an empty buffer, a text ends at its NUL.
  Statement read = db->prepare("SELECT v FROM t WHERE k = ?");
  // Puts the shared statement on the row with this key. The reads that follow depend on it, since
  // they always look at the current row.
  auto column = [&](int key) {
    read.bind({Value::integer(key)});
    EXPECT_TRUE(read.step());
    return key;
  };
  column(3);
  // The empty buffer and the absent value are both checked because a zero-length blob is easily
  // mistaken for NULL: the length alone can't tell them apart.
  EXPECT_EQ(read.blob(0), std::optional<std::vector<std::uint8_t>>(empty));
  column(4);
  EXPECT_EQ(read.blob(0), std::nullopt);
  EXPECT_TRUE(read.isNull(0));
  column(6);
  EXPECT_EQ(read.text(0), "a");
  column(8);
  EXPECT_EQ(read.optionalInteger(0), -9007199254740993);
  column(9);
  EXPECT_EQ(read.optionalReal(0), 0.1);
  column(10);
  EXPECT_EQ(read.blob(0), bytes);
  column(1);
  EXPECT_EQ(read.optionalInteger(0), std::nullopt);
  EXPECT_EQ(read.text(0), std::nullopt);
}

// The table is changed by the successful steps only, so the final count shows that no failed call
// left a row behind.
TEST_F(SQLiteDatabaseTest, FailuresCarryCodeAndMessageAndLeaveObjectsUsable) {
  db->execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL UNIQUE); INSERT INTO t (v) VALUES ('a');");
  Statement insert = db->prepare("INSERT INTO t (v) VALUES (?)");
  insert.bind({Value::text("a")});
  try {
    insert.step();
    FAIL() << "a constraint violation must throw";
  } catch (const Failure& failure) {
    // The low byte is SQLite's primary code, here 19 for a constraint. Masking makes the check
    // hold for an extended code as well, such as 2067 = 19 + 8 * 256 for a unique constraint.
    EXPECT_EQ(failure.code() & 0xFF, 19);
    EXPECT_EQ(failure.message(), "UNIQUE constraint failed: t.v");
    EXPECT_FALSE(failure.isDamaged());
  }
  insert.bind({Value::text("b")});  // binding resets the failed statement
  EXPECT_FALSE(insert.step());

  // Binding past the last parameter fails with SQLITE_RANGE; the values before it are bound.
  try {
    insert.bind({Value::text("c"), Value::integer(1)});
    FAIL() << "binding a missing parameter must throw";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), 25);
    EXPECT_EQ(failure.message(), "column index out of range");
  }
  EXPECT_FALSE(insert.step());
  // Reading the file through a separate helper shows that the rows reached the database and are
  // not just visible to db.
  EXPECT_EQ(testing::RawDatabase(folder.file("test.sqlite")).value("SELECT group_concat(v) FROM t"), "a,b,c");

  try {
    db->prepare("SELEC 1");
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), 1);
    EXPECT_EQ(failure.description(), "SQLite error 1: " + failure.message());
    // what() must carry the same text as description(), so a handler that knows only
    // std::exception still sees the code.
    EXPECT_STREQ(failure.what(), failure.description().c_str());
    EXPECT_NE(failure.message().find("syntax error"), std::string::npos);
  }
  // The table already exists, so a failure inside execute must throw too.
  EXPECT_THROW(db->execute("CREATE TABLE t (x);"), Failure);
  db->execute("INSERT INTO t (v) VALUES ('d'); INSERT INTO t (v) VALUES ('e')");  // several statements
  Statement count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  // The five rows are a, b, c, d and e.
  EXPECT_EQ(count.integer(0), 5);
}

// Extended codes keep the primary code in their low byte: 267 is 11 + 256 and belongs to the
// corrupt family, and 26 | 256 belongs to that of 26. The value -1 is not an SQLite code and must
// not count as damage.
TEST(SQLiteDatabaseFailure, DamagedFamiliesAndDescription) {
  const std::vector<std::pair<int, bool>> cases{{11, true}, {267, true}, {26, true}, {26 | 256, true},
                                                {-1, false}, {19, false}, {0, false}, {5, false}};
  for (const auto& [code, damaged] : cases) EXPECT_EQ(Failure(code, "m").isDamaged(), damaged) << code;
  EXPECT_EQ(Failure(1, "no such table: x").description(), "SQLite error 1: no such table: x");
  EXPECT_EQ(Failure(-1, "newer schema").description(), "SQLite error -1: newer schema");
}

TEST(SQLiteDatabaseOpen, MissingFolderFailsWithSQLitesCodeAndMessage) {
  testing::LibraryFolder folder;
  try {
    SQLiteDatabase::open(folder.url("missing/test.sqlite"));
    FAIL() << "opening in a missing folder must throw";
  } catch (const Failure& failure) {
    // Code 14 is SQLITE_CANTOPEN. Opening creates a missing file but not a missing folder, which
    // the check after the block confirms.
    EXPECT_EQ(failure.code(), 14);
    EXPECT_EQ(failure.message(), "unable to open database file");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("missing")));
}

TEST(SQLiteDatabaseOpen, StatementKeepsItsConnectionAlive) {
  testing::LibraryFolder folder;
  auto db = SQLiteDatabase::open(folder.url("test.sqlite"));
  Statement statement = db->prepare("SELECT 40 + 2");
  // The weak pointer watches the connection without owning it. After the reset the statement holds
  // the last reference, and replacing it with an empty statement lets the connection go.
  std::weak_ptr<SQLiteDatabase> weak = db;
  db.reset();
  EXPECT_FALSE(weak.expired());
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.integer(0), 42);
  statement = Statement(nullptr, nullptr);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace ondrel
