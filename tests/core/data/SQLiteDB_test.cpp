/*
 * Tests the SQLite wrapper and its locking subclass. It covers the result-code text table and
 * exception messages that join that text to the engine's message, and the rule that only one
 * statement is open at a time. It also checks typed column reads by number and by case-insensitive
 * result name, the storage forms each bind writes, user version, transactions, table cells, custom
 * collations and case functions, and failing construction and close. The locking variant must
 * refuse every operation unless the calling thread holds its counted lock. Both test classes
 * create the same table T with a text primary key and an untyped column.
 */
#include "core/data/SQLiteDB.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// With failSchema set, InitSchema creates T twice, so the second CREATE fails and the constructor
// throws.
class TTestDB : public TSQLiteDB
{
public:
  explicit TTestDB(const std::string& file = ":memory:", bool failSchema = false) : TSQLiteDB(file), FFail(failSchema)
  {
    // Called here, once the base constructor has opened the file, so the overriding InitSchema
    // runs.
    InitSchema();
  }

protected:
  void InitSchema() override
  {
    Execute("CREATE TABLE T (K TEXT PRIMARY KEY, V)");
    if (FFail)
      Execute("CREATE TABLE T (X)");
  }

private:
  bool FFail;
};

class TTestDBEx : public TSQLiteDBEx
{
public:
  TTestDBEx() : TSQLiteDBEx(":memory:") { InitSchema(); }

protected:
  void InitSchema() override
  {
    // The locking variant refuses Execute without the lock, so schema creation takes it too; the
    // lock ends with the scope, leaving LockCount at 0.
    TSQLiteLock lock(*this);
    Execute("CREATE TABLE T (K TEXT PRIMARY KEY, V)");
  }
};

// Returns the ESQLiteException message, or "(no exception)" so a missing throw shows as a
// mismatched string; other exception types pass through.
std::string MessageOf(const std::function<void()>& f)
{
  try {
    f();
  } catch (const ESQLiteException& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace

TEST(SQLiteDB, ErrorTextTable)
{
  EXPECT_EQ(TSQLiteDB::ErrorText(0), "Successful result");
  EXPECT_EQ(TSQLiteDB::ErrorText(19), "Abort due to constraint violation");
  EXPECT_EQ(TSQLiteDB::ErrorText(23), "Authorization denied");
  EXPECT_EQ(TSQLiteDB::ErrorText(100), "sqlite_step() has another row ready");
  EXPECT_EQ(TSQLiteDB::ErrorText(101), "sqlite_step() has finished executing");
  // Codes absent from the table, such as 24, 102 or a negative one, read "Unknown DB error (n)".
  EXPECT_EQ(TSQLiteDB::ErrorText(24), "Unknown DB error (24)");
  EXPECT_EQ(TSQLiteDB::ErrorText(102), "Unknown DB error (102)");
  EXPECT_EQ(TSQLiteDB::ErrorText(-3), "Unknown DB error (-3)");
}

TEST(SQLiteDB, EngineFailuresCarryCodeTextAndEngineMessage)
{
  TTestDB db;
  db.Execute("INSERT INTO T VALUES ('a', 1)");
  EXPECT_EQ(MessageOf([&] { db.Execute("INSERT INTO T VALUES ('a', 2)"); }),
            "Abort due to constraint violation: UNIQUE constraint failed: T.K");
  // Prepare failures are formatted the same way: the code's text, then the engine's message.
  EXPECT_EQ(MessageOf([&] { db.Execute("SELEC 1"); }), "SQL error or missing database: near \"SELEC\": syntax error");

  // A parameter name the statement lacks.
  db.Prepare("INSERT INTO T VALUES (:K, :V)");
  // Parameter names are passed without the leading colon. An unknown name gives code 25, which the
  // text table lacks, so the unknown-code form is followed by the engine's message.
  EXPECT_EQ(MessageOf([&] { db.BindTextByName("NOPE", "x"); }), "Unknown DB error (25): column index out of range");
  db.CloseQuery();

  // The failing step raises in ExecPrepared; CloseQuery reports it again and still releases the statement.
  db.Prepare("INSERT INTO T VALUES (:K, :V)");
  db.BindTextByName("K", "a");
  // Key 'a' is already stored, so the insert breaks the primary key when stepped.
  EXPECT_THROW(db.ExecPrepared(), ESQLiteException);
  EXPECT_THROW(db.CloseQuery(), ESQLiteException);
  EXPECT_FALSE(db.HasStatement());
  db.Prepare("SELECT 1");  // a new statement can be prepared
  // A second Prepare while a statement is open is refused and leaves the first one open, so the
  // CloseQuery after it is still needed.
  EXPECT_EQ(MessageOf([&] { db.Prepare("SELECT 2"); }), "Library used incorrectly: a statement is already open");
  db.CloseQuery();

  // A step that fails ends the rows quietly; closing the query reports the failure.
  db.Prepare("SELECT abs(-9223372036854775807 - 1)");
  EXPECT_FALSE(db.Next());
  EXPECT_EQ(MessageOf([&] { db.CloseQuery(); }), "SQL error or missing database: integer overflow");
  EXPECT_FALSE(db.HasStatement());
}

TEST(SQLiteDB, ColumnReadsByNumberAndName)
{
  TTestDB db;
  db.Execute(
      "INSERT INTO T VALUES ('null', NULL), ('one', '1'), ('yes', 'yes'), ('dt', '2024-03-05 07:04:09'),"
      "('d', '2024-03-05'), ('zero', 0), ('bad', '2024-02-30 00:00:00')");
  // Expected reads per stored value. Integer reads take leading digits, so dates read 2024 and
  // 'yes' reads 0, and in every case the boolean matches a nonzero integer. An impossible date
  // such as February 30 reads as 0, and NULL reads as empty, 0 and false.
  struct Case
  {
    const char* key;
    std::string text;
    int32_t integer;
    bool boolean;
    bool isNull;
    TDateTime dt;
  } cases[] = {
      {"null", "", 0, false, true, 0},
      {"one", "1", 1, true, false, 0},
      {"yes", "yes", 0, false, false, 0},
      {"dt", "2024-03-05 07:04:09", 2024, true, false, EncodeDateTime(2024, 3, 5, 7, 4, 9)},
      {"d", "2024-03-05", 2024, true, false, EncodeDate(2024, 3, 5)},
      {"zero", "0", 0, false, false, 0},
      {"bad", "2024-02-30 00:00:00", 2024, true, false, 0},
  };
  for (const Case& c : cases) {
    db.Prepare("SELECT K, V AS Value FROM T WHERE K = :K");
    // Each iteration prepares a new statement, and only one may be open, so the query is closed
    // with q.Close() before the loop goes round.
    TQueryScope q(db);
    db.BindTextByName("K", c.key);
    ASSERT_TRUE(db.Next()) << c.key;
    EXPECT_EQ(db.ColumnAsString(1), c.text) << c.key;
    EXPECT_EQ(db.ColumnAsInteger(1), c.integer) << c.key;
    EXPECT_EQ(db.ColumnAsBoolean(1), c.boolean) << c.key;
    EXPECT_EQ(db.ColumnIsNull(1), c.isNull) << c.key;
    EXPECT_DOUBLE_EQ(db.ColumnAsDateTime(1), c.dt) << c.key;
    // The date read drops the time of day: 2024-03-05 07:04:09 gives 2024-03-05.
    EXPECT_DOUBLE_EQ(db.ColumnAsDate(1), DateOf(c.dt)) << c.key;
    // The same through the name, in any letter case.
    EXPECT_EQ(db.FieldAsString("VALUE"), c.text);
    EXPECT_EQ(db.FieldAsInteger("value"), c.integer);
    EXPECT_EQ(db.FieldAsBoolean("Value"), c.boolean);
    EXPECT_DOUBLE_EQ(db.FieldAsDateTime("vAlUe"), c.dt);
    // A name the query does not return reads as NULL, without an exception.
    EXPECT_EQ(db.FieldAsString("V"), "");
    EXPECT_EQ(db.FieldAsInteger("missing"), 0);
    EXPECT_FALSE(db.FieldAsBoolean("missing"));
    EXPECT_EQ(db.FieldAsDateTime("missing"), 0);
    // K is the primary key, so exactly one row matches.
    EXPECT_FALSE(db.Next());
    q.Close();
  }
}

TEST(SQLiteDB, BindsStoreTheSystemForms)
{
  TTestDB db;
  // Each put inserts one row: K is bound, then V as the case chooses; a parameter left unbound
  // stores NULL, as "unbound" shows.
  auto put = [&](const char* key, const std::function<void()>& bind) {
    db.Prepare("INSERT INTO T VALUES (:K, :V)");
    TQueryScope q(db);
    db.BindTextByName("K", key);
    bind();
    db.ExecPrepared();
    q.Close();
  };
  put("empty", [&] { db.BindTextByName("V", ""); });
  put("true", [&] { db.BindBooleanByName("V", true); });
  put("false", [&] { db.BindBooleanByName("V", false); });
  put("int", [&] { db.BindIntegerByName("V", -7); });
  put("date", [&] { db.BindDateByName("V", EncodeDateTime(2024, 3, 5, 7, 4, 9)); });
  put("datetime", [&] { db.BindDateTimeByName("V", EncodeDateTime(2024, 3, 5, 7, 4, 9)); });
  put("zero", [&] { db.BindDateTimeByName("V", 0); });
  put("zerodate", [&] { db.BindDateByName("V", 0); });
  put("null", [&] { db.BindNullByName("V"); });
  put("unbound", [] {});

  // Three columns fill header cells 0 to 2, so the K of the first row is cell 3 and of the second
  // is cell 6, with "null" sorting before "unbound"; cell 9 lies past the two rows.
  db.GetTable("SELECT K, typeof(V), V FROM T WHERE V IS NULL ORDER BY K");
  EXPECT_EQ(db.GetTableCell(3), "null");
  EXPECT_EQ(db.GetTableCell(6), "unbound");
  EXPECT_EQ(db.GetTableCell(9), "");  // past the end

  db.GetTable(
      "SELECT typeof(V) || ':' || V FROM T WHERE K IN ('empty','true','false','int','date','datetime',"
      "'zero','zerodate') ORDER BY rowid");
  // Booleans store integers 1 and 0, a date binds as text without its time, and a date-time binds
  // as "YYYY-MM-DD HH:MM:SS". A zero date-time binds as 1899-12-30, the day that value 0 encodes
  // here.
  const char* want[] = {"text:",
                        "integer:1",
                        "integer:0",
                        "integer:-7",
                        "text:2024-03-05",
                        "text:2024-03-05 07:04:09",
                        "text:1899-12-30 00:00:00",
                        "text:1899-12-30"};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(db.GetTableCell(i + 1), want[i]);
  // Counts rows changed by the last insert, the "unbound" row; the SELECTs since do not change it.
  EXPECT_EQ(db.RowsAffected(), 1);
}

TEST(SQLiteDB, UserVersionTransactionsAndTableCells)
{
  TTestDB db;
  // A new database starts at user version 0.
  EXPECT_EQ(db.GetUserVersion(), 0);
  db.SetUserVersion(3);
  EXPECT_EQ(db.GetUserVersion(), 3);

  db.BeginTransaction();
  db.Execute("INSERT INTO T VALUES ('x', NULL)");
  // The rollback discards 'x', and the TTransaction left without Commit discards 'y' at scope end,
  // so only 'z' remains, in cells 2 and 3 after the two header cells.
  db.Rollback();
  {
    TTransaction t(db);
    db.Execute("INSERT INTO T VALUES ('y', 1)");
  }  // left without Commit: rolled back
  {
    TTransaction t(db);
    db.Execute("INSERT INTO T VALUES ('z', 2)");
    t.Commit();
  }
  db.GetTable("SELECT K, V FROM T");
  EXPECT_EQ(db.GetTableCell(0), "K");
  EXPECT_EQ(db.GetTableCell(2), "z");
  EXPECT_EQ(db.GetTableCell(3), "2");
  EXPECT_EQ(db.GetTableCell(4), "");
  // A negative index reads as empty, like one past the end.
  EXPECT_EQ(db.GetTableCell(-1), "");
}

TEST(SQLiteDB, CollationsAndCaseFunctions)
{
  TTestDB db;
  db.GetTable(
      "SELECT uupper(NULL), typeof(uupper(NULL)), uupper('abc\xC3\xA9'), ulower('ABC\xC3\x89'),"
      " 'a' = 'A' COLLATE USERNOCASE, 'a' = 'A' COLLATE USER");
  // Six columns fill header cells 0 to 5, so the row starts at cell 6; uupper of NULL comes back
  // as empty text, not NULL.
  EXPECT_EQ(db.GetTableCell(6), "");
  EXPECT_EQ(db.GetTableCell(7), "text");
  // The case functions change the non-ASCII letter as well as a to z, and USERNOCASE compares
  // without regard to case while USER does not.
  EXPECT_EQ(db.GetTableCell(8), "ABC\xC3\x89");
  EXPECT_EQ(db.GetTableCell(9), "abc\xC3\xA9");
  EXPECT_EQ(db.GetTableCell(10), "1");
  EXPECT_EQ(db.GetTableCell(11), "0");
}

TEST(SQLiteDB, FailingConstructionAndCloseWithOpenStatement)
{
  EXPECT_THROW(TTestDB(":memory:", true), ESQLiteException);
  // A file in a directory that does not exist fails in the constructor with the open failure's
  // text and the engine's message.
  EXPECT_EQ(MessageOf([] { TTestDB("/nonexistent-dir/x/y.db"); }),
            "Unable to open the database file: unable to open database file");

  // Closing with an open statement fails and keeps the connection; the destructor copes all the same.
  auto db = std::make_unique<TTestDB>();
  db->Prepare("SELECT * FROM T");
  // Close fails while a statement is open and keeps the connection usable, as GetUserVersion
  // shows; the reset then destroys it, statement still open, without throwing.
  EXPECT_THROW(db->Close(), ESQLiteException);
  EXPECT_NO_THROW(db->GetUserVersion());
  db.reset();
}

TEST(SQLiteDBEx, EveryOperationRequiresTheLock)
{
  TTestDBEx db;
  EXPECT_EQ(db.LockCount(), 0);
  // Without the lock, each call is refused before it reaches the engine, and an Unlock at count 0
  // reports the imbalance.
  EXPECT_EQ(MessageOf([&] { db.Execute("DROP TABLE T"); }), "Database access requires locking");
  EXPECT_EQ(MessageOf([&] { db.Prepare("SELECT * FROM T"); }), "Database access requires locking");
  EXPECT_EQ(MessageOf([&] { db.GetUserVersion(); }), "Database access requires locking");
  EXPECT_EQ(MessageOf([&] { db.Unlock(); }), "Database locking is not balanced");

  db.Lock();
  EXPECT_EQ(db.LockCount(), 1);
  // The lock counts nested acquisitions: two Locks need two Unlocks to reach 0.
  db.Lock();
  EXPECT_EQ(db.LockCount(), 2);
  db.GetTable("SELECT COUNT(*) FROM T");  // the table is still there: the DROP never reached the engine
  EXPECT_EQ(db.GetTableCell(1), "0");
  db.Unlock();
  EXPECT_EQ(db.LockCount(), 1);
  db.Unlock();
  EXPECT_EQ(db.LockCount(), 0);
}

TEST(SQLiteDBEx, LockIsExclusiveBetweenThreads)
{
  TTestDBEx db;
  std::atomic<int> inside{0}, worst{0};
  // Each of three threads writes its own key 200 times under the lock. inside counts the threads
  // between lock and release, so worst stays 1 only if the lock keeps other threads out.
  auto work = [&](int id) {
    for (int i = 0; i < 200; ++i) {
      TSQLiteLock lock(db);
      int n = ++inside;
      worst = std::max(worst.load(), n);
      db.Prepare("INSERT OR REPLACE INTO T VALUES (:K, :V)");
      TQueryScope q(db);
      db.BindTextByName("K", std::to_string(id));
      db.BindIntegerByName("V", i);
      db.ExecPrepared();
      q.Close();
      --inside;
    }
  };
  std::thread a(work, 1), b(work, 2), c(work, 3);
  // A thread that does not hold the lock may not use the connection while another does.
  std::thread d([&] {
    for (int i = 0; i < 50; ++i)
      EXPECT_THROW(db.Execute("SELECT 1"), ESQLiteException);
  });
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_EQ(worst.load(), 1);
  TSQLiteLock lock(db);
  db.GetTable("SELECT SUM(V) FROM T");
  // The last write for each key stores i = 199, so three keys sum to 3 × 199 = 597.
  EXPECT_EQ(db.GetTableCell(1), "597");
}
