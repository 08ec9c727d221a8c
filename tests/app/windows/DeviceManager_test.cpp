// The device manager and activity windows in this process on a headless display, over a database file of
// the test's own; what they store is read back with the SQLite API.
#include "app/windows/Activity.h"
#include "app/windows/DeviceManager.h"
#include "app/windows/ErrorReport.h"
#include "app/windows/MainList.h"
#include "app/windows/Properties.h"
#include "app/desktop/SweepLive.h"
#include "core/data/Database.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/DatabaseReaders.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

namespace {

class DeviceWindows : public TGuiTest
{
protected:
  // The desktop is started once before the first test and stopped after the last, so the tests
  // share the display and the application but not their windows.
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.DeviceWindowsTest"); }
  static void TearDownTestSuite() { StopDesktop(); }

  // Path of this test's database file; the tests read it with DatabaseRows to see what was really
  // stored, apart from the in-memory store.
  std::string File;

  void SetUp() override
  {
    // A fresh database file and an empty device store for each test; TearDown closes every kind of
    // window the tests open, so none outlives its test.
    SKW_DESKTOP_OR_SKIP();
    File = PerTestPath() + ".DB";
    // A file left by an earlier run is removed first, so the database opened next starts empty.
    std::filesystem::remove(File);
    SetDatabase(OpenDatabase(File));
    // Cleared so the store in memory agrees with the new, empty database.
    DeviceDict()->clear();
    Formatter()->Separator = 2;
  }
  void TearDown() override
  {
    // Windows are closed while the database is still set, since the manager stores its settings as
    // it closes; only after the pump are the store and database released.
    TfmActivity::CloseAll();
    TfmDeviceManager::CloseAll();
    TErrorReport::Close();
    // Lets the closing's deferred work (on later turns of the main loop) run before the next test; nothing
    // is checked after it.
    Pump(20);
    DeviceDict()->clear();
    SetDatabase(nullptr);
  }

  // A stored device, in the database and the store.
  TDeviceItem* Add(const std::string& mac, bool known, const std::string& info, TDateTime lastSeen = 0)
  {
    TDeviceItem* d = DeviceDict()->FindOrAdd(StrToHWAddr(mac));
    d->Known = known;
    d->Info = info;
    // A zero lastSeen leaves the dates alone; any other value sets first and last seen to the same
    // moment.
    if (lastSeen != 0)
      d->LastSeen = d->FirstSeen = lastSeen;
    // Saved at once, so a window opened afterwards reads the device from the database.
    GetDatabase()->SaveDevice(*d);
    return d;
  }
  void Activity(const std::string& mac, const std::string& day, int hour, const std::string& ip)
  {
    // Writes an activity row straight into the ACTIVITY table, not through the store; day is a
    // year-month-day text, hour a number.
    GetDatabase()->Execute("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES ('" + mac + "', '" + day + "', " +
                           std::to_string(hour) + ", '" + ip + "')");
  }

  // Texts of one column for the visible rows in display order, so the result follows the current
  // filter, find text and sort; empty when no row is visible.
  static std::vector<std::string> Column(TLazVirtualStringTree& tree, int column)
  {
    std::vector<std::string> out;
    for (PVirtualNode n : tree.VisibleNodes())
      out.push_back(tree.OnGetText(n, column));
    return out;
  }
  // The first visible row whose column 0 reads macText, or nullptr; a row hidden by the filter or
  // the find text is not found.
  static PVirtualNode RowOf(TLazVirtualStringTree& tree, const std::string& macText)
  {
    for (PVirtualNode n : tree.VisibleNodes())
      if (tree.OnGetText(n, 0) == macText)
        return n;
    return nullptr;
  }
  TfmDeviceManager* OpenManager()
  {
    // Opened without parent or owner, then registered with the application; the wait makes the
    // tests start on a shown window, and a failed wait is recorded while the pointer is still
    // returned.
    TfmDeviceManager* w = TfmDeviceManager::Open(nullptr, nullptr);
    App->add_window(*w);
    EXPECT_TRUE(PumpUntil("the device manager to show", [w] { return w->get_mapped(); }));
    return w;
  }
  // The user's close: the window takes it on a later turn of the main loop, storing its settings.
  static void CloseManager()
  {
    // With no manager open there is nothing to close, and the wait below succeeds at once.
    if (auto* w = TfmDeviceManager::Instance())
      w->close();
    EXPECT_TRUE(PumpUntil("the device manager to close", [] { return TfmDeviceManager::Instance() == nullptr; }));
  }
  // The forget question goes on the turn after its answer, which has then been acted on.
  static ::testing::AssertionResult ForgetQuestionGone(TfmDeviceManager* w)
  {
    // Returned as an AssertionResult so the caller can ASSERT on it and stop the test when the
    // question never goes.
    return PumpUntil("the forget question to close", [w] { return w->ForgetQuestion() == nullptr; });
  }
};

}  // namespace

TEST_F(DeviceWindows, FilterAndFindShowTheRightDevices)
{
  Add("00:00:0C:00:00:01", true, "router");
  Add("00:00:0C:00:00:02", false, "phone");
  Add("B8:27:EB:00:00:03", false, "Pi in the hall");
  auto* w = OpenManager();
  // All three rows show on opening, so the default view hides no device.
  ASSERT_EQ(w->stDevices->VisibleNodes().size(), 3u);
  EXPECT_FALSE(w->lbEmpty->get_visible());

  struct
  {
    int Filter;
    std::vector<std::string> Comments;
  } views[] = {{dfKnownDevices, {"router"}},
               {dfUnknownDevices, {"phone", "Pi in the hall"}},
               {dfAllDevices, {"router", "phone", "Pi in the hall"}}};
  for (auto& v : views) {
    w->cmbDevFilter->set_active(v.Filter);
    EXPECT_EQ(Column(*w->stDevices, dmcComment), v.Comments) << "view " << v.Filter;
  }

  // The find box keeps the rows with the text in any column, ignoring case; an empty text shows all.
  w->edFind->set_text("HALL");
  EXPECT_EQ(Column(*w->stDevices, dmcComment), std::vector<std::string>{"Pi in the hall"});
  // Lower-case hex matches the two 00:00:0C addresses in the MAC column, so case is ignored there
  // too; the third address does not contain it.
  w->edFind->set_text("00:00:0c");
  EXPECT_EQ(Column(*w->stDevices, dmcComment).size(), 2u);
  w->edFind->set_text("");
  EXPECT_EQ(Column(*w->stDevices, dmcComment).size(), 3u);
}

TEST_F(DeviceWindows, EmptyStoreShowsTheMessageAndOnlyImportIsEnabled)
{
  auto* w = OpenManager();
  EXPECT_TRUE(w->lbEmpty->get_visible());
  EXPECT_EQ(std::string(w->lbEmpty->get_text()), "No devices have been detected yet.\nPlease scan your network first.");
  // Every action that needs a selected device is disabled; import needs none.
  for (const char* a : {"acActivity", "acEdit", "acForget", "acMarkAsKnown", "acMarkAsUnknown", "acExport"})
    EXPECT_FALSE(w->ActionEnabled(a)) << a;
  EXPECT_TRUE(w->ActionEnabled("acImport"));
  // The export button follows the export action.
  EXPECT_FALSE(w->btExport->get_sensitive());
}

TEST_F(DeviceWindows, MarkAndForgetStoreAtOnceAndForgottenStaysForgotten)
{
  Add("00:00:0C:00:00:01", false, "one");
  Add("00:00:0C:00:00:02", false, "two");
  Add("00:00:0C:00:00:03", true, "three");
  // Two activity days for each device, so that after forgetting, the ACTIVITY rows of the
  // forgotten ones can be seen gone.
  for (const char* mac : {"00:00:0C:00:00:01", "00:00:0C:00:00:02", "00:00:0C:00:00:03"}) {
    Activity(mac, "2026-12-01", 4, "10.200.0.4");
    Activity(mac, "2026-12-02", 5, "10.200.0.5");
  }
  auto* w = OpenManager();
  w->stDevices->SelectNode(RowOf(*w->stDevices, "00:00:0C:00:00:01"));
  // Passing false adds the second row to the selection instead of replacing it, giving the two-row
  // selection checked next.
  w->stDevices->SelectNode(RowOf(*w->stDevices, "00:00:0C:00:00:02"), false);
  // Forget takes any number of rows, while activity and edit need exactly one.
  EXPECT_TRUE(w->ActionEnabled("acForget"));
  EXPECT_FALSE(w->ActionEnabled("acActivity")) << "two rows selected";
  EXPECT_FALSE(w->ActionEnabled("acEdit"));

  w->acMarkAsKnownExecute();
  // Only the selection is marked: 01 and 02 become known, 03 already was, and the file holds it
  // right away.
  EXPECT_EQ(DatabaseRows(File, "SELECT KNOWN FROM DEVICE ORDER BY HWADDR"), "1\n1\n1\n");
  w->acMarkAsUnknownExecute();
  // Marking unknown returns 01 and 02 to 0 while 03 keeps its 1.
  EXPECT_EQ(DatabaseRows(File, "SELECT KNOWN FROM DEVICE ORDER BY HWADDR"), "0\n0\n1\n");

  // The question names the count; Cancel changes nothing.
  w->acForgetExecute();
  ASSERT_NE(w->ForgetQuestion(), nullptr);
  EXPECT_EQ(std::string(w->ForgetQuestion()->property_text().get_value()), "Forget 2 selected device(s)?");
  EXPECT_EQ(std::string(w->ForgetQuestion()->get_title()), "All devices ever seen on the network");
  w->ForgetQuestion()->response(Gtk::RESPONSE_CANCEL);
  ASSERT_TRUE(ForgetQuestionGone(w));
  EXPECT_EQ(DatabaseRows(File, "SELECT COUNT(*) FROM DEVICE"), "3\n");
  // RootNodeCount counts every row, shown or not: nothing was removed from the list.
  EXPECT_EQ(w->stDevices->RootNodeCount(), 3u);

  w->acForgetExecute();
  ASSERT_NE(w->ForgetQuestion(), nullptr);
  w->ForgetQuestion()->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(ForgetQuestionGone(w));
  EXPECT_EQ(DatabaseRows(File, "SELECT HWADDR FROM DEVICE"), "00:00:0C:00:00:03\n");
  // The device's activity rows go with it; only 03 keeps any.
  EXPECT_EQ(DatabaseRows(File, "SELECT DISTINCT HWADDR FROM ACTIVITY"), "00:00:0C:00:00:03\n") << "cascade";
  EXPECT_EQ(Column(*w->stDevices, dmcComment), std::vector<std::string>{"three"});
  // The forgotten devices are gone from memory as well, leaving one.
  EXPECT_EQ(DeviceDict()->Count(), 1);

  // The main list still shows a row of the forgotten device from the last sweep: drawing it must not bring
  // the device back, in memory or (at the next save) in the database.
  auto store = NewSweepStore();
  // A main list built outside any window, over a new sweep store, with the standard columns.
  TLazVirtualStringTree tree;
  for (const auto& c : MainListColumns)
    tree.AddColumn(c.Header, c.Width);
  TMainList list(tree, *store);
  auto item = std::make_unique<TFoundDeviceItem>();
  item->MAC = StrToHWAddr("00:00:0C:00:00:01");
  item->IP = StrToIPAddr("10.200.0.4");
  list.Add(std::move(item));
  PVirtualNode row = tree.AllNodes().front();
  // Every column's text is asked for, as drawing the row would, so any lookup a column makes is
  // done.
  for (int c = 0; c < mcColumnCount; ++c)
    list.stMainViewGetText(row, c);
  EXPECT_EQ(list.stMainViewGetImage(row, mcIPAddress), MainListIconName(iiUnknownDevice));
  EXPECT_EQ(list.stMainViewGetText(row, mcComment), "");
  // Drawing left the forgotten address out of the store; it shows as unknown with no comment.
  EXPECT_EQ(DeviceDict()->Find(StrToHWAddr("00:00:0C:00:00:01")), nullptr);
  EXPECT_EQ(DeviceDict()->Count(), 1);
}

TEST_F(DeviceWindows, FilterAndSortOrderComeBackAndBadStoredValuesReadAsDefaults)
{
  Add("00:00:0C:00:00:01", true, "b");
  Add("00:00:0C:00:00:02", false, "c");
  Add("00:00:0C:00:00:03", false, "a");
  auto* w = OpenManager();
  // A manager opened with no stored settings sorts by MAC.
  EXPECT_EQ(w->stDevices->SortColumn(), dmcMACAddress);
  w->cmbDevFilter->set_active(dfUnknownDevices);
  // Two clicks on the comment header: ascending, then descending.
  w->stDevices->get_column(dmcComment)->clicked();
  EXPECT_EQ(Column(*w->stDevices, dmcComment), (std::vector<std::string>{"a", "c"}));
  w->stDevices->get_column(dmcComment)->clicked();
  EXPECT_EQ(Column(*w->stDevices, dmcComment), (std::vector<std::string>{"c", "a"}));
  CloseManager();
  // The three CONFIG rows written at close are read back below as the comment column, descending
  // order and the unknown-devices filter.
  EXPECT_EQ(DatabaseRows(File, "SELECT NAME, VALUE FROM CONFIG WHERE NAME LIKE 'De%' ORDER BY NAME"),
            "DevManSortColumn|4\nDevManSortDesc|1\nDeviceFilter|2\n");

  w = OpenManager();
  EXPECT_EQ(w->cmbDevFilter->get_active_row_number(), dfUnknownDevices);
  EXPECT_EQ(w->stDevices->SortColumn(), dmcComment);
  EXPECT_TRUE(w->stDevices->SortDescending());
  // The restored order applies to the rows as well as to the header.
  EXPECT_EQ(Column(*w->stDevices, dmcComment), (std::vector<std::string>{"c", "a"}));
  // The header shows the restored order: the arrow on the comment column alone, descending.
  for (int c = 0; c < w->stDevices->ColumnCount(); ++c)
    EXPECT_EQ(w->stDevices->get_column(c)->get_sort_indicator(), c == dmcComment) << c;
  EXPECT_EQ(w->stDevices->get_column(dmcComment)->get_sort_order(), Gtk::SORT_DESCENDING);
  CloseManager();

  // Values out of range for filter and sort column: reopening falls back to all devices and the
  // MAC sort, and all three rows show.
  GetDatabase()->Execute("UPDATE CONFIG SET VALUE = 9 WHERE NAME IN ('DeviceFilter', 'DevManSortColumn')");
  w = OpenManager();
  EXPECT_EQ(w->cmbDevFilter->get_active_row_number(), dfAllDevices);
  EXPECT_EQ(w->stDevices->SortColumn(), dmcMACAddress);
  EXPECT_EQ(w->stDevices->VisibleNodes().size(), 3u);
}

TEST_F(DeviceWindows, ActivityWindowsOpenBesideTheManagerAreNeverBlockedAndCloseWithIt)
{
  Add("00:00:0C:00:00:01", false, "one");
  Add("00:00:0C:00:00:02", false, "two");
  Activity("00:00:0C:00:00:01", "2026-11-03", 8, "10.200.0.8");
  auto* w = OpenManager();
  w->stDevices->SelectNode(RowOf(*w->stDevices, "00:00:0C:00:00:01"));
  ASSERT_TRUE(w->ActionEnabled("acActivity"));
  EXPECT_TRUE(w->ActionEnabled("acEdit"));
  w->acActivityExecute();
  // The selection changes between the two executes, so each activity window is for the device
  // selected at the time.
  w->stDevices->SelectNode(RowOf(*w->stDevices, "00:00:0C:00:00:02"));
  w->acActivityExecute();
  ASSERT_TRUE(PumpUntil("two activity windows to show", [] {
    auto windows = TfmActivity::OpenWindows();
    return windows.size() == 2 && windows[0]->get_mapped() && windows[1]->get_mapped();
  }));
  auto open = TfmActivity::OpenWindows();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(std::string(open[0]->lbMacAddressValue->get_text()), "00:00:0C:00:00:01");
  EXPECT_NE(std::string(open[0]->lbVendorValue->get_text()), "");
  // The one row inserted for device 01; device 02 has no activity at all.
  EXPECT_EQ(open[0]->Entries.size(), 1u);
  EXPECT_EQ(open[1]->Entries.size(), 0u) << "no activity at all: an empty list";

  // The manager is modal and its question is modal too; the activity windows are in groups of their own,
  // so neither grab reaches them.
  w->acForgetExecute();
  ASSERT_TRUE(PumpUntil("the forget question to show",
                        [w] { return w->ForgetQuestion() && w->ForgetQuestion()->get_mapped(); }));
  ASSERT_NE(w->ForgetQuestion(), nullptr);
  for (auto* a : open) {
    EXPECT_TRUE(a->get_visible());
    // Each activity window's group differs from the manager's and from the other activity
    // window's.
    EXPECT_NE(a->get_group()->gobj(), w->get_group()->gobj());
    EXPECT_NE(a->get_group()->gobj(), open[0] == a ? open[1]->get_group()->gobj() : open[0]->get_group()->gobj());
  }
  // Cancelled so the question does not stay open over the rest of the test.
  w->ForgetQuestion()->response(Gtk::RESPONSE_CANCEL);

  // Escape closes one, as it closes every window; the other goes with the manager.
  SendKey(*open[0], GDK_KEY_Escape);
  // A closed activity window is freed on a later turn: only the list of open ones is read from here on.
  ASSERT_TRUE(PumpUntil("the first activity window to close", [] { return TfmActivity::OpenWindows().size() == 1; }));
  ASSERT_EQ(TfmActivity::OpenWindows().size(), 1u);
  // The window still open is the second one.
  EXPECT_EQ(TfmActivity::OpenWindows()[0], open[1]);
  CloseManager();
  EXPECT_TRUE(PumpUntil("the other activity window to close with the manager",
                        [] { return TfmActivity::OpenWindows().empty(); }));
}

TEST_F(DeviceWindows, ActivityCalendarTintsActiveDaysAndListsTheDayByHour)
{
  // The clock is fixed at noon of the day the calendar must treat as today, the 20th.
  TClockOverride clock(EncodeDate(2026, 11, 20) + 0.5);
  const std::string mac = "00:00:0C:00:00:01";
  Add(mac, false, "one");
  // One hour on five days, one of them in the month before and one in the month after.
  for (const char* day : {"2026-11-03", "2026-11-17", "2026-11-20", "2026-10-31", "2026-12-01"})
    Activity(mac, day, 12, "10.200.0.12");
  // Hours inserted out of order, to show that the report lists the day by hour.
  for (int hour : {19, 2, 11})
    Activity(mac, "2026-11-25", hour, "10.200.0." + std::to_string(hour));
  Add("00:00:0C:00:00:02", false, "other");
  // Another device's day in the same month, which must not count as active.
  Activity("00:00:0C:00:00:02", "2026-11-10", 1, "10.200.0.1");

  // Created for one device directly, with no manager behind it.
  TfmActivity* a = TfmActivity::CreateForDevice(nullptr, StrToHWAddr(mac), "00:00:0C:00:00:01", "Cisco");
  App->add_window(*a);
  a->show();
  ASSERT_TRUE(PumpUntil("the activity window to show", [a] { return a->get_mapped(); }));
  // Opened on the newest day with activity, its hours in order.
  EXPECT_EQ(a->clCal->Date(), EncodeDate(2026, 12, 1));
  // Back to November and onto the 25th; LoadReport reloads the hour list for the chosen day.
  a->clCal->MoveMonths(-1);
  a->clCal->SetDate(EncodeDate(2026, 11, 25));
  a->LoadReport();
  EXPECT_EQ(Column(*a->stReport, 0), (std::vector<std::string>{"02:00", "11:00", "19:00"}));
  EXPECT_EQ(Column(*a->stReport, 1), (std::vector<std::string>{"10.200.0.2", "10.200.0.11", "10.200.0.19"}));
  // November's active days for this device only: the 10th belongs to the other one.
  EXPECT_EQ(a->clCal->ActiveDays(), (std::set<int>{3, 17, 20, 25}));

  // The calendar as it paints: tinted A6CAF0 on 3 and 17; not on 25 (selected), 20 (today), 31 October
  // and 1 December (other months), nor on 10 (another device's day).
  const int cw = 40, ch = 30;
  // Seven columns by seven rows of cells: a header row above six weeks.
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 7 * cw, 7 * ch);
  a->clCal->Paint(Cairo::Context::create(surface), 7 * cw, 7 * ch, a->clCal->get_style_context());
  surface->flush();
  auto cells = MonthGrid(2026, 11, a->clCal->Date(), Today(), {});
  auto pixel = [&](int cell) {
    // Cell i sits in row i/7 below the header, sampled 3 pixels inside its corner; cell 9 gives x
    // = 2*40+3 = 83 and y = (1+1)*30+3 = 63.
    int x = (cell % 7) * cw + 3, y = (cell / 7 + 1) * ch + 3;
    const unsigned char* p = surface->get_data() + y * surface->get_stride() + x * 4;
    // Each RGB24 pixel is four bytes; on a little-endian machine bytes 2, 1 and 0 are red, green
    // and blue, joined here into one value to compare with ActiveDayColor.
    return unsigned(p[2]) << 16 | unsigned(p[1]) << 8 | p[0];
  };
  int checked = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    const auto& c = cells[i];
    // Of the active days only the 3rd and 17th take the tint: the 20th is painted as today and the
    // 25th as selected.
    bool tinted = !c.OtherMonth && (c.Day == 3 || c.Day == 17);
    if (tinted)
      EXPECT_EQ(pixel(static_cast<int>(i)), ActiveDayColor) << c.Month << "-" << c.Day;
    else
      EXPECT_NE(pixel(static_cast<int>(i)), ActiveDayColor) << c.Month << "-" << c.Day;
    ++checked;
  }
  // Six weeks of seven days: every cell of the grid was checked.
  EXPECT_EQ(checked, 42);

  // Another month reads its own active days once; a day without activity lists nothing.
  a->clCal->MoveMonths(-1);
  // October's only active day is the 31st, read for this month alone.
  EXPECT_EQ(a->clCal->ActiveDays(), std::set<int>{31});
  EXPECT_TRUE(a->Entries.empty()) << "25 October";

  // A database failure while reading is reported, never thrown through the toolkit.
  GetDatabase()->Execute("DROP TABLE ACTIVITY");
  // The failed read is caught and handed to the error report instead of leaving the call as an
  // exception.
  EXPECT_NO_THROW(a->clCal->MoveMonths(1));
  EXPECT_TRUE(PumpUntil("the error report", [] { return TErrorReport::Dialog() != nullptr; }));
  EXPECT_FALSE(TErrorReport::Texts().empty());
  // The failed month shows no active days.
  EXPECT_TRUE(a->clCal->ActiveDays().empty());
}

TEST_F(DeviceWindows, EditOpensThePropertiesAndStoresWhatOKHandsBack)
{
  Add("00:00:0C:00:00:01", false, "old comment");
  Add("00:00:0C:00:00:02", false, "other");
  auto* w = OpenManager();
  w->stDevices->SelectNode(RowOf(*w->stDevices, "00:00:0C:00:00:01"));
  w->acEditExecute();
  ASSERT_TRUE(
      PumpUntil("the properties window to show", [w] { return w->Properties() && w->Properties()->get_mapped(); }));
  TfmProperties* p = w->Properties();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p->lbText[0]->get_text()) + "|" + std::string(p->lbText[1]->get_text()) + "|" +
                std::string(p->lbText[2]->get_text()),
            "MAC address|Vendor|Last Seen");
  EXPECT_EQ(std::string(p->lbValue[0]->get_text()), "00:00:0C:00:00:01");
  EXPECT_FALSE(p->cbKnownDevice->get_active());
  // The dialog starts from the stored known flag and comment.
  EXPECT_EQ(p->Comment(), "old comment");

  // Cancel stores nothing.
  p->SetComment("not stored");
  p->response(Gtk::RESPONSE_CANCEL);
  // It lets go of the window once the answer has been acted on.
  ASSERT_TRUE(PumpUntil("the properties window to close", [w] { return w->Properties() == nullptr; }));
  // The comment typed before Cancel never reached the database.
  EXPECT_EQ(DatabaseRows(File, "SELECT INFO FROM DEVICE WHERE HWADDR = '00:00:0C:00:00:01'"), "old comment\n");

  w->acEditExecute();
  // The properties window is available straight after the action, before any pump.
  p = w->Properties();
  ASSERT_NE(p, nullptr);
  p->SetComment("printer, 2nd floor");
  p->cbKnownDevice->set_active(true);
  p->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(PumpUntil("the properties window to close", [w] { return w->Properties() == nullptr; }));
  // OK stores the known flag and the comment together.
  EXPECT_EQ(DatabaseRows(File, "SELECT KNOWN, INFO FROM DEVICE WHERE HWADDR = '00:00:0C:00:00:01'"),
            "1|printer, 2nd floor\n");
  // The list row shows the stored comment and the known icon at once, without reopening.
  EXPECT_EQ(w->stDevices->OnGetText(RowOf(*w->stDevices, "00:00:0C:00:00:01"), dmcComment), "printer, 2nd floor");
  EXPECT_EQ(w->stDevices->OnGetImage(RowOf(*w->stDevices, "00:00:0C:00:00:01"), dmcMACAddress),
            MainListIconName(iiKnownDevice));
}

TEST_F(DeviceWindows, ForgettingManyDevicesLeavesTheFindFilterInForce)
{
  {
    // One transaction around the 2500 saves, committed once at the end.
    TTransaction t(*GetDatabase());
    for (int i = 0; i < 2500; ++i) {
      char mac[18];
      // The high and low bytes of i make the last two address bytes, so all 2500 addresses differ;
      // odd i get "odd", even i "even", 1250 of each.
      std::snprintf(mac, sizeof mac, "00:15:5D:00:%02X:%02X", i >> 8, i & 0xFF);
      Add(mac, false, i % 2 ? "odd" : "even");
    }
    t.Commit();
  }
  auto* w = OpenManager();
  w->edFind->set_text("odd");
  ASSERT_EQ(w->stDevices->VisibleNodes().size(), 1250u);
  // Selects the rows the find text left visible: the count in the question below is 1250, not
  // 2500.
  w->stDevices->get_selection()->select_all();
  w->acForgetExecute();
  ASSERT_NE(w->ForgetQuestion(), nullptr);
  EXPECT_EQ(std::string(w->ForgetQuestion()->property_text().get_value()), "Forget 1250 selected device(s)?");
  w->ForgetQuestion()->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(ForgetQuestionGone(w));
  // Only the "even" devices remain, in the file and in memory.
  EXPECT_EQ(DatabaseRows(File, "SELECT COUNT(*), MIN(INFO), MAX(INFO) FROM DEVICE"), "1250|even|even\n");
  EXPECT_EQ(DeviceDict()->Count(), 1250);
  // The find text still reads "odd", so no row shows until it is cleared.
  EXPECT_TRUE(w->stDevices->VisibleNodes().empty()) << "the find text still applies";
  w->edFind->set_text("");
  EXPECT_EQ(w->stDevices->VisibleNodes().size(), 1250u);
}
