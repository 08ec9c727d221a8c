// The device manager and activity windows in this process on a headless display, over a database file of
// the test's own; what they store is read back with the SQLite API.
#include "app/Activity.h"
#include "app/DeviceManager.h"
#include "app/ErrorReport.h"
#include "app/MainList.h"
#include "core/Database.h"
#include "core/Formatter.h"
#include "core/Lang.h"
#include "tests/lab/Display.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

namespace {

// Shared by the whole suite and left null when the display tools are missing or the display fails
// to start; SetUp then skips every test.
std::unique_ptr<TDisplay> Desktop;
Glib::RefPtr<Gtk::Application> App;

// A second connection on the test's file: what the program stored, as another reader sees it.
std::string Query(const std::string& file, const std::string& sql)
{
  sqlite3* db = nullptr;
  // Read-only, so the check cannot change what the program stored.
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* p, int n, char** values, char**) {
        auto* s = static_cast<std::string*>(p);
        for (int i = 0; i < n; ++i)
          *s += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        *s += "\n";
        // Returning 0 lets sqlite3_exec go on to the next row; a nonzero value would stop the
        // query after the first row.
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

class DeviceWindows : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (!TDisplay::ToolsPresent())
      return;
    Desktop = std::make_unique<TDisplay>();
    if (!Desktop->Ok())
      return;
    Desktop->UseInThisProcess();
    setenv("LANG", "C.UTF-8", 1);
    // NON_UNIQUE turns off Gio's single-instance check, so registering never hands the work to
    // another running instance.
    App = Gtk::Application::create("org.skeldwatch.DeviceWindowsTest", Gio::APPLICATION_NON_UNIQUE);
    App->register_application();
    LangInitialize();
  }
  static void TearDownTestSuite()
  {
    LangFinalize();
    Desktop.reset();
  }

  std::string File;

  void SetUp() override
  {
    // The display process can be up while GTK still has no default display; the test skips in both
    // cases.
    if (!Desktop || !Desktop->Ok() || !gdk_display_get_default())
      GTEST_SKIP() << "no headless display";
    // Each test gets its own file, named after the test, and removes any earlier one, so every
    // test starts from an empty database.
    File = Desktop->Scratch + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".DB";
    std::filesystem::remove(File);
    SetDatabase(OpenDatabase(File));
    // The device store outlives a test, so devices added by the previous test would otherwise show
    // in this one.
    DeviceDict()->clear();
    // Set for every test, so the formatted values the tests compare do not depend on the previous
    // test.
    Formatter()->Separator = 2;
  }
  void TearDown() override
  {
    // Windows are closed and their events pumped before the store is cleared and the database
    // dropped, so no open window is left showing devices that are gone.
    TfmActivity::CloseAll();
    TfmDeviceManager::CloseAll();
    TErrorReport::Close();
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
    // With lastSeen 0, FirstSeen and LastSeen keep whatever FindOrAdd gave them.
    if (lastSeen != 0)
      d->LastSeen = d->FirstSeen = lastSeen;
    GetDatabase()->SaveDevice(*d);
    return d;
  }
  void Activity(const std::string& mac, const std::string& day, int hour, const std::string& ip)
  {
    // Rows go straight into the table, bypassing the store, as activity already on record.
    GetDatabase()->Execute("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES ('" + mac + "', '" + day + "', " +
                           std::to_string(hour) + ", '" + ip + "')");
  }

  static void Pump(int ms = 100)
  {
    // Drains pending GTK events until ms milliseconds have passed, sleeping 2 ms between passes;
    // Pump(20) makes about ten passes.
    long long end = MonotonicMs() + ms;
    while (MonotonicMs() < end) {
      while (gtk_events_pending())
        gtk_main_iteration_do(false);
      g_usleep(2000);
    }
  }
  static std::vector<std::string> Column(TLazVirtualStringTree& tree, int column)
  {
    std::vector<std::string> out;
    // Only visible nodes, and their text as the tree would draw it, so rows hidden by a filter or
    // the find box are left out.
    for (PVirtualNode n : tree.VisibleNodes())
      out.push_back(tree.OnGetText(n, column));
    return out;
  }
  static PVirtualNode RowOf(TLazVirtualStringTree& tree, const std::string& macText)
  {
    for (PVirtualNode n : tree.VisibleNodes())
      if (tree.OnGetText(n, 0) == macText)
        return n;
    return nullptr;
  }
  TfmDeviceManager* OpenManager()
  {
    TfmDeviceManager* w = TfmDeviceManager::Open(nullptr, nullptr);
    App->add_window(*w);
    Pump();
    return w;
  }
  static void CloseManager()
  {
    // Does nothing when no manager window is open.
    if (auto* w = TfmDeviceManager::Instance())
      w->close();
    Pump(50);
  }
};

}  // namespace

TEST_F(DeviceWindows, FilterAndFindShowTheRightDevices)
{
  Add("00:00:0C:00:00:01", true, "router");
  Add("00:00:0C:00:00:02", false, "phone");
  Add("B8:27:EB:00:00:03", false, "Pi in the hall");
  auto* w = OpenManager();
  ASSERT_EQ(w->stDevices->VisibleNodes().size(), 3u);
  EXPECT_FALSE(w->lbEmpty->get_visible());

  // Each filter with the comments it should leave, in the order the rows are shown.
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
  // Lower case still matches the two addresses starting 00:00:0C; the third starts B8:27:EB.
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
  // With no device to act on, none of these may be enabled.
  for (const char* a : {"acActivity", "acEdit", "acForget", "acMarkAsKnown", "acMarkAsUnknown", "acExport"})
    EXPECT_FALSE(w->ActionEnabled(a)) << a;
  EXPECT_TRUE(w->ActionEnabled("acImport"));
  EXPECT_FALSE(w->btExport->get_sensitive());
}
