/*
 * Tests TDatabase against real SQLite files in a private temporary folder. It covers the schema of
 * a fresh file, upgrades from older user_version values, and falling back to an in-memory database
 * when the file can't be used. It also covers the file's location and permissions, how settings
 * are stored and read, device and activity rows, purging by retention, and surviving a kill while
 * writing. The fixture's Query and Exec reach the files through sqlite3 directly, so the checks
 * don't rely on the code under test.
 */
#include "core/data/Database.h"
#include "core/data/DeviceList.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own mkdtemp folder, removed with everything in it afterwards.
class DatabaseTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/skw-db-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string File(const std::string& name = "test.DB") const { return Dir + "/" + name; }

  // Raw access through the engine, bypassing the code under test.
  static std::vector<std::string> Query(const std::string& file, const std::string& sql)
  {
    sqlite3* db = nullptr;
    // Opened read-write without the create flag, so a missing file makes the prepare below fail
    // instead of creating an empty database.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // Each row becomes its column texts joined by '|', with NULL shown as <null>. A statement that
    // fails to prepare yields one "error: ..." row rather than failing the test.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        out.push_back(row);
      }
    } else {
      out.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    // Finalizing a null statement, left by a failed prepare, does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // Uses the create-capable open, so it can build an old-format file from nothing; an SQL error
  // fails the test with the engine's message.
  static void Exec(const std::string& file, const std::string& sql)
  {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  // The low 48 bits go into the six octets most significant first: Mac(0x001A2B3C4D5E) is
  // 00:1A:2B:3C:4D:5E, and Mac(1) is 00:00:00:00:00:01.
  static THWAddr Mac(uint64_t n)
  {
    THWAddr m;
    for (int i = 5; i >= 0; --i, n >>= 8)
      m.Octets[i] = static_cast<uint8_t>(n);
    return m;
  }

  std::string Dir;
};

// The version-0 schema, without ACTIVITY.IPADDR, DEVICE.EMAILED and DEVICE.FIRST_SEEN. The upgrade
// tests build old files from it.
const char* const SchemaV0 =
    "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
    "CREATE TABLE DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, INFO TEXT NOT NULL, "
    "LAST_SEEN DATETIME NOT NULL);"
    "CREATE TABLE PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL);"
    "CREATE TABLE ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT NULL CHECK (HOUR "
    "BETWEEN 0 AND 23), PRIMARY KEY(HWADDR, DAY, HOUR), FOREIGN KEY(HWADDR) REFERENCES DEVICE(HWADDR) ON UPDATE "
    "CASCADE ON DELETE CASCADE);";

}  // namespace

TEST_F(DatabaseTest, FreshFileHasTheSchemaWordForWord)
{
  {
    // The scope closes the database before the file is read behind its back.
    auto db = OpenDatabase(File());
    ASSERT_EQ(db->FileName(), File());
    EXPECT_EQ(db->GetUserVersion(), 3);
  }
  // Compared as the stored CREATE text, so column order, types, defaults and constraints must
  // match exactly.
  EXPECT_EQ(Query(File(), "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"),
            (std::vector<std::string>{
                "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE)",
                "CREATE TABLE DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, INFO TEXT NOT "
                "NULL, LAST_SEEN DATETIME NOT NULL, EMAILED BOOLEAN NOT NULL DEFAULT 0, FIRST_SEEN DATETIME NOT NULL "
                "DEFAULT 0)",
                "CREATE TABLE PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL)",
                "CREATE TABLE ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT NULL CHECK "
                "(HOUR BETWEEN 0 AND 23), IPADDR TEXT, PRIMARY KEY(HWADDR, DAY, HOUR), FOREIGN KEY(HWADDR) "
                "REFERENCES DEVICE(HWADDR) ON UPDATE CASCADE ON DELETE CASCADE)",
            }));
  EXPECT_EQ(Query(File(), "SELECT group_concat(name, ',') FROM pragma_table_info('DEVICE')"),
            std::vector<std::string>{"HWADDR,KNOWN,INFO,LAST_SEEN,EMAILED,FIRST_SEEN"});
  // A second open runs no step again (a repeated ALTER would fail and fall back to memory).
  {
    auto db = OpenDatabase(File());
    // The value written here and read back after a third open shows the file was used each time,
    // not memory.
    db->WriteConfig("Probe", "kept");
  }
  EXPECT_EQ(OpenDatabase(File())->ReadConfig("Probe", ""), "kept");
}

TEST_F(DatabaseTest, UpgradesFromEveryOlderVersion)
{
  // These scripts bring a version-0 file to versions 1 and 2 the way the earlier upgrade steps
  // did.
  const std::string v1 = "ALTER TABLE ACTIVITY ADD COLUMN IPADDR TEXT; PRAGMA user_version = 1;";
  const std::string v2 = v1 +
                         "ALTER TABLE DEVICE ADD COLUMN EMAILED BOOLEAN NOT NULL DEFAULT 0;"
                         "PRAGMA user_version = 2;";
  for (const std::string& older : {std::string(), v1, v2}) {
    // The name differs per case by script length: v0.DB, then names from v1's and v2's lengths.
    const std::string file = File("v" + std::to_string(older.size()) + ".DB");
    // The same rows go into every file. Device 01 has activity on the 5th at hours 7 and 23 and on
    // the 6th at hour 1; device 02 has none.
    Exec(file, SchemaV0 + older +
                   "INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES "
                   "('00:00:00:00:00:01', 1, 'seen', '2024-03-09 10:00:00'),"
                   "('00:00:00:00:00:02', 0, 'never active', '2024-04-01 08:30:00');"
                   "INSERT INTO ACTIVITY (HWADDR, DAY, HOUR) VALUES ('00:00:00:00:00:01', '2024-03-06', 1),"
                   "('00:00:00:00:00:01', '2024-03-05', 23), ('00:00:00:00:00:01', '2024-03-05', 7);");
    auto db = OpenDatabase(file);
    EXPECT_EQ(db->FileName(), file);
    EXPECT_EQ(db->GetUserVersion(), 3);
    db.reset();
    // FIRST_SEEN is back-filled from the earliest activity: day 2024-03-05, hour 7 gives 07:00:00,
    // not hour 23 of that day nor the 6th. Device 02, without activity, takes its LAST_SEEN.
    EXPECT_EQ(Query(file, "SELECT HWADDR, EMAILED, FIRST_SEEN FROM DEVICE ORDER BY HWADDR"),
              (std::vector<std::string>{"00:00:00:00:00:01|0|2024-03-05 07:00:00",
                                        "00:00:00:00:00:02|0|2024-04-01 08:30:00"}))
        << "from " << older;
    EXPECT_EQ(Query(file, "SELECT COUNT(*) FROM pragma_table_info('ACTIVITY') WHERE name = 'IPADDR'"),
              std::vector<std::string>{"1"});
  }
}

TEST_F(DatabaseTest, AFailedUpgradeStepLeavesTheFileAtItsOldVersion)
{
  // A trigger makes the back-fill of the last step fail after its ALTER has run.
  Exec(File(), SchemaV0 + std::string("ALTER TABLE ACTIVITY ADD COLUMN IPADDR TEXT;"
                                      "ALTER TABLE DEVICE ADD COLUMN EMAILED BOOLEAN NOT NULL DEFAULT 0;"
                                      "PRAGMA user_version = 2;"
                                      "INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES "
                                      "('00:00:00:00:00:01', 1, '', '2024-03-09 10:00:00');"
                                      "CREATE TRIGGER STOP BEFORE UPDATE ON DEVICE BEGIN SELECT RAISE(ABORT, 'stop');"
                                      " END;"));
  // The failed step makes the open fall back to memory instead of using a half-upgraded file.
  EXPECT_EQ(OpenDatabase(File())->FileName(), ":memory:");
  EXPECT_EQ(Query(File(), "PRAGMA user_version"), std::vector<std::string>{"2"});
  // Version 2 and five DEVICE columns mean the step's ALTER was rolled back together with its
  // failed back-fill.
  EXPECT_EQ(Query(File(), "SELECT COUNT(*) FROM pragma_table_info('DEVICE')"), std::vector<std::string>{"5"});
  // Once the obstacle is gone the step runs in full: the file did not become unusable.
  Exec(File(), "DROP TRIGGER STOP");
  EXPECT_EQ(OpenDatabase(File())->FileName(), File());
  // With no activity rows, the back-fill takes LAST_SEEN.
  EXPECT_EQ(Query(File(), "SELECT FIRST_SEEN FROM DEVICE"), std::vector<std::string>{"2024-03-09 10:00:00"});
}

// Another process reading the file (the sqlite3 shell, a backup) while the schema is made or upgraded at
// start-up is waited for: once its lock goes, the file is used. Before, the first write failed at once and
// the program ran on an empty in-memory database, without the user's adapter, settings or devices.
TEST_F(DatabaseTest, AReaderHoldingTheFileAtStartUpIsWaitedFor)
{
  // A file with only CONFIG leaves the whole schema to be created while the reader holds the file.
  Exec(File(),
       "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
       "INSERT INTO CONFIG VALUES ('GenIfName', 'Ethernet (eth0)');");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(File().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // An open transaction that has read holds a shared lock, which blocks the schema writes until
  // COMMIT.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM CONFIG;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([reader] {
    // How long the reader holds the file: a fraction of the start-up's five-second busy wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  });
  // Blocks in the busy wait until the other thread's COMMIT releases the lock.
  auto db = OpenDatabase(File());
  release.join();
  // Closed only after the join, since the thread still uses this connection.
  sqlite3_close(reader);
  EXPECT_EQ(db->FileName(), File());
  EXPECT_EQ(db->GetUserVersion(), TDatabase::SchemaVersion);
  EXPECT_EQ(db->ReadConfig("GenIfName", ""), "Ethernet (eth0)");
}

TEST_F(DatabaseTest, AFileThatIsNoDatabaseFallsBackToMemoryUntouched)
{
  const std::string junk = "This is a text file, not a database.\n" + std::string(5000, 'x');
  std::ofstream(File(), std::ios::binary) << junk;
  struct stat before
  {};
  stat(File().c_str(), &before);
  {
    auto db = OpenDatabase(File());
    EXPECT_EQ(db->FileName(), ":memory:");
    // In memory the setting is missing, so the default comes back, and the write below never
    // reaches the file.
    EXPECT_EQ(db->ReadConfig("GenRescanFreq", 30), 30);
    db->WriteConfig("GenRescanFreq", 5);  // goes to memory only
  }
  std::ifstream in(File(), std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are unchanged and no rollback journal is left, so nothing was written to the file.
  EXPECT_EQ(after, junk);
  EXPECT_FALSE(fs::exists(File() + "-journal"));
}

TEST_F(DatabaseTest, NewFilesAndFoldersArePrivate)
{
  // HOME points at the temporary folder and XDG_CONFIG_HOME is empty, which the expected path
  // shows is treated like unset.
  setenv("HOME", Dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", "", 1);
  // Finding the name creates the missing folders, each with mode 0700 as checked below.
  const std::string file = DatabaseFileName();
  EXPECT_EQ(file, Dir + "/.config/Brannoquist/Skeldwatch/Skeldwatch.DB");
  for (const std::string& d :
       {Dir + "/.config", Dir + "/.config/Brannoquist", Dir + "/.config/Brannoquist/Skeldwatch"}) {
    struct stat st
    {};
    ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  auto db = OpenDatabase(file);
  EXPECT_EQ(db->FileName(), file);
  struct stat st
  {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The database file itself is created readable and writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DatabaseTest, LocationPrefersAFileInTheConfigurationHome)
{
  struct Case
  {
    const char* xdg;  // relative to Dir, or null for unset
    bool fileThere;
    std::string want;
  } cases[] = {
      {"xdg", true, "/xdg/Skeldwatch.DB"},
      {"xdg/", true, "/xdg/Skeldwatch.DB"},
      {"xdg", false, "/.config/Brannoquist/Skeldwatch/Skeldwatch.DB"},
      {nullptr, false, "/.config/Brannoquist/Skeldwatch/Skeldwatch.DB"},
  };
  // Each case starts from an empty folder holding only xdg. A database file directly in the
  // configuration home wins, and a trailing slash adds no double slash. Otherwise the default
  // folders under HOME/.config are used, even when XDG_CONFIG_HOME is set but holds no file.
  for (const Case& c : cases) {
    fs::remove_all(Dir);
    fs::create_directories(Dir + "/xdg");
    setenv("HOME", Dir.c_str(), 1);
    if (c.xdg)
      setenv("XDG_CONFIG_HOME", (Dir + "/" + c.xdg).c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    if (c.fileThere)
      std::ofstream(Dir + "/xdg/Skeldwatch.DB").close();
    EXPECT_EQ(DatabaseFileName(), Dir + c.want);
    // The default folders are made only when that location is chosen.
    EXPECT_EQ(fs::exists(Dir + "/.config/Brannoquist"), !c.fileThere);
  }
  // Without XDG_CONFIG_HOME the configuration home is ".config" in HOME.
  unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(Dir + "/.config");
  std::ofstream(Dir + "/.config/Skeldwatch.DB").close();
  EXPECT_EQ(DatabaseFileName(), Dir + "/.config/Skeldwatch.DB");

  // The process-wide instance uses that location.
  SetDatabase(nullptr);
  // After SetDatabase(nullptr), GetDatabase opens one instance at that location and returns the
  // same pointer each time until DatabaseFinalize.
  EXPECT_EQ(GetDatabase()->FileName(), Dir + "/.config/Skeldwatch.DB");
  EXPECT_EQ(GetDatabase(), GetDatabase());
  DatabaseFinalize();
}

TEST_F(DatabaseTest, SettingsKeepTheirStorageForms)
{
  auto db = OpenDatabase(File());
  db->WriteConfig("Bool", true);
  db->WriteConfig("False", false);
  db->WriteConfig("Int", 42);
  db->WriteConfig("Big", int64_t(5000000000));
  db->WriteConfig("Text", std::string("hello"));
  db->WriteConfig("Empty", "");
  db->WriteConfig("When", EncodeDateTime(2024, 3, 5, 7, 4, 9));
  db->WriteConfig("Zero", TDateTime(0));
  db->WriteConfig("Int", 43);  // replaces
  // Booleans are stored as integers, true as -1. Date-times are text in "YYYY-MM-DD HH:MM:SS"
  // form, with TDateTime 0 written as 1899-12-30 00:00:00. typeof shows the storage class of each
  // value.
  EXPECT_EQ(Query(File(), "SELECT NAME, typeof(VALUE), VALUE FROM CONFIG ORDER BY NAME"),
            (std::vector<std::string>{"Big|integer|5000000000", "Bool|integer|-1", "Empty|text|", "False|integer|0",
                                      "Int|integer|43", "Text|text|hello", "When|text|2024-03-05 07:04:09",
                                      "Zero|text|1899-12-30 00:00:00"}));
  EXPECT_TRUE(db->ReadConfig("Bool", false));
  EXPECT_FALSE(db->ReadConfig("False", true));
  EXPECT_EQ(db->ReadConfig("Int", 0), 43);
  EXPECT_EQ(db->ReadConfig("Big", int64_t(0)), 5000000000);
  EXPECT_EQ(db->ReadConfig("Text", ""), "hello");
  EXPECT_EQ(db->ReadConfig("Empty", "default"), "");
  EXPECT_DOUBLE_EQ(db->ReadConfig("When", TDateTime(1)), EncodeDateTime(2024, 3, 5, 7, 4, 9));
  EXPECT_EQ(db->ReadConfig("Zero", TDateTime(1)), 0);
  // A stored integer read as text gives its digits.
  EXPECT_EQ(db->ReadConfig("Int", "x"), "43");  // a number read as text
}

TEST_F(DatabaseTest, SettingsReadOddValuesSafely)
{
  auto db = OpenDatabase(File());
  db->Execute(
      "INSERT INTO CONFIG VALUES ('Null', NULL), ('One', 1), ('TextOne', '1'), ('Yes', 'yes'),"
      "('Real', 3.0), ('Half', 2.5), ('Junk', '12abc'), ('ShortDate', '2024-03-05'), ('NotDate', 'soon'),"
      "('IntDate', 45356)");
  // A row with NULL gives the kind's empty value, not the default.
  EXPECT_EQ(db->ReadConfig("Null", "d"), "");
  EXPECT_EQ(db->ReadConfig("Null", 7), 0);
  EXPECT_FALSE(db->ReadConfig("Null", true));
  EXPECT_EQ(db->ReadConfig("Null", TDateTime(5)), 0);
  // A stored 1 is true as well as -1; text that is no number is the wrong kind and gives the default.
  EXPECT_TRUE(db->ReadConfig("One", false));
  EXPECT_TRUE(db->ReadConfig("TextOne", false));
  EXPECT_TRUE(db->ReadConfig("Yes", true));
  EXPECT_FALSE(db->ReadConfig("Yes", false));
  // A whole real such as 3.0 reads as an integer, but 2.5 and text like "12abc" give the default.
  EXPECT_EQ(db->ReadConfig("Real", 0), 3);
  EXPECT_EQ(db->ReadConfig("Half", 9), 9);
  EXPECT_EQ(db->ReadConfig("Junk", 9), 9);
  EXPECT_EQ(db->ReadConfig("Missing", 9), 9);
  // Date-only text reads as midnight of that day, while text that is no date and a bare integer
  // give the default.
  EXPECT_EQ(db->ReadConfig("ShortDate", TDateTime(1)), EncodeDate(2024, 3, 5));
  EXPECT_EQ(db->ReadConfig("NotDate", TDateTime(1)), 1);
  EXPECT_EQ(db->ReadConfig("IntDate", TDateTime(1)), 1);
  // Reading changed nothing.
  EXPECT_EQ(Query(File(), "SELECT COUNT(*), SUM(VALUE IS NULL) FROM CONFIG"), std::vector<std::string>{"10|1"});
}

TEST_F(DatabaseTest, SaveDeviceKeepsTheFirstSighting)
{
  // Every "now" inside the database code reads this fixed time until the override goes out of
  // scope.
  TClockOverride clock(EncodeDateTime(2024, 3, 5, 7, 4, 9));
  auto db = OpenDatabase(File());
  TDeviceItem item(Mac(0x001A2B3C4D5E));
  item.Info = "printer";
  db->SaveDevice(item);
  item.FirstSeen = EncodeDate(2030, 1, 1);
  item.LastSeen = EncodeDateTime(2024, 3, 6, 8, 0, 0);
  item.Known = true;
  item.Emailed = true;
  item.Info = "office printer";
  // The second save updates known, emailed, info and last seen. FIRST_SEEN keeps the clock time of
  // the first save and ignores item.FirstSeen.
  db->SaveDevice(item);
  EXPECT_EQ(Query(File(), "SELECT * FROM DEVICE"),
            std::vector<std::string>{"00:1A:2B:3C:4D:5E|1|office printer|2024-03-06 08:00:00|1|2024-03-05 07:04:09"});
  db->DeleteDevice(item.MAC);
  EXPECT_EQ(Query(File(), "SELECT COUNT(*) FROM DEVICE"), std::vector<std::string>{"0"});
}

TEST_F(DatabaseTest, ActivityKeepsTheFirstAddressOfAnHour)
{
  TClockOverride clock(EncodeDateTime(2024, 3, 5, 7, 4, 9));
  auto db = OpenDatabase(File());
  TDeviceItem item(Mac(1));
  db->SaveDevice(item);
  db->AddActivity(item.MAC, StrToIPAddr("192.168.1.10"));
  clock.Set(EncodeDateTime(2024, 3, 5, 7, 59, 59));
  // 07:59:59 is still hour 7, so this address is dropped and the first one stays.
  db->AddActivity(item.MAC, StrToIPAddr("192.168.1.11"));
  clock.Set(EncodeDateTime(2024, 3, 5, 8, 0, 0));
  // 08:00:00 starts hour 8 and a new row; an IPv6 address is stored as its text.
  db->AddActivity(item.MAC, StrToIPAddr("fe80::1"));
  EXPECT_EQ(Query(File(), "SELECT * FROM ACTIVITY ORDER BY HOUR"),
            (std::vector<std::string>{"00:00:00:00:00:01|2024-03-05|7|192.168.1.10",
                                      "00:00:00:00:00:01|2024-03-05|8|fe80::1"}));
  // A device without a row is refused by the foreign key.
  try {
    // Mac(2) was never saved as a device, so the activity row breaks the foreign key.
    db->AddActivity(Mac(2), StrToIPAddr("10.0.0.1"));
    ADD_FAILURE() << "no exception";
  } catch (const ESQLiteException& e) {
    EXPECT_STREQ(e.what(), "Abort due to constraint violation: FOREIGN KEY constraint failed");
  }
  // Deleting the device takes its activity with it.
  db->DeleteDevice(item.MAC);
  EXPECT_EQ(Query(File(), "SELECT COUNT(*) FROM ACTIVITY"), std::vector<std::string>{"0"});
}

TEST_F(DatabaseTest, PurgeCutOffDays)
{
  struct Case
  {
    int retention;
    TDateTime today, want;
  } cases[] = {
      {drOneMonth, EncodeDate(2025, 1, 15), EncodeDate(2024, 12, 1)},
      {drOneMonth, EncodeDate(2024, 3, 31), EncodeDate(2024, 2, 1)},
      {drOneMonth, EncodeDateTime(2024, 3, 1, 23, 59, 59), EncodeDate(2024, 2, 1)},
      {drOneYear, EncodeDate(2024, 2, 29), EncodeDate(2023, 1, 1)},
      {drOneYear, EncodeDate(2025, 1, 1), EncodeDate(2024, 1, 1)},
      {drIndefinitely, EncodeDate(2025, 1, 15), 0},
      {7, EncodeDate(2025, 1, 15), 0},
      {-1, EncodeDate(2025, 1, 15), 0},
  };
  // One month keeps data from the first day of the previous month: 2025-01-15 gives 2024-12-01,
  // and 2024-03-31 gives 2024-02-01, with the time of day ignored. One year keeps from January 1
  // of the previous year: 2024-02-29 gives 2023-01-01. Indefinitely and unknown values such as 7
  // or -1 give 0, meaning no cut-off.
  for (const Case& c : cases)
    EXPECT_EQ(TDatabase::PurgeCutOff(c.retention, c.today), c.want) << c.retention << " " << DateToDBText(c.today);
}

TEST_F(DatabaseTest, PurgeDeletesBeforeTheCutOffDayOnly)
{
  TClockOverride clock(EncodeDateTime(2025, 1, 15, 12, 0, 0));
  auto db = OpenDatabase(File());
  db->Execute(
      "INSERT INTO DEVICE VALUES"
      "('00:00:00:00:00:01', 0, '', '2024-11-30 23:59:59', 0, 0),"  // the day before: goes
      "('00:00:00:00:00:02', 0, '', '2024-12-01 00:00:00', 0, 0),"  // the cut-off day: stays
      "('00:00:00:00:00:03', 0, '', '2025-01-15 10:00:00', 0, 0);"
      "INSERT INTO ACTIVITY VALUES ('00:00:00:00:00:02', '2024-11-30', 23, ''),"
      "('00:00:00:00:00:02', '2024-12-01', 0, ''), ('00:00:00:00:00:03', '2024-11-01', 5, ''),"
      "('00:00:00:00:00:01', '2024-12-05', 5, '')");
  // No cut-off deletes nothing and returns 0.
  EXPECT_EQ(db->PurgeOldData(drIndefinitely), 0);
  EXPECT_EQ(Query(File(), "SELECT COUNT(*) FROM ACTIVITY"), std::vector<std::string>{"4"});
  // Two activity rows before the day, one device before it (its own later row goes by the cascade).
  EXPECT_EQ(db->PurgeOldData(drOneMonth), 3);
  EXPECT_EQ(Query(File(), "SELECT HWADDR FROM DEVICE ORDER BY 1"),
            (std::vector<std::string>{"00:00:00:00:00:02", "00:00:00:00:00:03"}));
  EXPECT_EQ(Query(File(), "SELECT HWADDR || ' ' || DAY FROM ACTIVITY"),
            std::vector<std::string>{"00:00:00:00:00:02 2024-12-01"});
  EXPECT_EQ(db->PurgeOldData(drOneMonth), 0);  // nothing left to delete
}

TEST_F(DatabaseTest, ReadHWAddrMergesMalformedTextIntoTheZeroMac)
{
  auto db = OpenDatabase(File());
  // The empty and "zz:zz" addresses are both malformed. Their bad date texts ("garbage", 0,
  // "2024-13-01") read as 0.
  db->Execute(
      "INSERT INTO DEVICE VALUES ('00:1A:2B:3C:4D:5E', 1, 'a', '2024-03-05 07:04:09', 0, 0),"
      "('', 0, 'b', 'garbage', 1, '2024-03-05'), ('zz:zz', 0, 'c', 0, 0, '2024-13-01')");
  TDeviceDict dict;
  dict.LoadFromDatabase(*db);
  // Three rows give two items, because both malformed addresses become the zero address.
  ASSERT_EQ(dict.Count(), 2);
  TDeviceItem* good = dict.Find(Mac(0x001A2B3C4D5E));
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE(good->Known);
  EXPECT_EQ(good->Info, "a");
  EXPECT_DOUBLE_EQ(good->LastSeen, EncodeDateTime(2024, 3, 5, 7, 4, 9));
  EXPECT_EQ(good->FirstSeen, 0);
  TDeviceItem* zero = dict.Find(ZeroHWAddr);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->Info, "c");  // the later row wins
  EXPECT_EQ(zero->LastSeen, 0);
  EXPECT_EQ(zero->FirstSeen, 0);
  // Loading only reads: the malformed rows are still in the file.
  EXPECT_EQ(Query(File(), "SELECT COUNT(*) FROM DEVICE"), std::vector<std::string>{"3"});
}

// A child saves devices and their activity in a loop and reports each committed device; it is killed at a
// random moment. Every kill must leave a sound file holding every reported device.
TEST_F(DatabaseTest, SurvivesBeingKilledWhileWriting)
{
  // A killed process loses nothing the kernel already holds, so memory-backed files test the same thing
  // without waiting for the disk on every commit.
  std::string dir = Dir;
  // Falls back to the test folder when a memory-backed folder can't be made.
  char shm[] = "/dev/shm/skw-db-XXXXXX";
  if (mkdtemp(shm))
    dir = shm;
  const std::string file = dir + "/crash.DB";
  // Removes whichever folder was used, even when an ASSERT ends the test early.
  struct Cleanup
  {
    std::string Path;
    ~Cleanup() { fs::remove_all(Path); }
  } cleanup{dir};
  // Creating the schema before the children start means every kill lands on device writes or a
  // plain open, not on schema creation.
  OpenDatabase(file).reset();  // create the schema once
  // A fixed seed gives the same kill moments on every run.
  std::mt19937 rng(12345);
  int totalReported = 0;
  for (int round = 0; round < 50; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      auto db = OpenDatabase(file);
      // A child that got the in-memory fallback exits instead of being killed, and the WIFSIGNALED
      // check then fails the test.
      if (db->FileName() != file)
        _exit(2);
      for (uint32_t i = 0; i < 100000; ++i) {
        // The round goes into bits 24 and up, the third octet, while i stays below 2^24. This
        // gives each round its own address prefix, such as 00:00:05 for round 5.
        TDeviceItem item(Mac((uint64_t(round) << 24) | i));
        item.Info = "device " + std::to_string(i);
        db->SaveDevice(item);
        db->AddActivity(item.MAC, StrToIPAddr("10.0.0.1"));
        // The index is reported only after both calls have returned.
        if (write(fds[1], &i, sizeof i) != sizeof i)
          _exit(3);
      }
      _exit(0);
    }
    close(fds[1]);
    // Every other round waits for the first committed device, so each run writes something; the others may
    // hit the child while it opens the file.
    int64_t last = -1;
    uint32_t v;
    // Even rounds block here until the child reports its first device.
    if (round % 2 == 0 && read(fds[0], &v, sizeof v) == sizeof v)
      last = v;
    usleep(std::uniform_int_distribution<int>(0, 10000)(rng));  // the random moment of the kill, not a wait
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Once the child is dead, no process holds the write end, so reads drain what is left and stop
    // at end of file; last ends at the highest reported index.
    while (read(fds[0], &v, sizeof v) == sizeof v)
      last = v;
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
    // last is -1 when nothing was reported, which adds 0.
    totalReported += static_cast<int>(last + 1);

    ASSERT_EQ(Query(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << "round " << round;
    ASSERT_EQ(Query(file, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    // The first 8 characters of the round's first address, "00:00:RR", select this round's rows
    // with LIKE.
    const std::string prefix = HWAddrToStr(Mac(uint64_t(round) << 24), ':').substr(0, 8);
    auto counts = Query(file, "SELECT COUNT(*) FROM DEVICE WHERE HWADDR LIKE '" + prefix + "%'");
    // Every reported index 0..last must have its device row, so at least last+1 rows.
    ASSERT_GE(std::stoll(counts.at(0)), last + 1) << "round " << round;
    auto missing = Query(file, "SELECT COUNT(*) FROM ACTIVITY WHERE HWADDR LIKE '" + prefix + "%'");
    ASSERT_GE(std::stoll(missing.at(0)), last) << "round " << round;  // the last one may lack its activity
  }
  // Each of the 25 even rounds waited for one committed device, so at least 25 are reported in
  // all.
  EXPECT_GE(totalReported, 25);
  // The file still opens as a database of the current version.
  EXPECT_EQ(OpenDatabase(file)->FileName(), file);
}
