// The device manager's rules and the activity window's queries, over a database file of the test's own.
#include "app/rules/ActivityCalendar.h"
#include "app/rules/DeviceInventory.h"
#include "core/data/Database.h"
#include "core/base/Formatter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Tests of the device manager's rules and the activity queries, each over a fresh database file.
// Every test gets a new file, a TDatabase on it and an empty TDeviceDict. Add and Activity put
// rows in both memory and the database, and Scalar reads one value back, so a test can compare
// what the code left in memory with what it stored. The failure cases install SQLite triggers that
// RAISE(ABORT), which make a chosen update or delete throw ESQLiteException partway through.
class Inventory : public ::testing::Test
{
protected:
  std::string File;
  std::unique_ptr<TDatabase> Db;
  TDeviceDict Dict;

  void SetUp() override
  {
    // The pid in the name keeps test processes running side by side off each other's files, and
    // the remove drops any file a crashed earlier run left behind.
    File = (fs::temp_directory_path() / ("skw-inventory-" + std::to_string(getpid()) + ".DB")).string();
    fs::remove(File);
    Db = std::make_unique<TDatabase>(File);
    Formatter()->Separator = 2;
  }
  void TearDown() override
  {
    // The database is released before its file is removed, so the file is closed by then.
    Db.reset();
    fs::remove(File);
  }

  // FindOrAdd hands back the Dict's item for a MAC that is already there, so the pointer is owned
  // by Dict. Saving right away keeps the DEVICE table matching memory.
  TDeviceItem* Add(const std::string& mac, bool known, const std::string& info = "")
  {
    TDeviceItem* d = Dict.FindOrAdd(StrToHWAddr(mac));
    d->Known = known;
    d->Info = info;
    Db->SaveDevice(*d);
    return d;
  }
  // Returns GetTableCell(1) of the query's result, for queries built to yield a single value.
  std::string Scalar(const std::string& sql)
  {
    Db->GetTable(sql);
    return Db->GetTableCell(1);
  }
  // The text values go between single quotes exactly as given and the hour goes in as a bare
  // number, so the arguments must not contain quotes.
  void Activity(const std::string& mac, const std::string& day, int hour, const std::string& ip)
  {
    Db->Execute("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES ('" + mac + "', '" + day + "', " +
                std::to_string(hour) + ", '" + ip + "')");
  }
};

}  // namespace

TEST_F(Inventory, ViewsAdmitByKnownFlag)
{
  // All devices admits both flags; known admits only Known, unknown only !Known.
  struct
  {
    int Filter;
    bool Known, Admitted;
  } cases[] = {{dfAllDevices, true, true},     {dfAllDevices, false, true},     {dfKnownDevices, true, true},
               {dfKnownDevices, false, false}, {dfUnknownDevices, true, false}, {dfUnknownDevices, false, true}};
  for (auto& c : cases) {
    TDeviceItem d(StrToHWAddr("00:00:0C:00:00:01"));
    d.Known = c.Known;
    EXPECT_EQ(DeviceFilterAdmits(c.Filter, d), c.Admitted) << c.Filter << " " << c.Known;
  }
  // One known and two unknown devices, so the three views hold 3, 1 and 2.
  Add("00:00:0C:00:00:01", true);
  Add("00:00:0C:00:00:02", false);
  Add("00:00:0C:00:00:03", false);
  EXPECT_EQ(DevicesOfView(Dict, dfAllDevices).size(), 3u);
  EXPECT_EQ(DevicesOfView(Dict, dfKnownDevices).size(), 1u);
  EXPECT_EQ(DevicesOfView(Dict, dfUnknownDevices).size(), 2u);
}

TEST_F(Inventory, CellTextsAndSortOrder)
{
  // Read as numbers, the MACs end in 0x0A = 10 and 0x0100 = 256, so a sorts before b even though
  // "0A" > "01" as text.
  TDeviceItem a(StrToHWAddr("00:00:0C:00:00:0A")), b(StrToHWAddr("00:00:0C:00:01:00"));
  a.Info = "alpha";
  b.Info = "Beta";
  a.LastSeen = Now();
  a.FirstSeen = 0;
  EXPECT_EQ(DeviceCellText(a, dmcMACAddress), "00:00:0C:00:00:0A");
  EXPECT_NE(DeviceCellText(a, dmcVendor), "") << "00:00:0C is listed";
  EXPECT_EQ(DeviceCellText(a, dmcFirstSeen), "") << "no date";
  EXPECT_EQ(DeviceCellText(a, dmcLastSeen), "Today");
  EXPECT_EQ(DeviceCellText(a, dmcComment), "alpha");
  // dmcColumnCount is one past the last column, and it yields empty text.
  EXPECT_EQ(DeviceCellText(a, dmcColumnCount), "");

  // MACs as numbers (0A before 0100), comments without regard to ASCII case, dates to the millisecond.
  EXPECT_LT(CompareDevices(a, b, dmcMACAddress), 0);
  EXPECT_GT(CompareDevices(b, a, dmcMACAddress), 0);
  EXPECT_LT(CompareDevices(a, b, dmcComment), 0) << "alpha before Beta";
  b.Info = "ALPHA";
  EXPECT_EQ(CompareDevices(a, b, dmcComment), 0);
  b.Info = "alpha2";
  EXPECT_LT(CompareDevices(a, b, dmcComment), 0) << "a prefix sorts first";
  EXPECT_EQ(CompareDevices(a, b, dmcVendor), 0) << "same prefix, same vendor";
  struct
  {
    double DeltaMs;
    int Sign;
  } dates[] = {{0, 0}, {0.4, 0}, {-0.4, 0}, {1, 1}, {-1, -1}, {86400000, 1}};
  for (auto& d : dates) {
    b.FirstSeen = a.LastSeen + d.DeltaMs / MSecsPerDay;
    b.LastSeen = b.FirstSeen;
    // Both dates of a are set to one value and both of b to another, so the first-seen comparison
    // must give the same result as the last-seen one.
    a.FirstSeen = a.LastSeen;
    int r = CompareDevices(b, a, dmcLastSeen);
    EXPECT_EQ((r > 0) - (r < 0), d.Sign) << d.DeltaMs;
    EXPECT_EQ(CompareDevices(b, a, dmcFirstSeen), r);
  }
  // Column 7 is outside the columns, so any two devices compare equal.
  EXPECT_EQ(CompareDevices(a, b, 7), 0);
}

TEST_F(Inventory, StoredKeysOutsideTheirRangeReadAsDefaults)
{
  struct
  {
    const char* Filter;
    const char* Column;
    const char* Desc;
    int WantFilter, WantColumn;
    // Per the rows: a filter of 3 or -1 and a column of 5, -1 or 999999999999 are out of range and
    // read 0. Any non-zero Desc (1, -1, 7) reads true. Text '2' still gives column 2, while 'x'
    // and 'y' give the defaults, and 2.0 gives filter 2.
    bool WantDesc;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, 0, false},
      {"2", "4", "1", 2, 4, true},
      {"1", "3", "0", 1, 3, false},
      {"3", "5", "-1", 0, 0, true},
      {"-1", "-1", "7", 0, 0, true},
      {"'x'", "'2'", "'y'", 0, 2, false},
      {"2.0", "999999999999", "0", 2, 0, false},
  };
  for (auto& c : cases) {
    // Each case starts from an empty CONFIG, so no value from an earlier case is read.
    Db->Execute("DELETE FROM CONFIG");
    auto put = [&](const char* name, const char* value) {
      // A null value writes no row, which tests a key that is missing altogether.
      if (value)
        Db->Execute(std::string("INSERT INTO CONFIG VALUES ('") + name + "', " + value + ")");
    };
    put("DeviceFilter", c.Filter);
    put("DevManSortColumn", c.Column);
    put("DevManSortDesc", c.Desc);
    TDevManSettings s;
    s.Load(*Db);
    EXPECT_EQ(s.Filter, c.WantFilter) << (c.Filter ? c.Filter : "none");
    EXPECT_EQ(s.SortColumn, c.WantColumn) << (c.Column ? c.Column : "none");
    EXPECT_EQ(s.SortDesc, c.WantDesc) << (c.Desc ? c.Desc : "none");
  }
  TDevManSettings s;
  s.Filter = 2;
  s.SortColumn = 3;
  s.SortDesc = true;
  s.Save(*Db);
  // The rows are ordered by name so the joined text is fixed; it shows SortDesc true stored as 1.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(NAME || '=' || VALUE, ',') FROM (SELECT * FROM CONFIG ORDER BY NAME)"),
            "DevManSortColumn=3,DevManSortDesc=1,DeviceFilter=2");
}

TEST_F(Inventory, MarkStoresEveryDeviceOrNone)
{
  TDeviceItem* a = Add("00:00:0C:00:00:01", false, "a");
  TDeviceItem* b = Add("00:00:0C:00:00:02", true, "b");
  TDeviceItem* c = Add("00:00:0C:00:00:03", false, "c");
  // Only the listed devices change: c stays unknown.
  MarkDevices(*Db, {a, b}, true);
  EXPECT_TRUE(a->Known && b->Known);
  EXPECT_FALSE(c->Known);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(KNOWN, ',') FROM (SELECT KNOWN FROM DEVICE ORDER BY HWADDR)"), "1,1,0");

  // The second save fails: the first is rolled back with it, and memory is put back as it was.
  Db->Execute(
      "CREATE TRIGGER refuse BEFORE UPDATE ON DEVICE WHEN NEW.HWADDR = '00:00:0C:00:00:03' BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(MarkDevices(*Db, {b, c}, false), ESQLiteException);
  EXPECT_TRUE(b->Known);
  EXPECT_FALSE(c->Known);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(KNOWN, ',') FROM (SELECT KNOWN FROM DEVICE ORDER BY HWADDR)"), "1,1,0");

  // The same trigger refuses c's edit, and both its Known flag and its Info stay as they were in
  // memory.
  EXPECT_THROW(SaveDeviceEdit(*Db, *c, true, "edited"), ESQLiteException);
  EXPECT_FALSE(c->Known);
  EXPECT_EQ(c->Info, "c");
  // A line break in the comment is stored as it is.
  SaveDeviceEdit(*Db, *a, false, "line one\nline two");
  EXPECT_EQ(Scalar("SELECT KNOWN || '|' || INFO FROM DEVICE WHERE HWADDR = '00:00:0C:00:00:01'"),
            "0|line one\nline two");
}

TEST_F(Inventory, ForgetTakesTheActivityAlongOrNothingAtAll)
{
  Add("00:00:0C:00:00:01", false);
  Add("00:00:0C:00:00:02", false);
  Add("00:00:0C:00:00:03", false);
  for (const char* mac : {"00:00:0C:00:00:01", "00:00:0C:00:00:02", "00:00:0C:00:00:03"})
    Activity(mac, "2026-12-01", 5, "10.200.0.5");

  // Forgetting removes the items from Dict along with their DEVICE and ACTIVITY rows.
  ForgetDevices(*Db, Dict, {StrToHWAddr("00:00:0C:00:00:01"), StrToHWAddr("00:00:0C:00:00:02")});
  EXPECT_EQ(Dict.Count(), 1);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(HWADDR) FROM DEVICE"), "00:00:0C:00:00:03");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(HWADDR) FROM ACTIVITY"), "00:00:0C:00:00:03");

  Add("00:00:0C:00:00:04", false);
  // Blocking the delete of 04 makes the forget of 03 and 04 fail as a whole, so 03, its item and
  // its activity row stay.
  Db->Execute(
      "CREATE TRIGGER refuse BEFORE DELETE ON DEVICE WHEN OLD.HWADDR = '00:00:0C:00:00:04' BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(ForgetDevices(*Db, Dict, {StrToHWAddr("00:00:0C:00:00:03"), StrToHWAddr("00:00:0C:00:00:04")}),
               ESQLiteException);
  EXPECT_EQ(Dict.Count(), 2) << "nothing leaves the store when the database refuses";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DEVICE"), "2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ACTIVITY"), "1");
}

TEST_F(Inventory, ActivityQueries)
{
  const std::string mac = "00:00:0C:00:00:01";
  Add(mac, false);
  Add("00:00:0C:00:00:02", false);
  // With no rows, ActivityLastDay returns false.
  TDateTime day = 0;
  EXPECT_FALSE(ActivityLastDay(*Db, StrToHWAddr(mac), day)) << "no rows yet";

  // Hours stored out of order come back by hour; another device's rows never show.
  for (int hour : {17, 3, 23, 0, 9})
    Activity(mac, "2026-11-30", hour, "10.200.0." + std::to_string(hour + 1));
  Activity(mac, "2026-11-02", 12, "10.200.0.50");
  Activity(mac, "2026-10-31", 12, "10.200.0.51");
  Activity("00:00:0C:00:00:02", "2026-12-05", 1, "10.200.0.99");
  Activity("00:00:0C:00:00:02", "2026-11-15", 1, "10.200.0.99");

  // The other device's 5 December row does not count: the last day of this MAC is 30 November.
  ASSERT_TRUE(ActivityLastDay(*Db, StrToHWAddr(mac), day));
  EXPECT_EQ(day, EncodeDate(2026, 11, 30));
  // Adding 0.75 puts the time at 18:00; only the date picks the rows.
  auto entries = ActivityOfDay(*Db, StrToHWAddr(mac), EncodeDate(2026, 11, 30) + 0.75);
  std::vector<std::string> got;
  for (auto& e : entries)
    got.push_back(ActivityHourText(e.Hour) + " " + e.IPAddr);
  EXPECT_EQ(got, (std::vector<std::string>{"00:00 10.200.0.1", "03:00 10.200.0.4", "09:00 10.200.0.10",
                                           "17:00 10.200.0.18", "23:00 10.200.0.24"}));
  EXPECT_TRUE(ActivityOfDay(*Db, StrToHWAddr(mac), EncodeDate(2026, 11, 29)).empty());

  // The other device's 15 November row is not among this MAC's days, and 31 October counts only in
  // October.
  EXPECT_EQ(ActiveDaysOfMonth(*Db, StrToHWAddr(mac), 2026, 11), (std::set<int>{2, 30}));
  EXPECT_EQ(ActiveDaysOfMonth(*Db, StrToHWAddr(mac), 2026, 10), (std::set<int>{31}));
  EXPECT_TRUE(ActiveDaysOfMonth(*Db, StrToHWAddr(mac), 2026, 12).empty());
}

TEST(ActivityCalendarGrid, SixWeeksFromMondayWithTintsOnPlainActiveDays)
{
  // December 2026 starts on a Tuesday: the grid opens on Monday 30 November.
  TDateTime selected = EncodeDate(2026, 12, 10), today = EncodeDate(2026, 12, 14);
  auto cells = MonthGrid(2026, 12, selected, today, {1, 10, 14, 20, 31});
  // 42 cells are six weeks of seven days.
  ASSERT_EQ(cells.size(), 42u);
  EXPECT_EQ(cells[0].Day, 30);
  EXPECT_EQ(cells[0].Month, 11);
  EXPECT_TRUE(cells[0].OtherMonth);
  EXPECT_EQ(cells[1].Day, 1);
  // Cell 0 is 30 November, so cell 41 is 41 days later: 10 January 2027.
  EXPECT_EQ(cells[41].Month, 1);
  EXPECT_EQ(cells[41].Year, 2027);
  std::vector<int> tinted;
  for (auto& c : cells) {
    if (c.Tinted)
      tinted.push_back(c.Day);
    if (c.Day == 10 && !c.OtherMonth) {
      EXPECT_TRUE(c.Selected);
    }
    if (c.Day == 14 && !c.OtherMonth) {
      EXPECT_TRUE(c.Today);
    }
  }
  // The selected day (10) and today (14) keep the calendar's colours.
  EXPECT_EQ(tinted, (std::vector<int>{1, 20, 31}));
  // The grid starts on Monday, so cells 5 and 6 are Saturday and Sunday and cell 4 is Friday.
  EXPECT_TRUE(cells[5].Weekend && cells[6].Weekend && !cells[4].Weekend);

  // Days of the neighbouring months are never tinted, even with the same day number active.
  cells = MonthGrid(2026, 11, EncodeDate(2026, 11, 2), today, {1, 30});
  for (auto& c : cells) {
    if (c.OtherMonth) {
      EXPECT_FALSE(c.Tinted) << c.Month << "-" << c.Day;
    }
  }
  // 1 November 2026 is a Sunday, so the first row opens six days earlier, on Monday 26 October.
  EXPECT_EQ(cells[0].Day, 26) << "Monday 26 October 2026";
}
