// The main window's commands on a headless display, in this process: enabling rules through a sweep of
// test doubles, the properties and About windows, the shortcuts, the web commands through a recording
// browser registered for http and https, the MAC format as accessibility reads it, and the translation
// of every window. Nothing here sends a packet: the sweep's adapters and workers are doubles.
#include "app/windows/About.h"
#include "app/windows/Activity.h"
#include "app/windows/DeviceManager.h"
#include "app/windows/ErrorReport.h"
#include "app/windows/MainView.h"
#include "app/windows/NotifyPopup.h"
#include "app/windows/PartialInput.h"
#include "app/windows/Properties.h"
#include "app/windows/Settings.h"
#include "app/rules/SweepAlerts.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "core/data/PartialMatch.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/SettingsStores.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One adapter on a lab subnet; no packet leaves: the workers below are doubles.
class TOneAdapter : public ISweepAdapters
{
public:
  bool Up = true;
  std::vector<TSweepAdapter> List() override
  {
    if (!Up)
      return {};
    TSweepAdapter a;
    a.DisplayName = "lab0";
    a.HWAddr = StrToHWAddr("00:15:5D:00:00:01");
    a.IPv4Addrs = {StrToIPAddr("10.200.0.1").V4};
    a.IPv4Masks = {StrToIPAddr("255.255.255.0").V4};
    return {a};
  }
};

class TFakeWorker : public ISweepWorker
{
public:
  TIPAddr Address{};
  ISweepWorkerFactory::TDone Done;
  bool Detached = false;
  void Terminate() override {}
  void Detach() override { Detached = true; }
};

class THeldWorkers : public ISweepWorkerFactory
{
public:
  std::vector<std::unique_ptr<TFakeWorker>> Running;
  ISweepWorker* StartWorker(const TIPAddr& address, bool, TDone done) override
  {
    auto w = std::make_unique<TFakeWorker>();
    w->Address = address;
    w->Done = std::move(done);
    Running.push_back(std::move(w));
    return Running.back().get();
  }
  bool WaitAll(int) override { return true; }
  // Whether a worker probes ip now.
  bool Probes(const std::string& ip) const
  {
    return std::any_of(Running.begin(), Running.end(), [&](const auto& w) { return w->Address == StrToIPAddr(ip); });
  }
  // Ends the oldest running worker; it found a device with a web page when mac is given.
  void FinishOne(const std::string& mac = {}) { Finish(0, mac); }
  // Ends the worker probing ip, as FinishOne does.
  void FinishAt(const std::string& ip, const std::string& mac)
  {
    for (size_t i = 0; i < Running.size(); ++i)
      if (Running[i]->Address == StrToIPAddr(ip))
        return Finish(i, mac);
    ADD_FAILURE() << "no worker probes " << ip;
  }
  // Ends every worker of the sweep, the ones it starts meanwhile included; they find nothing. The sweep
  // starts its workers in batches across turns of the main loop: it is over once a turn starts none.
  ::testing::AssertionResult FinishSweep()
  {
    return PumpUntil("the sweep to start no more workers", [this] {
      if (Running.empty())
        return true;
      while (!Running.empty())
        FinishOne();
      return false;
    });
  }

private:
  void Finish(size_t place, const std::string& mac)
  {
    auto w = std::move(Running[place]);
    Running.erase(Running.begin() + static_cast<long>(place));
    TWorkerReport r;
    r.Address = w->Address;
    if (!mac.empty()) {
      r.MAC = StrToHWAddr(mac);
      r.Results = 3;
      r.PingTime = 1;
      r.WebPort = 8080;
    }
    if (!w->Detached)
      w->Done(*w, r);
  }
};

std::string BrowserRecord;

// The addresses the recording browser was given, once it has written at least atLeast of them; the test
// fails, naming the wait, when they do not come within the bound.
std::vector<std::string> BrowserAddresses(size_t atLeast)
{
  std::vector<std::string> lines;
  EXPECT_TRUE(PumpUntil("the browser to be given " + std::to_string(atLeast) + " address(es)", [&] {
    lines.clear();
    std::ifstream f(BrowserRecord);
    for (std::string line; std::getline(f, line);)
      lines.push_back(line);
    return lines.size() >= atLeast;
  }));
  return lines;
}

// Runs what the main loop has pending (frees and closes left for a later turn), without waiting for more.
void RunPending()
{
  while (gtk_events_pending())
    gtk_main_iteration_do(false);
}

void WriteFile(const std::string& path, const std::string& text)
{
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A device row of the program database, read through a connection of its own.
bool ReadDevice(const std::string& mac, bool& known, std::string& info)
{
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(GetDatabase()->FileName().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT KNOWN, INFO FROM DEVICE WHERE HWADDR = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, mac.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      found = true;
      known = sqlite3_column_int(st, 0) != 0;
      info = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return found;
}

// The text of one cell as assistive technology reads it.
std::string AccessibleCell(Gtk::TreeView& tree, int row, int column)
{
  AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(tree.gobj()));
  AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), row, column);
  if (!cell)
    return {};
  // A column with a picture and a text is a container cell; its text part carries the text.
  std::string text;
  auto read = [&text](AtkObject* part) {
    if (part && ATK_IS_TEXT(part) && text.empty()) {
      gchar* t = atk_text_get_text(ATK_TEXT(part), 0, -1);
      text = t ? t : "";
      g_free(t);
    }
  };
  read(cell);
  for (int i = 0; i < atk_object_get_n_accessible_children(cell); ++i) {
    AtkObject* part = atk_object_ref_accessible_child(cell, i);
    read(part);
    if (part)
      g_object_unref(part);
  }
  g_object_unref(cell);
  return text;
}

// Every caption, hint and column title of the main window, in widget order.
std::vector<std::string> MainWindowTexts(TfmSKWMain& w, const Glib::RefPtr<Gtk::Builder>&)
{
  std::vector<std::string> out;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
    if (widget.get_has_tooltip())
      out.push_back("tip:" + widget.get_tooltip_text());
    if (auto* tool = dynamic_cast<Gtk::ToolButton*>(&widget))
      out.push_back(tool->get_label());
    if (auto* item = dynamic_cast<Gtk::MenuItem*>(&widget)) {
      out.push_back(item->get_label());
      if (auto* sub = item->get_submenu())
        walk(*sub);
      return;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
      for (auto* child : container->get_children())
        walk(*child);
  };
  walk(w);
  walk(*w.pmOperations);
  walk(*w.pmTrayIcon);
  for (int i = 0; i < w.stMainView->ColumnCount(); ++i)
    out.push_back(w.stMainView->ColumnText(i));
  return out;
}

class MainCommandsWindow : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.CommandsTest", TGuiKind::Application, MakeHome); }
  static void TearDownTestSuite() { StopDesktop(); }
  // A scratch home: the program database, and a recording browser as the user's handler of web pages.
  static void MakeHome()
  {
    std::string home = Desktop->Scratch + "/home";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    BrowserRecord = Desktop->Scratch + "/browser.txt";
    std::string browser = Desktop->Scratch + "/fake-browser";
    WriteFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + BrowserRecord + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    WriteFile(home + "/.local/share/applications/skw-fake-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + browser +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    WriteFile(home + "/.config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=skw-fake-browser.desktop\n"
              "x-scheme-handler/https=skw-fake-browser.desktop\n");
  }

  TMemorySettings Store;
  TOneAdapter Adapters;
  THeldWorkers Workers;
  std::unique_ptr<TfmSKWMain> W;

  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    Store.Rows["AdvDhcpMonitor"] = false;
    Store.Rows["GenRescanFreq"] = int64_t{0};
    Store.Rows["GenIfName"] = std::string("lab0");
    Store.Rows["ViewMACSeparator"] = int64_t{2};
    std::remove(BrowserRecord.c_str());
    if (GlobalLanguage)
      GlobalLanguage->SetLanguage("English");
    // Each test starts from no device at all, as the first of a run does: a database of its own, made anew
    // when the suite runs again (--gtest_repeat), and the process-wide device list freed in TearDown.
    const std::string db = PerTestPath("devices-") + ".DB";
    fs::remove(db);
    SetDatabase(OpenDatabase(db));
  }
  void TearDown() override
  {
    if (W)
      W->FormDestroy();
    W.reset();
    // The windows that closed free themselves on a later turn: before the next test, not during it.
    RunPending();
    PartialListFinalize();
    DeviceListFinalize();
    SetDatabase(nullptr);
  }

  TfmSKWMain& Open(const std::string& services = {})
  {
    TMainStartup s;
    s.Store = &Store;
    s.SingleInstancePath = PerTestPath("channel-");
    s.SweepAdapters = &Adapters;
    s.SweepWorkers = &Workers;
    if (!services.empty()) {
      s.ServicesFile = Desktop->Scratch + "/Skeldwatch.conf";
      WriteFile(s.ServicesFile, services);
    }
    W = TfmSKWMain::Create(s);
    App->add_window(*W);
    // The rest of the start-up runs from the main loop; only then do the timer's ticks run the sweep's
    // status.
    EXPECT_TRUE(PumpUntil("the main window to finish its start-up", [this] { return W->Ready; }));
    return *W;
  }

  // A row as a finished sweep leaves it.
  PVirtualNode AddRow(const std::string& ip, const std::string& mac, uint16_t port = 0)
  {
    auto item = std::make_unique<TFoundDeviceItem>();
    item->IP = StrToIPAddr(ip);
    item->MAC = StrToHWAddr(mac);
    item->PingTime = 2;
    item->HttpPort = port;
    W->MainList->Add(std::move(item));
    W->UpdateActions();
    return W->stMainView->AllNodes().back();
  }

  // The properties window of row, opened by its shortcut; null when it does not show within the bound.
  TfmProperties* OpenProperties(PVirtualNode row)
  {
    W->stMainView->SelectNode(row);
    SendKey(*W, GDK_KEY_p, GDK_CONTROL_MASK);
    TfmProperties* p = nullptr;
    EXPECT_TRUE(PumpUntil("the properties window", [&] {
      p = dynamic_cast<TfmProperties*>(W->ModalWindow());
      return p && p->get_visible();
    }));
    return p;
  }
  // Whether the main window has no modal window in front of it.
  bool NoModal() { return W->ModalWindow() == nullptr; }

  Gtk::Widget* Widget(const char* id)
  {
    // The layout's widgets are reached through the window's menus and tool bar.
    std::function<Gtk::Widget*(Gtk::Widget&)> find = [&](Gtk::Widget& w) -> Gtk::Widget* {
      const char* name = gtk_buildable_get_name(GTK_BUILDABLE(w.gobj()));
      if (name && std::string(name) == id)
        return &w;
      if (auto* item = dynamic_cast<Gtk::MenuItem*>(&w))
        if (auto* sub = item->get_submenu())
          if (auto* r = find(*sub))
            return r;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children())
          if (auto* r = find(*child))
            return r;
      return nullptr;
    };
    for (Gtk::Widget* root : {static_cast<Gtk::Widget*>(W.get()), static_cast<Gtk::Widget*>(W->pmOperations),
                              static_cast<Gtk::Widget*>(W->pmTrayIcon)})
      if (auto* r = find(*root))
        return r;
    return nullptr;
  }
  bool Sensitive(const char* id)
  {
    Gtk::Widget* w = Widget(id);
    EXPECT_NE(w, nullptr) << id;
    // A tool button hands its action to the button inside it, which is what greys out.
    if (auto* tool = dynamic_cast<Gtk::ToolButton*>(w))
      w = tool->get_child();
    return w && w->is_sensitive();
  }
};

}  // namespace

TEST_F(MainCommandsWindow, SweepGreysSettingsAndAllDevicesEverywhereAndStopWaitsForTheLastWorker)
{
  Open();
  for (const char* id : {"tbSettings", "mmiSettings", "pmiSettings", "tbDeviceManager", "mmiDeviceManager"})
    EXPECT_TRUE(Sensitive(id)) << id;
  EXPECT_FALSE(Sensitive("mmiDarkMode"));
  EXPECT_FALSE(Sensitive("tbProperties")) << "no row selected";

  W->Action("acScanNow")->activate();
  ASSERT_TRUE(PumpUntil("the sweep to start its workers", [this] { return !Workers.Running.empty(); }));
  EXPECT_EQ(std::string(W->tbScanNow->get_label()), "Stop Now");
  for (const char* id : {"tbSettings", "mmiSettings", "pmiSettings", "tbDeviceManager", "mmiDeviceManager"})
    EXPECT_FALSE(Sensitive(id)) << id << " during a sweep";
  EXPECT_TRUE(Sensitive("tbScanNow")) << "the stop command";
  EXPECT_TRUE(Sensitive("pmiScanNow"));

  // A device found on 8080 while the sweep runs: Web-page follows the selection. A worker's report, the
  // selection and the stop below each change the enabling at once.
  Workers.FinishOne("00:0C:29:AA:BB:01");
  ASSERT_EQ(W->stMainView->RootNodeCount(), 1u);
  W->stMainView->SelectNode(W->stMainView->AllNodes().front());
  EXPECT_TRUE(Sensitive("pmiWebPage"));
  EXPECT_TRUE(Sensitive("pmiProperties"));

  W->Action("acScanNow")->activate();  // Stop Now
  EXPECT_FALSE(W->ActionEnabled("acScanNow")) << "a stop is pending while workers run";
  EXPECT_FALSE(Sensitive("tbScanNow"));
  while (Workers.Running.size() > 1)
    Workers.FinishOne();
  // Whatever those reports left for the main loop has run: still one worker, still no command.
  RunPending();
  EXPECT_FALSE(W->ActionEnabled("acScanNow"));
  EXPECT_FALSE(Sensitive("tbSettings"));
  Workers.FinishOne();
  ASSERT_TRUE(PumpUntil("the sweep to end", [this] { return !W->IsScanning(); }));
  EXPECT_TRUE(W->ActionEnabled("acScanNow"));
  EXPECT_EQ(std::string(W->tbScanNow->get_label()), "Scan Now");
  for (const char* id : {"tbSettings", "mmiSettings", "pmiSettings", "tbDeviceManager", "mmiDeviceManager"})
    EXPECT_TRUE(Sensitive(id)) << id << " after the sweep";

  // The adapter gone: the next tick greys Scan Now everywhere.
  Adapters.Up = false;
  ASSERT_TRUE(PumpUntil("the next tick to disable Scan Now", [this] { return !W->ActionEnabled("acScanNow"); }));
  EXPECT_FALSE(Sensitive("tbScanNow"));
  EXPECT_FALSE(Sensitive("pmiScanNow"));
}

TEST_F(MainCommandsWindow, PropertiesOkSavesKnownStateAndCommentCancelChangesNothing)
{
  Open();
  const std::string mac = "00:0C:29:12:34:56";
  DeviceDict()->FindOrAdd(StrToHWAddr(mac))->Info = "old";
  PVirtualNode row = AddRow("10.200.0.7", mac);

  W->stMainView->get_selection()->unselect_all();
  // The window handles the key before SendKey returns, where the command opens its window (as below); what
  // the key left for the main loop runs too.
  SendKey(*W, GDK_KEY_p, GDK_CONTROL_MASK);
  RunPending();
  EXPECT_EQ(W->ModalWindow(), nullptr) << "Ctrl+P without a selected row does nothing";

  TfmProperties* p = OpenProperties(row);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->get_visible());
  EXPECT_TRUE(p->get_modal());
  EXPECT_EQ(p->get_transient_for(), W.get());
  EXPECT_EQ(std::string(p->lbText[0]->get_text()), "IP address");
  EXPECT_EQ(std::string(p->lbValue[0]->get_text()), "10.200.0.7");
  EXPECT_EQ(std::string(p->lbValue[1]->get_text()), mac);
  EXPECT_EQ(std::string(p->lbValue[2]->get_text()), "VMware, Inc.");
  EXPECT_EQ(p->Comment(), "old");
  EXPECT_FALSE(p->cbKnownDevice->get_active());

  // Ctrl+A in the comment selects its text, as the key is handled; it opens no activity window.
  p->mmComment->grab_focus();
  SendKey(*p, GDK_KEY_a, GDK_CONTROL_MASK);
  Gtk::TextIter a, b;
  EXPECT_TRUE(p->mmComment->get_buffer()->get_selection_bounds(a, b));
  EXPECT_EQ(std::string(p->mmComment->get_buffer()->get_text(a, b)), "old");
  RunPending();
  EXPECT_TRUE(TfmActivity::OpenWindows().empty());

  p->SetComment("office printer");
  p->cbKnownDevice->set_active(true);
  p->btOK->clicked();
  ASSERT_TRUE(PumpUntil("the properties window to close", [this] { return NoModal(); }));
  bool known = false;
  std::string info;
  ASSERT_TRUE(ReadDevice(mac, known, info));
  EXPECT_TRUE(known);
  EXPECT_EQ(info, "office printer");
  EXPECT_EQ(AccessibleCell(*W->stMainView, 0, mcComment), "office printer") << "the row shows the new comment";

  // Cancelled by the window's close: neither the database nor the record changes.
  p = OpenProperties(row);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Comment(), "office printer");
  EXPECT_TRUE(p->cbKnownDevice->get_active());
  p->SetComment("changed");
  p->cbKnownDevice->set_active(false);
  p->response(Gtk::RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(PumpUntil("the properties window to close", [this] { return NoModal(); }));
  ASSERT_TRUE(ReadDevice(mac, known, info));
  EXPECT_TRUE(known);
  EXPECT_EQ(info, "office printer");
  EXPECT_EQ(DeviceDict()->Find(StrToHWAddr(mac))->Info, "office printer");

  // Its Activity button opens the device's calendar, which closes with the properties window.
  p = OpenProperties(row);
  ASSERT_NE(p, nullptr);
  p->btActivity->clicked();
  ASSERT_TRUE(PumpUntil("the activity window", [] { return !TfmActivity::OpenWindows().empty(); }));
  ASSERT_EQ(TfmActivity::OpenWindows().size(), 1u);
  TfmActivity* activity = TfmActivity::OpenWindows().front();
  EXPECT_EQ(activity->DeviceMAC, StrToHWAddr(mac));
  EXPECT_EQ(std::string(activity->lbVendorValue->get_text()), "VMware, Inc.");
  EXPECT_EQ(activity->get_transient_for(), p);
  p->response(Gtk::RESPONSE_DELETE_EVENT);
  EXPECT_TRUE(PumpUntil("the activity window to close with its properties window",
                        [] { return TfmActivity::OpenWindows().empty(); }));
  TfmActivity::CloseAll();

  // Enter in the comment accepts the window instead of breaking the line.
  p = OpenProperties(row);
  ASSERT_NE(p, nullptr);
  p->SetComment("front desk");
  p->mmComment->grab_focus();
  SendKey(*p, GDK_KEY_Return, GdkModifierType(0));
  ASSERT_TRUE(PumpUntil("the properties window to close", [this] { return NoModal(); }));
  ASSERT_TRUE(ReadDevice(mac, known, info));
  EXPECT_EQ(info, "front desk");
}

TEST_F(MainCommandsWindow, OneDialogAtATimeSettingsBringItForwardQuitStillQuits)
{
  Open();
  W->Action("acAbout")->activate();
  ASSERT_TRUE(PumpUntil("the About window", [this] { return dynamic_cast<TfmAbout*>(W->ModalWindow()) != nullptr; }));
  auto* about = dynamic_cast<Gtk::Dialog*>(W->ModalWindow());
  ASSERT_NE(dynamic_cast<TfmAbout*>(about), nullptr);
  // Each command brings the dialog forward before it returns; what they left for the main loop runs too.
  W->Action("acSettings")->activate();
  W->Action("acAbout")->activate();
  RunPending();
  EXPECT_EQ(W->ModalWindow(), about);
  EXPECT_TRUE(W->get_visible());
  // Quit from the tray is not held up by the dialog, which goes with the window.
  W->Action("acQuitApp")->activate();
  EXPECT_TRUE(W->Quitting) << "with a dialog open Quit quits";
  EXPECT_FALSE(W->get_visible());
}

TEST_F(MainCommandsWindow, WebPageOpensTheDevicesOwnAddressInTheBrowser)
{
  Open();
  PVirtualNode plain = AddRow("10.200.0.8", "00:0C:29:00:00:08");
  PVirtualNode web = AddRow("10.200.0.9", "00:0C:29:00:00:09", 8080);
  // The command follows the selection at once.
  W->stMainView->SelectNode(plain);
  EXPECT_FALSE(W->ActionEnabled("acWebPage"));
  W->stMainView->SelectNode(web);
  ASSERT_TRUE(W->ActionEnabled("acWebPage"));
  W->Action("acWebPage")->activate();
  auto opened = BrowserAddresses(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "http://10.200.0.9:8080");
}

TEST_F(MainCommandsWindow, ManualAndSiteLinkAreHiddenWithoutASiteAndOpenItWithOne)
{
  Open();
  EXPECT_FALSE(Widget("mmiHelpManual")->get_visible());
  EXPECT_FALSE(Widget("tbWebSite")->get_visible());
  EXPECT_FALSE(W->ActionEnabled("acHelp"));
  W->Action("acAbout")->activate();
  TfmAbout* about = nullptr;
  ASSERT_TRUE(
      PumpUntil("the About window", [&] { return (about = dynamic_cast<TfmAbout*>(W->ModalWindow())) != nullptr; }));
  std::string text = about->lbVersion->get_text();
  EXPECT_NE(text.find("Skeldwatch " + ProgramVersion() + " [" + BuildArchitecture() + "]"), std::string::npos) << text;
  EXPECT_EQ(text.find("http"), std::string::npos);
  about->lbVersionClick();
  // Nothing to wait for: this gives a browser the click would start (the handler looked up, the program spawned)
  // time to write what it was given (some seconds under ASan on 2 cores).
  Pump(3000);
  EXPECT_FALSE(fs::exists(BrowserRecord)) << "the About window's link opened something without a site";
  about->response(Gtk::RESPONSE_OK);
  W->FormDestroy();
  W.reset();

  // A plain-http site is no site at all.
  Open("site_url = http://maker.test\n");
  EXPECT_FALSE(Widget("mmiHelpManual")->get_visible());
  W->FormDestroy();
  W.reset();

  Open("site_url = https://maker.test/\n");
  EXPECT_TRUE(Widget("mmiHelpManual")->get_visible());
  EXPECT_TRUE(Widget("tbWebSite")->get_visible());
  W->Action("acHelp")->activate();
  W->Action("acAbout")->activate();
  ASSERT_TRUE(
      PumpUntil("the About window", [&] { return (about = dynamic_cast<TfmAbout*>(W->ModalWindow())) != nullptr; }));
  EXPECT_NE(std::string(about->lbVersion->get_text()).find("maker.test"), std::string::npos);
  about->lbVersionClick();
  auto opened = BrowserAddresses(2);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://maker.test/", "https://maker.test/products/skeldwatch/manual/"}));
  about->response(Gtk::RESPONSE_OK);
}

TEST_F(MainCommandsWindow, MacFormatChangeReachesTheAccessibleCellsAtOnce)
{
  Open();
  AddRow("10.200.0.10", "00:0C:29:AB:CD:EF");
  EXPECT_EQ(AccessibleCell(*W->stMainView, 0, mcMACAddress), "00:0C:29:AB:CD:EF");
  W->Action("acMACDelim")->activate(Glib::Variant<Glib::ustring>::create("1"));
  EXPECT_EQ(AccessibleCell(*W->stMainView, 0, mcMACAddress), "00-0C-29-AB-CD-EF");
  W->Action("acMACDelim")->activate(Glib::Variant<Glib::ustring>::create("0"));
  EXPECT_EQ(AccessibleCell(*W->stMainView, 0, mcMACAddress), "000C29ABCDEF");
  W->SaveSettings();
  EXPECT_EQ(std::get<int64_t>(Store.Rows["ViewMACSeparator"]), 0);
  auto* none = dynamic_cast<Gtk::CheckMenuItem*>(Widget("mmiMACDelimNone"));
  auto* colon = dynamic_cast<Gtk::CheckMenuItem*>(Widget("mmiMACDelimColon"));
  ASSERT_TRUE(none && colon);
  EXPECT_TRUE(none->get_active());
  EXPECT_FALSE(colon->get_active());
  W->Action("acMACDelim")->activate(Glib::Variant<Glib::ustring>::create("2"));

  // A language switch reaches the translated cell texts the same way.
  DeviceDict()->FindOrAdd(StrToHWAddr("00:0C:29:AB:CD:EF"));
  W->RefreshRows();
  EXPECT_EQ(AccessibleCell(*W->stMainView, 0, mcFirstSeen), "Today");
  W->LanguageItemClick("German");
  EXPECT_EQ(AccessibleCell(*W->stMainView, 0, mcFirstSeen), "Heute");
  W->LanguageItemClick("English");
  EXPECT_EQ(AccessibleCell(*W->stMainView, 0, mcFirstSeen), "Today");
}

TEST_F(MainCommandsWindow, GermanFrenchEnglishLeavesEveryCaptionInEnglishAndDialogsFollow)
{
  Open();
  auto english = MainWindowTexts(*W, {});
  W->LanguageItemClick("German");
  auto german = MainWindowTexts(*W, {});
  EXPECT_NE(german, english);
  EXPECT_NE(std::find(german.begin(), german.end(), "Über Skeldwatch"), german.end());
  EXPECT_NE(std::find(german.begin(), german.end(), "Speichern..."), german.end());

  // A dialog opened now is in German before it shows; what the user typed is never translated.
  PVirtualNode row = AddRow("10.200.0.11", "00:0C:29:00:00:11");
  DeviceDict()->FindOrAdd(StrToHWAddr("00:0C:29:00:00:11"))->Info = "Comment";
  TfmProperties* p = OpenProperties(row);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p->get_title()), "Eigenschaften");
  EXPECT_EQ(std::string(p->lbText[0]->get_text()), "IP-Adresse");
  EXPECT_EQ(std::string(p->cbKnownDevice->get_label()), Tr("I know this computer or device"));
  EXPECT_EQ(p->Comment(), "Comment") << "a comment that happens to be an English key stays as typed";
  p->response(Gtk::RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(PumpUntil("the properties window to close", [this] { return NoModal(); }));

  W->LanguageItemClick("French");
  W->LanguageItemClick("English");
  EXPECT_EQ(MainWindowTexts(*W, {}), english);

  W->Action("acAbout")->activate();
  TfmAbout* about = nullptr;
  ASSERT_TRUE(
      PumpUntil("the About window", [&] { return (about = dynamic_cast<TfmAbout*>(W->ModalWindow())) != nullptr; }));
  EXPECT_EQ(std::string(about->get_title()), "About");
  about->response(Gtk::RESPONSE_OK);
}

TEST_F(MainCommandsWindow, EveryWindowOpenedFromTheMainWindowIsInTheCurrentLanguageWhenItShows)
{
  Open();
  W->LanguageItemClick("German");
  PVirtualNode row = AddRow("10.200.0.12", "00:0C:29:00:00:12");
  W->stMainView->SelectNode(row);
  // The title a window has at the moment it is shown, whoever opens it.
  std::map<std::string, std::string> shownTitles;
  auto watch = [&shownTitles](Gtk::Window* w, const std::string& key) {
    shownTitles[key] = w->get_visible() ? std::string(w->get_title()) : std::string("(not shown)");
  };

  W->Action("acSettings")->activate();
  ASSERT_TRUE(PumpUntil("the settings window on screen",
                        [this] { return W->SettingsWindow != nullptr && W->SettingsWindow->get_visible(); }));
  watch(W->SettingsWindow.get(), "Settings");
  // A second settings window brings the open one forward instead.
  W->Action("acSettings")->activate();
  EXPECT_EQ(W->ModalWindow(), W->SettingsWindow.get());
  W->SettingsWindow->Cancel();
  ASSERT_TRUE(PumpUntil("the settings window to close", [this] { return W->SettingsWindow == nullptr; }));

  W->Action("acDeviceManager")->activate();
  ASSERT_TRUE(PumpUntil("the device manager on screen", [] {
    return TfmDeviceManager::Instance() != nullptr && TfmDeviceManager::Instance()->get_visible();
  }));
  watch(TfmDeviceManager::Instance(), "All devices ever seen on the network");
  TfmDeviceManager::CloseAll();

  SendKey(*W, GDK_KEY_a, GDK_CONTROL_MASK);  // the activity window of the selected row
  ASSERT_TRUE(PumpUntil("the activity window on screen", [] {
    return !TfmActivity::OpenWindows().empty() && TfmActivity::OpenWindows().front()->get_visible();
  }));
  ASSERT_EQ(TfmActivity::OpenWindows().size(), 1u);
  watch(TfmActivity::OpenWindows().front(), "Activity");
  TfmActivity::CloseAll();

  W->Action("acAbout")->activate();
  ASSERT_TRUE(
      PumpUntil("the About window on screen", [this] { return W->ModalWindow() && W->ModalWindow()->get_visible(); }));
  watch(W->ModalWindow(), "About");
  dynamic_cast<Gtk::Dialog*>(W->ModalWindow())->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(PumpUntil("the About window to close", [this] { return NoModal(); }));

  for (const auto& [english, title] : shownTitles) {
    EXPECT_NE(title, "(not shown)") << english;
    EXPECT_NE(title.find(Tr(english)), std::string::npos) << english << " shown as " << title;
    EXPECT_NE(Tr(english), english) << "German has its own text for " << english;
  }
}

TEST_F(MainCommandsWindow, DeviceManagerEditShowsTheStoredDeviceAndSavesOnlyOnOk)
{
  Open();
  const std::string mac = "00:0C:29:00:00:13";
  TDeviceItem* item = DeviceDict()->FindOrAdd(StrToHWAddr(mac));
  item->Info = "camera";
  GetDatabase()->SaveDevice(*item);
  W->Action("acDeviceManager")->activate();
  ASSERT_TRUE(PumpUntil("the device manager", [] { return TfmDeviceManager::Instance() != nullptr; }));
  TfmDeviceManager* dm = TfmDeviceManager::Instance();
  ASSERT_NE(dm, nullptr);
  PVirtualNode node = nullptr;
  for (PVirtualNode n : dm->stDevices->AllNodes())
    if (dm->stDevices->OnGetText(n, dmcMACAddress) == mac)
      node = n;
  ASSERT_NE(node, nullptr);
  dm->stDevices->SelectNode(node);

  for (bool accept : {false, true}) {
    dm->acEditExecute();
    ASSERT_TRUE(PumpUntil("the device's properties window", [dm] { return dm->Properties() != nullptr; }));
    TfmProperties* p = dm->Properties();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->get_visible());
    EXPECT_EQ(std::string(p->lbText[0]->get_text()), "MAC address");
    EXPECT_EQ(std::string(p->lbValue[0]->get_text()), mac);
    EXPECT_EQ(std::string(p->lbValue[1]->get_text()), "VMware, Inc.");
    EXPECT_EQ(std::string(p->lbText[2]->get_text()), "Last Seen");
    EXPECT_EQ(std::string(p->lbValue[2]->get_text()), "Today");
    EXPECT_EQ(p->Comment(), "camera");
    p->SetComment("door camera");
    p->cbKnownDevice->set_active(true);
    if (accept)
      p->btOK->clicked();
    else
      p->response(Gtk::RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(PumpUntil("the properties window to close", [dm] { return dm->Properties() == nullptr; }));
    bool known = false;
    std::string info;
    ASSERT_TRUE(ReadDevice(mac, known, info));
    EXPECT_EQ(known, accept);
    EXPECT_EQ(info, accept ? "door camera" : "camera");
    EXPECT_EQ(dm->stDevices->OnGetText(node, dmcComment), info);
  }
  TfmDeviceManager::CloseAll();
}

// The device manager forgets a device whose row the main list still shows. The status bar's count on every
// tick and the close of the alert pop-up only look it up: it stays out of memory, All Devices, an export
// and the database, and its row counts as unknown, as the row's picture shows it.
TEST_F(MainCommandsWindow, AForgottenDeviceStaysForgottenWhileItsRowIsListed)
{
  Open();
  const std::string mac = "00:0C:29:77:00:21";
  W->Action("acScanNow")->activate();
  ASSERT_TRUE(PumpUntil("a worker to probe 10.200.0.21", [this] { return Workers.Probes("10.200.0.21"); }));
  Workers.FinishAt("10.200.0.21", mac);
  ASSERT_TRUE(Workers.FinishSweep());
  ASSERT_TRUE(PumpUntil("the sweep's alert", [] { return !TfmNotifyPopup::All().empty(); }));
  ASSERT_EQ(TfmNotifyPopup::All().size(), 1u) << "the sweep ended with its alert";
  EXPECT_EQ(std::string(W->sbMainPanel[1]->get_text()), "1 / 1");  // this computer, and the new device
  ASSERT_TRUE(W->ActionEnabled("acDeviceManager"));

  W->Action("acDeviceManager")->activate();
  ASSERT_TRUE(PumpUntil("the device manager", [] { return TfmDeviceManager::Instance() != nullptr; }));
  TfmDeviceManager* dm = TfmDeviceManager::Instance();
  ASSERT_NE(dm, nullptr);
  for (PVirtualNode n : dm->stDevices->AllNodes())
    if (dm->stDevices->OnGetText(n, dmcMACAddress) == mac)
      dm->stDevices->SelectNode(n);
  ASSERT_EQ(dm->stDevices->SelectedCount(), 1u);
  dm->acForgetExecute();
  ASSERT_NE(dm->ForgetQuestion(), nullptr);
  dm->ForgetQuestion()->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(PumpUntil("the forget question to go", [dm] { return dm->ForgetQuestion() == nullptr; }));
  dm->close();
  ASSERT_TRUE(PumpUntil("the device manager to close", [] { return TfmDeviceManager::Instance() == nullptr; }));
  ASSERT_EQ(TfmDeviceManager::Instance(), nullptr);

  // The pop-up closes: the window selects the first unknown row, the forgotten device's. Then ticks run,
  // each counting the listed rows again: the test blanks the count, and the tick's count fills it.
  TfmNotifyPopup::All()[0]->OKButton->clicked();
  ASSERT_TRUE(PumpUntil("a row to be selected", [this] { return W->stMainView->FirstSelected() != nullptr; }));
  for (int tick = 1; tick <= 2; ++tick) {
    W->sbMainPanel[1]->set_text("");
    ASSERT_TRUE(PumpUntil("tick " + std::to_string(tick) + " to count the devices",
                          [this] { return !std::string(W->sbMainPanel[1]->get_text()).empty(); }));
  }
  PVirtualNode selected = W->stMainView->FirstSelected();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(IPAddrToStr(W->MainList->GetFoundItem(selected)->IP), "10.200.0.21");
  EXPECT_EQ(std::string(W->sbMainPanel[1]->get_text()), "1 / 1");
  EXPECT_EQ(DeviceDict()->Find(StrToHWAddr(mac)), nullptr);

  W->Action("acDeviceManager")->activate();
  ASSERT_TRUE(PumpUntil("the device manager", [] { return TfmDeviceManager::Instance() != nullptr; }));
  dm = TfmDeviceManager::Instance();
  ASSERT_NE(dm, nullptr);
  std::vector<std::string> shown;
  for (PVirtualNode n : dm->stDevices->AllNodes())
    shown.push_back(dm->stDevices->OnGetText(n, dmcMACAddress));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "00:15:5D:00:00:01"), shown.end()) << "this computer";
  EXPECT_EQ(std::find(shown.begin(), shown.end(), mac), shown.end());
  const std::string exported = PerTestPath("store-") + ".xml";
  dm->ExportToXml(exported);
  std::ifstream in(exported);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("HWAddr=\"00155D000001\""), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("000C29770021"), std::string::npos) << text.str();
  TfmDeviceManager::CloseAll();
  bool known = false;
  std::string info;
  EXPECT_FALSE(ReadDevice(mac, known, info));
}

// The alert lists the unknown devices as the main list shows them, sorted by address from high to low,
// whatever order the workers finished in.
TEST_F(MainCommandsWindow, AlertFollowsTheSortedMainListNotTheOrderWorkersFinished)
{
  Store.Rows["GenSortColumn"] = int64_t{mcIPAddress};
  Store.Rows["GenSortDesc"] = int64_t{1};
  Open();
  W->Action("acScanNow")->activate();
  const char* const hosts[] = {"12", "11", "13", "14"};
  ASSERT_TRUE(PumpUntil("workers to probe 10.200.0.11 to 14", [&] {
    return std::all_of(std::begin(hosts), std::end(hosts),
                       [&](const char* host) { return Workers.Probes(std::string("10.200.0.") + host); });
  }));
  for (const char* host : hosts)
    Workers.FinishAt(std::string("10.200.0.") + host, std::string("00:0C:29:77:00:") + host);
  ASSERT_TRUE(Workers.FinishSweep());
  ASSERT_TRUE(PumpUntil("the sweep's alert", [] { return !TfmNotifyPopup::All().empty(); }));
  std::vector<std::string> list;
  for (PVirtualNode n : W->stMainView->VisibleNodes())
    list.push_back(W->MainList->stMainViewGetText(n, mcIPAddress));
  EXPECT_EQ(list, (std::vector<std::string>{"10.200.0.14", "10.200.0.13", "10.200.0.12", "10.200.0.11", "10.200.0.1"}));
  const std::vector<std::string> shown = {"10.200.0.14", "10.200.0.13", "10.200.0.12", "10.200.0.11"};

  ASSERT_EQ(TfmNotifyPopup::All().size(), 1u);
  TfmNotifyPopup* popup = TfmNotifyPopup::All()[0];
  std::vector<std::string> rows;
  for (PVirtualNode n : popup->stMainView->VisibleNodes())
    rows.push_back(popup->stMainView->OnGetText(n, 0));
  EXPECT_EQ(rows, shown);

  // The mail the alert would send, from the same list.
  W->Settings.AdvEnableMail = true;
  W->Settings.AdvMailServer = "mail.lab.test";
  W->Settings.AdvRecipients = "admin@lab.test";
  std::vector<std::string> mail;
  for (const TAlertMailLine& line : W->Alerts->ComposeMail(W->Alerts->UnknownDevices()).Lines)
    mail.push_back(line.Text.substr(0, line.Text.find('\t')));
  EXPECT_EQ(mail, shown);
  popup->OKButton->clicked();
  EXPECT_TRUE(PumpUntil("the alert pop-up to go", [] { return TfmNotifyPopup::All().empty(); }));
}

namespace {

// The columns of a list cut shorter than their header's natural width (the caption and the sort arrow,
// whole), as "caption: width < natural".
std::vector<std::string> CutHeaders(TLazVirtualStringTree& tree)
{
  std::vector<std::string> cut;
  for (auto* c : tree.get_columns()) {
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(gtk_tree_view_column_get_button(c->gobj()), &minimum, &natural);
    if (c->get_visible() && c->get_width() < natural)
      cut.push_back(std::string(c->get_title()) + ": " + std::to_string(c->get_width()) + " < " +
                    std::to_string(natural));
  }
  return cut;
}

// The columns of tree cut shorter than their headers once its window has laid them out: the window draws a
// frame begun after this call (each frame lays out what changed before it, texts and widths), and then the
// first moment none is cut, or the bound, when the test fails naming the wait.
std::vector<std::string> LaidOutCutHeaders(TLazVirtualStringTree& tree, const std::string& what)
{
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(tree.get_toplevel()->gobj()));
  if (!clock) {
    ADD_FAILURE() << what << ": its window is not on screen";
    return CutHeaders(tree);
  }
  int frames = 0;
  gulong counter = g_signal_connect(clock, "after-paint",
                                    G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<int*>(n); }), &frames);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  std::vector<std::string> cut;
  EXPECT_TRUE(PumpUntil(what + " laid out with every header whole", [&] {
    cut = CutHeaders(tree);
    return frames > 0 && cut.empty();
  }));
  g_signal_handler_disconnect(clock, counter);
  return cut;
}

// The controls below a window that a screen reader can move to and that read without a name, as "role#id";
// the cells of a list are named by their own texts and are not walked.
std::vector<std::string> UnnamedControls(Gtk::Widget& root)
{
  std::vector<std::string> unnamed;
  std::function<void(AtkObject*)> walk = [&](AtkObject* object) {
    AtkRole role = atk_object_get_role(object);
    AtkStateSet* states = atk_object_ref_state_set(object);
    bool focusable = atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE);
    g_object_unref(states);
    const char* name = atk_object_get_name(object);
    if (focusable && (!name || !*name)) {
      std::string id;
      if (GtkWidget* w = GTK_IS_ACCESSIBLE(object) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) : nullptr)
        if (const char* n = gtk_buildable_get_name(GTK_BUILDABLE(w)))
          id = n;
      unnamed.push_back(std::string(atk_role_get_name(role)) + "#" + id);
    }
    if (role == ATK_ROLE_TABLE || role == ATK_ROLE_TREE_TABLE)
      return;
    for (int i = 0; i < atk_object_get_n_accessible_children(object); ++i)
      if (AtkObject* child = atk_object_ref_accessible_child(object, i)) {
        walk(child);
        g_object_unref(child);
      }
  };
  walk(gtk_widget_get_accessible(GTK_WIDGET(root.gobj())));
  return unnamed;
}

std::string AccessibleName(Gtk::Widget& widget)
{
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
  return name ? name : "";
}

// Whether a label shows part of its text selected.
bool HasSelection(Gtk::Label& label)
{
  int start = 0, end = 0;
  return label.get_selection_bounds(start, end) && start != end;
}

// The caption of a dialog's button for a response, "" when it has none.
std::string ButtonCaption(void* dialog, int response)
{
  GtkWidget* button = dialog ? gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response) : nullptr;
  const char* label = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label ? label : "";
}

}  // namespace

TEST_F(MainCommandsWindow, DialogButtonsSpeakTheProgramsLanguageNotTheDesktops)
{
  Open();
  AddRow("10.200.0.16", "00:0C:29:00:00:16");
  TDeviceItem* item = DeviceDict()->FindOrAdd(StrToHWAddr("00:0C:29:00:00:16"));
  GetDatabase()->SaveDevice(*item);
  ASSERT_STREQ(g_dgettext("gtk30", "_Cancel"), "_Cancel") << "the desktop's language is English";
  W->LanguageItemClick("German");
  ASSERT_NE(Tr("Cancel"), "Cancel");
  // Gone before the next command opens its own, which would otherwise be taken for it.
  auto closeFileDialog = [](GtkFileChooser* dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(PumpUntil("the file dialog to close", [] { return VisibleFileDialog() == nullptr; }));
  };

  // The main list's Save to File.
  W->Action("acSaveToFile")->activate();
  GtkFileChooser* chooser = OpenFileDialog();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(ButtonCaption(chooser, GTK_RESPONSE_ACCEPT), Tr("Save"));
  EXPECT_EQ(ButtonCaption(chooser, GTK_RESPONSE_CANCEL), Tr("Cancel"));
  closeFileDialog(chooser);

  // All Devices: the Forget question, Export and Import.
  W->Action("acDeviceManager")->activate();
  ASSERT_TRUE(PumpUntil("the device manager", [] { return TfmDeviceManager::Instance() != nullptr; }));
  TfmDeviceManager* dm = TfmDeviceManager::Instance();
  ASSERT_NE(dm, nullptr);
  dm->stDevices->SelectNode(dm->stDevices->AllNodes().front());
  dm->acForgetExecute();
  ASSERT_NE(dm->ForgetQuestion(), nullptr);
  EXPECT_EQ(ButtonCaption(dm->ForgetQuestion()->gobj(), GTK_RESPONSE_CANCEL), Tr("Cancel"));
  EXPECT_EQ(ButtonCaption(dm->ForgetQuestion()->gobj(), GTK_RESPONSE_OK), Tr("OK"));
  dm->ForgetQuestion()->response(Gtk::RESPONSE_CANCEL);
  ASSERT_TRUE(PumpUntil("the forget question to go", [dm] { return dm->ForgetQuestion() == nullptr; }));
  struct
  {
    void (TfmDeviceManager::*Command)();
    std::string Accept;
  } choosers[] = {{&TfmDeviceManager::acExportExecute, Tr("Save")}, {&TfmDeviceManager::acImportExecute, Tr("Open")}};
  for (const auto& c : choosers) {
    (dm->*c.Command)();
    chooser = OpenFileDialog();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(ButtonCaption(chooser, GTK_RESPONSE_ACCEPT), c.Accept);
    EXPECT_EQ(ButtonCaption(chooser, GTK_RESPONSE_CANCEL), Tr("Cancel"));
    closeFileDialog(chooser);
  }
  TfmDeviceManager::CloseAll();

  // The settings window: its sound chooser and the box that refuses a bad value.
  W->Action("acSettings")->activate();
  ASSERT_TRUE(PumpUntil("the settings window", [this] { return W->SettingsWindow != nullptr; }));
  TfmSettings* settings = W->SettingsWindow.get();
  ASSERT_NE(settings, nullptr);
  settings->btPlaySound->clicked();
  ASSERT_NE(settings->FileDialog(), nullptr);
  EXPECT_EQ(ButtonCaption(settings->FileDialog()->gobj(), GTK_RESPONSE_ACCEPT), Tr("Open"));
  EXPECT_EQ(ButtonCaption(settings->FileDialog()->gobj(), GTK_RESPONSE_CANCEL), Tr("Cancel"));
  settings->FileDialog()->response(Gtk::RESPONSE_CANCEL);
  ASSERT_TRUE(PumpUntil("the sound chooser to go", [settings] { return settings->FileDialog() == nullptr; }));
  settings->edCustomRange->set_text("not a range");
  settings->btOKClick();
  ASSERT_NE(settings->MessageBox(), nullptr);
  EXPECT_EQ(ButtonCaption(settings->MessageBox()->gobj(), GTK_RESPONSE_OK), Tr("OK"));
  settings->MessageBox()->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(PumpUntil("the refusal to go", [settings] { return settings->MessageBox() == nullptr; }));
  settings->Cancel();
  ASSERT_TRUE(PumpUntil("the settings window to close", [this] { return W->SettingsWindow == nullptr; }));

  // The error report that nobody asked for.
  TErrorReport::Show("test failure");
  ASSERT_NE(TErrorReport::Dialog(), nullptr);
  EXPECT_EQ(ButtonCaption(TErrorReport::Dialog()->gobj(), GTK_RESPONSE_OK), Tr("OK"));
  TErrorReport::Close();
}

TEST_F(MainCommandsWindow, EveryControlOfEveryWindowHasANameInTheCurrentLanguage)
{
  Open();
  PVirtualNode row = AddRow("10.200.0.15", "00:0C:29:00:00:15");
  W->stMainView->SelectNode(row);
  W->LanguageItemClick("German");
  using TNames = std::vector<std::string>;
  EXPECT_EQ(UnnamedControls(*W), TNames{}) << "main window";

  W->Action("acSettings")->activate();
  ASSERT_TRUE(PumpUntil("the settings window", [this] { return W->SettingsWindow != nullptr; }));
  TfmSettings* settings = W->SettingsWindow.get();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(UnnamedControls(*settings), TNames{}) << "settings";
  // Each after the text that labels it on screen, in German.
  EXPECT_EQ(AccessibleName(*settings->udMaxThreads), Tr("Scan this many devices simultaneously:"));
  EXPECT_EQ(AccessibleName(*settings->leRecipients), Tr("To"));
  EXPECT_EQ(AccessibleName(*settings->fePlaySound), Tr("Play sound on detection"));
  EXPECT_EQ(AccessibleName(*settings->btPlaySound), Tr("Choose a file"));
  EXPECT_NE(Tr("Choose a file"), "Choose a file");
  settings->acAddPartialExecute();
  ASSERT_TRUE(PumpUntil("the prefix input", [settings] { return settings->PartialInput() != nullptr; }));
  EXPECT_EQ(UnnamedControls(*settings->PartialInput()), TNames{}) << "prefix input";
  settings->PartialInput()->close();
  ASSERT_TRUE(PumpUntil("the prefix input to go", [settings] { return settings->PartialInput() == nullptr; }));
  settings->Cancel();
  ASSERT_TRUE(PumpUntil("the settings window to close", [this] { return W->SettingsWindow == nullptr; }));

  W->Action("acDeviceManager")->activate();
  ASSERT_TRUE(PumpUntil("the device manager", [] { return TfmDeviceManager::Instance() != nullptr; }));
  EXPECT_EQ(UnnamedControls(*TfmDeviceManager::Instance()), TNames{}) << "All Devices";
  TfmDeviceManager::CloseAll();

  // The activity window opens on screen with nothing selected; its month buttons read as what they do.
  SendKey(*W, GDK_KEY_a, GDK_CONTROL_MASK);
  ASSERT_TRUE(PumpUntil("the activity window on screen", [] {
    return !TfmActivity::OpenWindows().empty() && TfmActivity::OpenWindows().front()->get_mapped();
  }));
  ASSERT_EQ(TfmActivity::OpenWindows().size(), 1u);
  TfmActivity* activity = TfmActivity::OpenWindows().front();
  EXPECT_EQ(UnnamedControls(*activity), TNames{}) << "Activity";
  EXPECT_FALSE(HasSelection(*activity->lbMacAddressValue)) << "the MAC value opens selected";
  EXPECT_FALSE(HasSelection(*activity->lbVendorValue));
  Gtk::Widget* next = nullptr;
  for (auto* child : dynamic_cast<Gtk::Container*>(activity->lbMonth->get_parent())->get_children())
    if (AccessibleName(*child) == Tr("Next month"))
      next = child;
  ASSERT_NE(next, nullptr) << "no button reads as " << Tr("Next month");
  EXPECT_EQ(AccessibleName(*activity->clCal), std::string(activity->lbMonth->get_text()));
  dynamic_cast<Gtk::Button*>(next)->clicked();
  EXPECT_EQ(AccessibleName(*activity->clCal), std::string(activity->lbMonth->get_text())) << "the calendar follows";
  TfmActivity::CloseAll();

  TfmProperties* p = OpenProperties(row);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(UnnamedControls(*p), TNames{}) << "properties";
  for (auto* value : p->lbValue)
    EXPECT_FALSE(HasSelection(*value));
  p->response(Gtk::RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(PumpUntil("the properties window to close", [this] { return NoModal(); }));

  W->Action("acAbout")->activate();
  ASSERT_TRUE(PumpUntil("the About window", [this] { return W->ModalWindow() != nullptr; }));
  EXPECT_EQ(UnnamedControls(*W->ModalWindow()), TNames{}) << "About";
  dynamic_cast<Gtk::Dialog*>(W->ModalWindow())->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(PumpUntil("the About window to close", [this] { return NoModal(); }));

  TfmNotifyPopup* popup = TfmNotifyPopup::Create("");
  popup->SetTitle(AlertText(1));
  popup->AddDevice("10.200.0.15", "00:0C:29:00:00:15");
  popup->Popup(W.get());
  ASSERT_TRUE(PumpUntil("the alert pop-up on screen", [popup] { return popup->get_mapped(); }));
  EXPECT_EQ(UnnamedControls(*popup), TNames{}) << "alert pop-up";
  TfmNotifyPopup::FreeAll();
}

TEST_F(MainCommandsWindow, EveryColumnIsAsWideAsItsTranslatedHeader)
{
  Store.Rows["GenSortColumn"] = int64_t{mcFirstSeen};  // the sort arrow takes room beside the caption
  Open();
  W->stMainView->SelectNode(AddRow("10.200.0.14", "00:0C:29:00:00:14"));
  using TCut = std::vector<std::string>;
  for (const char* language : {"German", "Russian", "English"}) {
    SCOPED_TRACE(language);
    W->LanguageItemClick(language);
    EXPECT_EQ(LaidOutCutHeaders(*W->stMainView, "the main list"), TCut{}) << "main list";

    W->Action("acDeviceManager")->activate();
    ASSERT_TRUE(PumpUntil("the device manager", [] { return TfmDeviceManager::Instance() != nullptr; }));
    EXPECT_EQ(LaidOutCutHeaders(*TfmDeviceManager::Instance()->stDevices, "All Devices"), TCut{}) << "All Devices";
    TfmDeviceManager::CloseAll();

    SendKey(*W, GDK_KEY_a, GDK_CONTROL_MASK);
    ASSERT_TRUE(PumpUntil("the activity window", [] { return !TfmActivity::OpenWindows().empty(); }));
    ASSERT_EQ(TfmActivity::OpenWindows().size(), 1u);
    EXPECT_EQ(LaidOutCutHeaders(*TfmActivity::OpenWindows().front()->stReport, "the activity report"), TCut{})
        << "Activity";
    TfmActivity::CloseAll();

    W->Action("acSettings")->activate();
    ASSERT_TRUE(PumpUntil("the settings window", [this] { return W->SettingsWindow != nullptr; }));
    W->SettingsWindow->pcSettings->set_current_page(2);
    EXPECT_EQ(LaidOutCutHeaders(*W->SettingsWindow->lbPartialMatch, "the prefix rules"), TCut{}) << "prefix rules";
    W->SettingsWindow->Cancel();
    ASSERT_TRUE(PumpUntil("the settings window to close", [this] { return W->SettingsWindow == nullptr; }));
  }
}

TEST_F(MainCommandsWindow, PortNoteStaysReadableWhileInstantDetectionHasNoPort)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a network namespace of its own";
  // The watcher runs in an empty network namespace of this test's own, where the test holds UDP port 67
  // without sharing it, as another DHCP server would.
  ASSERT_EQ(unshare(CLONE_NEWNET), 0);
  int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(67);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Store.Rows["AdvDhcpMonitor"] = true;
  Open();
  ASSERT_TRUE(W->DhcpListenerClosed());
  auto panel = [this] { return std::string(W->sbMainPanel[0]->get_text()); };
  auto hint = [this] { return std::string(W->sbMainPanel[0]->get_tooltip_text()); };
  const std::string note = ListenerClosedNote;
  EXPECT_EQ(panel(), note);
  EXPECT_EQ(hint(), note) << "the panel cuts the note; its hint holds it whole";

  // A sweep and its end leave the note in place.
  W->Action("acScanNow")->activate();
  ASSERT_TRUE(PumpUntil("the sweep to start its workers", [this] { return !Workers.Running.empty(); }));
  EXPECT_EQ(hint(), note) << "during the sweep";
  while (!Workers.Running.empty())
    Workers.FinishOne();
  ASSERT_TRUE(PumpUntil("the sweep to end", [this] { return !W->IsScanning(); }));
  EXPECT_EQ(panel(), note);
  EXPECT_EQ(hint(), note);

  // In German, in the status bar from the next tick on, and under the check box of the settings window.
  W->LanguageItemClick("German");
  ASSERT_NE(Tr(note), note);
  EXPECT_TRUE(PumpUntil("the next tick to give the note in German", [&] { return hint() == Tr(note); }));
  EXPECT_EQ(hint(), Tr(note));
  W->Action("acSettings")->activate();
  ASSERT_TRUE(PumpUntil("the settings window", [this] { return W->SettingsWindow != nullptr; }));
  EXPECT_TRUE(W->SettingsWindow->lbDhcpNote->get_visible());
  EXPECT_EQ(std::string(W->SettingsWindow->lbDhcpNote->get_text()), Tr(note));

  // Instant detection switched off: nothing more to say.
  W->SettingsWindow->cgScanningOptions[0]->set_active(false);
  W->SettingsWindow->btOKClick();
  ASSERT_TRUE(PumpUntil("the settings window to close", [this] { return W->SettingsWindow == nullptr; }));
  EXPECT_FALSE(W->DhcpListenerClosed());
  EXPECT_EQ(panel(), Tr("Idle"));
  EXPECT_EQ(hint(), "");
  close(holder);
}
