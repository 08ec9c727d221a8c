// The settings window and the approved-prefix dialog in this process on a headless display, over the real
// main window. The main settings live in memory; devices and prefix rules in a database file of the test's
// own; the adapters come from a test double. Nothing here starts a sweep or the DHCP watcher.
#include "app/windows/MainView.h"
#include "app/desktop/Secrets.h"
#include "app/windows/Settings.h"
#include "core/data/Database.h"
#include "core/base/DateTime.h"
#include "core/data/DeviceList.h"
#include "core/base/Lang.h"
#include "core/data/PartialMatch.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/SettingsStores.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace fs = std::filesystem;

namespace {

// The adapters the window lists.
struct TFakeAdapter
{
  std::string Name, Ip, Mask, Gateway;
};
std::vector<TFakeAdapter> FakeAdapters;

class TFakeIfList : public TIfList
{
public:
  void Update() override
  {
    FItems.clear();
    for (const auto& a : FakeAdapters) {
      TIfItem* item = FindOrAdd(a.Name);
      item->IPv4Addrs.push_back(StrToIPv4(a.Ip));
      item->IPv4Masks.push_back(StrToIPv4(a.Mask));
      if (!a.Gateway.empty())
        item->Gateways.Add(TIPAddr::FromString(a.Gateway));
    }
  }
};

// Every visible message box's primary text.
std::vector<std::string> MessageBoxTexts()
{
  std::vector<std::string> out;
  for (auto* w : Gtk::Window::list_toplevels())
    if (auto* box = dynamic_cast<Gtk::MessageDialog*>(w); box && box->get_visible())
      out.push_back(box->property_text().get_value());
  return out;
}

// Every visible message box's title.
std::vector<std::string> MessageBoxTitles()
{
  std::vector<std::string> out;
  for (auto* w : Gtk::Window::list_toplevels())
    if (auto* box = dynamic_cast<Gtk::MessageDialog*>(w); box && box->get_visible())
      out.push_back(box->get_title());
  return out;
}

// Whether window still exists (shown or not).
bool Exists(Gtk::Window* window)
{
  std::vector<Gtk::Window*> all = Gtk::Window::list_toplevels();
  return std::find(all.begin(), all.end(), window) != all.end();
}

// Answers every visible message box and waits until they are freed (each on a later turn).
void CloseMessageBoxes()
{
  std::vector<Gtk::Window*> answered;
  for (auto* w : Gtk::Window::list_toplevels())
    if (auto* box = dynamic_cast<Gtk::MessageDialog*>(w); box && box->get_visible()) {
      box->response(Gtk::RESPONSE_OK);
      answered.push_back(w);
    }
  EXPECT_TRUE(PumpUntil("the answered message boxes to be freed",
                        [&] { return std::none_of(answered.begin(), answered.end(), Exists); }));
}

// Every caption the window shows: labels, buttons, frames, tabs, drop-down items, column titles, title.
void Captions(Gtk::Widget& w, std::vector<std::string>& out)
{
  if (auto* label = dynamic_cast<Gtk::Label*>(&w))
    out.push_back("label:" + label->get_text());
  if (auto* frame = dynamic_cast<Gtk::Frame*>(&w))
    out.push_back("frame:" + frame->get_label());
  if (auto* button = dynamic_cast<Gtk::Button*>(&w))
    out.push_back("button:" + button->get_label());
  if (auto* combo = dynamic_cast<Gtk::ComboBoxText*>(&w)) {
    combo->get_model()->foreach_iter([&](const Gtk::TreeModel::iterator& it) {
      Glib::ustring text;
      it->get_value(0, text);
      out.push_back("item:" + text);
      return false;
    });
  }
  if (auto* tree = dynamic_cast<Gtk::TreeView*>(&w))
    for (auto* column : tree->get_columns())
      out.push_back("column:" + column->get_title());
  if (auto* notebook = dynamic_cast<Gtk::Notebook*>(&w))
    for (int i = 0; i < notebook->get_n_pages(); ++i)
      out.push_back("tab:" + notebook->get_tab_label_text(*notebook->get_nth_page(i)));
  if (auto* container = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : container->get_children())
      Captions(*child, out);
}

class SettingsWindow : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.SettingsTest"); }
  static void TearDownTestSuite() { StopDesktop(); }

  TMemorySettings Store;
  std::string Dir;
  std::unique_ptr<TNetFactoryScope> NetScope;
  std::function<void(const TTestMail&, TTestMailDone)> RealSender = SendTestMail;

  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    Dir = PerTestPath();
    fs::remove_all(Dir);
    fs::create_directories(Dir + "/home");
    setenv("HOME", (Dir + "/home").c_str(), 1);
    SetDatabase(OpenDatabase(Dir + "/Skeldwatch.DB"));
    Store.Rows["AdvDhcpMonitor"] = false;
    Store.Rows["GenRescanFreq"] = int64_t{0};
    Store.Rows["GenIfName"] = std::string("Ethernet (eth0)");
    FakeAdapters = {{"Ethernet (eth0)", "192.168.1.5", "255.255.255.0", ""},
                    {"Wireless LAN (wlan0)", "10.0.0.7", "255.255.0.0", "10.0.0.1"}};
    NetScope = std::make_unique<TNetFactoryScope>();
    SetIfListFactory([] {
      auto list = std::make_unique<TFakeIfList>();
      list->Refresh();
      return list;
    });
    if (GlobalLanguage)
      GlobalLanguage->SetLanguage("English");
  }
  void TearDown() override
  {
    CloseMessageBoxes();
    SendTestMail = RealSender;
    NetScope.reset();
    PartialListFinalize();
    DeviceListFinalize();
    SetDatabase(nullptr);
  }

  // Starts a real, unlocked Secret Service on the desktop's bus and waits until it takes a password.
  void StartKeyring(TLibSecretStore& secrets, std::unique_ptr<TDesktopProgram>& keyring)
  {
    fs::create_directories(Dir + "/keyring");
    // The desktop outlives a run of the suite (--gtest_repeat): the keyring of an earlier run must have left
    // the bus, or this one finds its name taken and ends.
    ASSERT_TRUE(Desktop->WaitBusNameReleased("org.freedesktop.secrets", WaitBoundMs))
        << "waited " << WaitBoundMs / 1000 << " s for an earlier secret service to leave the bus";
    // The keyring library keeps the service it first reached, with its session, for the life of the process
    // and does not notice that service go; after an earlier run every call would fail with "no such session".
    secret_service_disconnect();
    // The unlock password comes from a file, so that the shell becomes the daemon and the end of the test
    // stops the daemon itself (after a pipe it would be the shell's child and outlive it, holding the name).
    std::ofstream(Dir + "/keyring-password") << "unlock";
    keyring = std::make_unique<TDesktopProgram>(
        *Desktop,
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets < '" +
                                     Dir + "/keyring-password'"},
        std::vector<std::string>{"HOME=" + Dir + "/keyring", "XDG_DATA_HOME=" + Dir + "/keyring"}, false);
    // Only once this daemon owns the name: an earlier call would have the bus start another, locked one.
    ASSERT_TRUE(Desktop->WaitBusName("org.freedesktop.secrets", WaitBoundMs))
        << "the keyring daemon did not take its name on the bus\n"
        << keyring->ErrorOutput();
    // Ready once it takes a password (its default collection is made after it answers on the bus).
    for (long long until = MonotonicMs() + WaitBoundMs; !StoreAndWait(secrets, "probe");) {
      ASSERT_LT(MonotonicMs(), until) << "waited " << WaitBoundMs / 1000 << " s for the keyring to take a password\n"
                                      << keyring->ErrorOutput();
      Pump(100);  // a pause between tries, not a wait for the answer
    }
  }
  static bool StoreAndWait(TLibSecretStore& secrets, const std::string& v)
  {
    auto result = std::make_shared<int>(-1);
    secrets.Store(v, [result](bool ok) { *result = ok; });
    EXPECT_TRUE(PumpUntil("the keyring to answer a store", [&] { return *result >= 0; }));
    return *result == 1;
  }
  static bool LookupAndWait(TLibSecretStore& secrets, std::string& v)
  {
    auto result = std::make_shared<std::pair<int, std::string>>(-1, "");
    secrets.Lookup([result](bool ok, const std::string& found) { *result = {ok, found}; });
    EXPECT_TRUE(PumpUntil("the keyring to answer a lookup", [&] { return result->first >= 0; }));
    v = result->second;
    return result->first == 1;
  }

  std::unique_ptr<TfmSKWMain> Open()
  {
    TMainStartup s;
    s.Store = &Store;
    s.UseDatabase = true;
    s.SingleInstancePath = Dir + "/channel";
    auto w = TfmSKWMain::Create(s);
    App->add_window(*w);
    WaitForStartup(*w);
    return w;
  }
  // Start-up ends on the main loop: the device store loads, then the window is ready or, at the first
  // start, the settings window opens.
  static void WaitForStartup(TfmSKWMain& w)
  {
    EXPECT_TRUE(PumpUntil("the end of start-up (ready, or the first start's settings window)",
                          [&] { return w.Ready || w.SettingsWindow != nullptr; }));
  }
  static TfmSettings& OpenSettings(TfmSKWMain& w)
  {
    w.acSettingsExecute();
    EXPECT_TRUE(
        PumpUntil("the settings window to show", [&] { return w.SettingsWindow && w.SettingsWindow->get_mapped(); }));
    return *w.SettingsWindow;
  }
  // OK either refuses with a message box at once or closes the window, which main frees on a later turn.
  static void Ok(TfmSKWMain& w)
  {
    w.SettingsWindow->btOK->clicked();
    EXPECT_TRUE(PumpUntil("the settings window to close or show a message",
                          [&] { return !w.SettingsWindow || !MessageBoxTexts().empty(); }));
  }
  // Closed as the close button does; main frees the window on a later turn.
  static void CancelSettings(TfmSKWMain& w)
  {
    w.SettingsWindow->Cancel();
    EXPECT_TRUE(PumpUntil("the settings window to close", [&] { return !w.SettingsWindow; }));
  }
  std::string AutostartFile() const { return Dir + "/home/.config/autostart/Skeldwatch.desktop"; }
  static int64_t Int(const TMemorySettings& store, const std::string& key)
  {
    return std::get<int64_t>(store.Rows.at(key));
  }
  static std::string Text(const TMemorySettings& store, const std::string& key)
  {
    return std::get<std::string>(store.Rows.at(key));
  }
  static bool Bool(const TMemorySettings& store, const std::string& key) { return std::get<bool>(store.Rows.at(key)); }
  static int Count(const std::string& sql)
  {
    GetDatabase()->GetTable(sql);
    return std::stoi(GetDatabase()->GetTableCell(1));
  }
};

}  // namespace

TEST_F(SettingsWindow, EveryControlRoundTripsThroughOk)
{
  Store.Rows["GenMaxThreads"] = int64_t{192};
  Store.Rows["AdvCustRange"] = std::string("10.0.0.1-10.0.0.9");
  Store.Rows["AdvEnableMail"] = true;
  Store.Rows["AdvAutoSmtp"] = false;
  Store.Rows["AdvRecipients"] = std::string("ann@example.org");
  Store.Rows["AdvMailServer"] = std::string("smtp.example.org:25");
  Store.Rows["AdvMailConnection"] = int64_t{0};
  Store.Rows["AdvDataRetention"] = int64_t{2};
  auto w = Open();
  TfmSettings& s = OpenSettings(*w);
  EXPECT_EQ(s.cmbIfList->get_active_row_number(), 0);
  EXPECT_EQ(s.udMaxThreads->get_value_as_int(), 192);
  EXPECT_EQ(s.udRescanFreq->get_value_as_int(), 0);
  EXPECT_EQ(std::string(s.edCustomRange->get_text()), "10.0.0.1-10.0.0.9");
  EXPECT_EQ(s.cmbDataRetention->get_active_row_number(), 2);
  EXPECT_TRUE(s.cbEnableEmail->get_active());
  EXPECT_FALSE(s.cbAutoSmtp->get_active());
  EXPECT_FALSE(s.cbAutoSmtp->get_sensitive()) << "no relay in the services file";
  EXPECT_TRUE(s.leMailServer->get_sensitive());
  EXPECT_FALSE(s.cgBehaviour[1]->get_active());
  EXPECT_FALSE(s.cgBehaviour[0]->get_sensitive()) << "no tray indicator here";

  s.cmbIfList->set_active(1);
  s.udMaxThreads->set_text("300");  // typed beyond the range: clamped
  s.udRescanFreq->set_value(40);
  s.cgBehaviour[0]->set_active(true);
  s.cgBehaviour[2]->set_active(false);
  s.edCustomRange->set_text("10.1.0.1-10.1.0.50,10.2.0.1-10.2.0.2");
  s.fePlaySound->set_text("/tmp/a sound.wav");
  s.feExecCommand->set_text("/usr/bin/true");
  s.cgScanningOptions[1]->set_active(false);
  s.cmbDataRetention->set_active(0);
  s.cgWhitelisting0->set_active(true);
  s.cbEmailOnce->set_active(false);
  s.leRecipients->set_text("Bob <bob@example.org>, carol@example.org");
  s.leMailSender->set_text("watch@example.org");
  s.leUserName->set_text("watch");
  s.lePassword->set_text("s3cret pass");
  s.cmbConnType->set_active(2);
  EXPECT_EQ(std::string(s.leMailServer->get_text()), "smtp.example.org:465") << "picking a connection sets its port";
  int saves = Store.Commits;
  Ok(*w);
  ASSERT_EQ(w->SettingsWindow, nullptr) << (MessageBoxTexts().empty() ? "" : MessageBoxTexts()[0]);
  EXPECT_EQ(Store.Commits, saves + 1);
  EXPECT_EQ(Text(Store, "GenIfName"), "Wireless LAN (wlan0)");
  EXPECT_EQ(Int(Store, "GenMaxThreads"), 256);
  EXPECT_EQ(Int(Store, "GenRescanFreq"), 40);
  EXPECT_TRUE(Bool(Store, "GenMinToTray"));
  EXPECT_FALSE(Bool(Store, "AutoUpdateEnabled"));
  EXPECT_EQ(Text(Store, "AdvCustRange"), "10.1.0.1-10.1.0.50,10.2.0.1-10.2.0.2");
  EXPECT_EQ(w->Sweep->CustomRanges.size(), 2u) << "the sweep takes the new ranges";
  EXPECT_EQ(Text(Store, "GenSoundAlert"), "/tmp/a sound.wav");
  EXPECT_EQ(Text(Store, "GenExecCommand"), "/usr/bin/true");
  EXPECT_FALSE(Bool(Store, "AdvOnlineRecog"));
  EXPECT_FALSE(Bool(Store, "AdvDhcpMonitor"));
  EXPECT_EQ(Int(Store, "AdvDataRetention"), 0);
  EXPECT_TRUE(Bool(Store, "AdvAutoKnownLaa"));
  EXPECT_TRUE(Bool(Store, "AdvEnableMail"));
  EXPECT_FALSE(Bool(Store, "AdvAutoSmtp"));
  EXPECT_FALSE(Bool(Store, "AdvEmailOnce"));
  EXPECT_EQ(Text(Store, "AdvMailServer"), "smtp.example.org:465");
  EXPECT_EQ(Text(Store, "AdvMailSender"), "watch@example.org");
  EXPECT_EQ(Text(Store, "AdvRecipients"), "Bob <bob@example.org>, carol@example.org");
  EXPECT_EQ(Text(Store, "AdvMailUserName"), "watch");
  EXPECT_EQ(w->Settings.AdvMailPassword, "s3cret pass");
  EXPECT_EQ(Int(Store, "AdvMailConnection"), 2);
  EXPECT_GT(w->Settings.GenNextRescan, Now()) << "the next sweep is scheduled";

  // Opened again: the window shows what was accepted.
  TfmSettings& again = OpenSettings(*w);
  EXPECT_EQ(again.cmbIfList->get_active_row_number(), 1);
  EXPECT_EQ(again.udMaxThreads->get_value_as_int(), 256);
  EXPECT_EQ(std::string(again.lePassword->get_text()), "s3cret pass");
  EXPECT_EQ(again.cmbConnType->get_active_row_number(), 2);
  CancelSettings(*w);
  w->FormDestroy();
}

TEST_F(SettingsWindow, FirstStartOpensTheWindowAndWaitsForItBeforeTheTimerWorks)
{
  Store.Rows.erase("GenIfName");
  FakeAdapters.push_back({"Ethernet (eth1)", "172.16.0.2", "255.255.0.0", "172.16.0.1"});
  auto w = Open();
  ASSERT_NE(w->SettingsWindow, nullptr) << "no adapter chosen: the settings window opens";
  EXPECT_FALSE(w->Ready);
  TfmSettings& s = *w->SettingsWindow;
  EXPECT_EQ(std::string(s.cmbIfList->get_active_text()), "Ethernet (eth1) (172.16.0.2 / 255.255.0.0)")
      << "the last adapter with a gateway";

  // Autostart ticked with ranges one address too large: the entry is written, the window stays open.
  s.cgBehaviour[1]->set_active(true);
  s.edCustomRange->set_text("10.0.0.1-10.0.255.254,10.1.0.1-10.1.0.2");
  int saves = Store.Commits;
  Ok(*w);
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{"Too large IP address range entered"});
  EXPECT_EQ(MessageBoxTitles(), std::vector<std::string>{"Information"}) << "the standard title of its kind";
  ASSERT_NE(w->SettingsWindow, nullptr);
  EXPECT_TRUE(fs::exists(AutostartFile()));
  EXPECT_TRUE(s.cgBehaviour[0]->get_active()) << "autostart ticks showing in the notification area";
  EXPECT_EQ(std::string(s.edCustomRange->get_text()), "10.0.0.1-10.0.255.254,10.1.0.1-10.1.0.2");
  EXPECT_EQ(Store.Commits, saves) << "nothing is saved before OK passes";
  EXPECT_FALSE(w->Ready);
  CloseMessageBoxes();

  // Unticked again with the same failure: the entry goes at once.
  s.cgBehaviour[1]->set_active(false);
  Ok(*w);
  EXPECT_FALSE(fs::exists(AutostartFile()));
  CloseMessageBoxes();

  s.edCustomRange->set_text("10.0.0.1-10.0.255.255");  // exactly 65535 addresses
  Ok(*w);
  EXPECT_EQ(w->SettingsWindow, nullptr);
  EXPECT_TRUE(w->Ready) << "start-up finishes once the window has closed";
  EXPECT_EQ(Text(Store, "GenIfName"), "Ethernet (eth1)");
  EXPECT_EQ(Text(Store, "AdvCustRange"), "10.0.0.1-10.0.255.255");
  w->FormDestroy();
}

TEST_F(SettingsWindow, CancelKeepsTheSettingsButStillAppliesThem)
{
  auto w = Open();
  // An old device and an old activity row that the retention of one year drops.
  GetDatabase()->Execute(
      "INSERT INTO DEVICE (HWADDR, KNOWN, EMAILED, INFO, LAST_SEEN, FIRST_SEEN) VALUES "
      "('AA:BB:CC:00:00:01', 0, 0, '', '2001-01-01 10:00:00', '2001-01-01 10:00:00')");
  ASSERT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 1);
  TfmSettings& s = OpenSettings(*w);
  s.udMaxThreads->set_value(64);
  s.edCustomRange->set_text("garbage");
  s.lePassword->set_text("changed");
  int saves = Store.Commits;
  CancelSettings(*w);
  EXPECT_EQ(w->SettingsWindow, nullptr);
  EXPECT_EQ(Store.Commits, saves);
  EXPECT_EQ(w->Settings.GenMaxThreads, 128);
  EXPECT_EQ(w->Settings.AdvMailPassword, "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 0) << "the purge of the retention ran";
  w->FormDestroy();
}

TEST_F(SettingsWindow, BadInputIsRefusedWithItsMessageAndKeptInTheWindow)
{
  struct
  {
    const char* name;
    std::function<void(TfmSettings&)> enter;
    Gtk::Entry* (*field)(TfmSettings&);
    std::string message;
  } cases[] = {
      {"range", [](TfmSettings& s) { s.edCustomRange->set_text("10.0.0.1-10.0.0"); },
       [](TfmSettings& s) { return s.edCustomRange; }, "10.0.0.1-10.0.0 is not a valid range"},
      {"whole address space", [](TfmSettings& s) { s.edCustomRange->set_text("0.0.0.1-255.255.255.255"); },
       [](TfmSettings& s) { return s.edCustomRange; }, "Too large IP address range entered"},
      {"port",
       [](TfmSettings& s) {
         s.cbEnableEmail->set_active(true);
         s.leRecipients->set_text("ann@example.org");
         s.leMailServer->set_text("smtp.example.org:99999");
       },
       [](TfmSettings& s) { return s.leMailServer; }, "smtp.example.org:99999 is not a valid SMTP server"},
      {"server",
       [](TfmSettings& s) {
         s.cbEnableEmail->set_active(true);
         s.leRecipients->set_text("ann@example.org");
         s.leMailServer->set_text("smtp example org");
       },
       [](TfmSettings& s) { return s.leMailServer; }, "smtp example org is not a valid SMTP server"},
      {"recipient",
       [](TfmSettings& s) {
         s.cbEnableEmail->set_active(true);
         s.leRecipients->set_text("ann@example.org, <bob>");
         s.leMailServer->set_text("smtp.example.org");
       },
       [](TfmSettings& s) { return s.leRecipients; }, "<bob> is not a valid e-mail address"},
      {"sender",
       [](TfmSettings& s) {
         s.cbEnableEmail->set_active(true);
         s.leRecipients->set_text("ann@example.org");
         s.leMailServer->set_text("smtp.example.org");
         s.leMailSender->set_text("watch@");
       },
       [](TfmSettings& s) { return s.leMailSender; }, "watch@ is not a valid e-mail address"},
      {"no recipient",
       [](TfmSettings& s) {
         s.cbEnableEmail->set_active(true);
         s.leMailServer->set_text("smtp.example.org");
       },
       [](TfmSettings& s) { return s.leRecipients; }, "Please specify your SMTP server and a recipient"},
  };
  auto w = Open();
  int saves = Store.Commits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TfmSettings& s = OpenSettings(*w);
    c.enter(s);
    std::string typed = c.field(s)->get_text();
    Ok(*w);
    EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{c.message});
    ASSERT_NE(w->SettingsWindow, nullptr);
    EXPECT_EQ(std::string(c.field(s)->get_text()), typed);
    CloseMessageBoxes();
    CancelSettings(*w);
  }
  EXPECT_EQ(Store.Commits, saves);
  EXPECT_FALSE(w->Settings.AdvEnableMail);
  EXPECT_EQ(w->Settings.AdvCustRange, "");
  w->FormDestroy();
}

TEST_F(SettingsWindow, AutostartThatCannotBeWrittenShowsItsErrorAndKeepsTheWindow)
{
  // A file where the folder should be, then a folder where the entry should be: neither can be written.
  fs::create_directories(Dir + "/home/.config");
  std::ofstream(Dir + "/home/.config/autostart") << "not a folder";
  auto w = Open();
  TfmSettings& s = OpenSettings(*w);
  s.cgBehaviour[1]->set_active(true);
  Ok(*w);
  ASSERT_EQ(MessageBoxTexts().size(), 1u);
  EXPECT_NE(MessageBoxTexts()[0].find("Skeldwatch.desktop"), std::string::npos) << MessageBoxTexts()[0];
  EXPECT_EQ(MessageBoxTitles(), std::vector<std::string>{"Error"});
  EXPECT_NE(w->SettingsWindow, nullptr);
  CloseMessageBoxes();

  fs::remove(Dir + "/home/.config/autostart");
  fs::create_directories(AutostartFile() + "/in-the-way");
  Ok(*w);
  ASSERT_EQ(MessageBoxTexts().size(), 1u);
  EXPECT_NE(MessageBoxTexts()[0].find("Skeldwatch.desktop"), std::string::npos) << MessageBoxTexts()[0];
  EXPECT_NE(w->SettingsWindow, nullptr);
  CloseMessageBoxes();

  fs::remove_all(AutostartFile());
  Ok(*w);
  EXPECT_EQ(w->SettingsWindow, nullptr);
  EXPECT_TRUE(fs::is_regular_file(AutostartFile()));
  EXPECT_TRUE(w->StartedHidden) << "autostart on: the window counts as started hidden";
  w->FormDestroy();
}

TEST_F(SettingsWindow, PrefixRulesAreStoredAtOnceAndReappliedOnAccept)
{
  GetDatabase()->Execute(
      "INSERT INTO DEVICE (HWADDR, KNOWN, EMAILED, INFO, LAST_SEEN, FIRST_SEEN) VALUES "
      "('AA:BB:CC:00:00:01', 1, 0, 'old comment', datetime('now','localtime'), "
      "datetime('now','localtime'))");
  auto w = Open();
  TfmSettings& s = OpenSettings(*w);
  EXPECT_FALSE(s.btDelete->get_sensitive());
  // Add... opens the dialog; once it has closed, the settings window frees it on a later turn.
  auto addDialog = [&] {
    s.acAddPartialExecute();
    return PumpUntil("the prefix dialog to show", [&] { return s.PartialInput() && s.PartialInput()->get_mapped(); });
  };
  auto dialogGone = [&] { return PumpUntil("the prefix dialog to close", [&] { return !s.PartialInput(); }); };

  ASSERT_TRUE(addDialog());
  TfmPartialInput* d = s.PartialInput();
  d->lePartial->set_text("ZZ:BB:CC");
  d->leComment->set_text("printers");
  d->btOKClick();
  // The check answers at once: a refusal, or the dialog closes.
  ASSERT_TRUE(PumpUntil("the prefix dialog's refusal or its closing",
                        [&] { return !MessageBoxTexts().empty() || s.PartialInput() != d; }));
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{"Three octets of a MAC address and a comment are required"});
  ASSERT_EQ(s.PartialInput(), d) << "the dialog stays open with its input";
  EXPECT_EQ(std::string(d->lePartial->get_text()), "ZZ:BB:CC");
  CloseMessageBoxes();
  d->lePartial->set_text("aa-bb-cc");
  d->leComment->set_text("  printers  ");
  d->btOKClick();
  ASSERT_TRUE(dialogGone());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM PARTIAL WHERE HWADDR = 'AA:BB:CC' AND INFO = '  printers  '"), 1);
  ASSERT_EQ(s.lbPartialMatch->RootNodeCount(), 1u);
  EXPECT_EQ(s.lbPartialMatch->OnGetText(s.lbPartialMatch->AllNodes()[0], 0), "AA:BB:CC");

  // The same prefix again: refused by the database, the list unchanged.
  ASSERT_TRUE(addDialog());
  s.PartialInput()->lePartial->set_text("AABBCC");
  s.PartialInput()->leComment->set_text("again");
  s.PartialInput()->btOKClick();
  // The database refuses while the dialog closes.
  ASSERT_TRUE(dialogGone());
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{"Duplicates are not allowed"});
  EXPECT_EQ(s.lbPartialMatch->RootNodeCount(), 1u);
  CloseMessageBoxes();

  // Cancel on the dialog runs no check and adds nothing.
  ASSERT_TRUE(addDialog());
  s.PartialInput()->btCancel->clicked();
  // A check or a refusal would come at once, before the closed dialog is freed.
  ASSERT_TRUE(dialogGone());
  EXPECT_TRUE(MessageBoxTexts().empty());
  EXPECT_EQ(s.lbPartialMatch->RootNodeCount(), 1u);

  // Another rule, typed and confirmed with Enter, deleted again while the window is open.
  ASSERT_TRUE(addDialog());
  s.PartialInput()->lePartial->set_text("00:11:22");
  s.PartialInput()->leComment->set_text("gone");
  s.PartialInput()->lePartial->activate();  // Enter in the prefix field presses OK
  // A button pressed by the keyboard clicks after its press animation.
  ASSERT_TRUE(dialogGone());
  ASSERT_EQ(s.lbPartialMatch->RootNodeCount(), 2u);
  s.lbPartialMatch->SelectNode(s.lbPartialMatch->AllNodes()[1]);
  EXPECT_TRUE(s.btDelete->get_sensitive());
  s.acDelPartialExecute();
  EXPECT_EQ(s.lbPartialMatch->RootNodeCount(), 1u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM PARTIAL"), 1);

  Ok(*w);
  ASSERT_EQ(w->SettingsWindow, nullptr);
  TDeviceItem* device = DeviceDict()->Find(StrToHWAddr("AA:BB:CC:00:00:01"));
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->Known);
  EXPECT_EQ(device->Info, "  printers  ");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE WHERE KNOWN = 1 AND INFO = '  printers  '"), 1);
  w->FormDestroy();
}

// A refusal answered in the same turn as its window goes (a quit, or the settings window closed under the
// prefix dialog) is freed later without reaching into the freed window.
TEST_F(SettingsWindow, ARefusalAnsweredJustBeforeItsWindowGoesIsFreedSafely)
{
  struct
  {
    const char* name;
    std::function<Gtk::MessageDialog*(TfmSettings&)> refuse;  // the refusal on screen
    std::function<void(TfmSKWMain&)> close;                   // what frees its window in the same turn
  } cases[] = {
      {"the settings window's, the program quits",
       [](TfmSettings& s) {
         s.edCustomRange->set_text("garbage");
         s.btOK->clicked();
         return s.MessageBox();
       },
       [](TfmSKWMain& w) { w.FormDestroy(); }},
      {"the prefix dialog's, the settings window closes",
       [](TfmSettings& s) {
         s.acAddPartialExecute();
         s.PartialInput()->btOKClick();  // nothing typed
         return s.PartialInput()->MessageBox();
       },
       [](TfmSKWMain& w) {
         w.SettingsWindow->Cancel();
         w.FormDestroy();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Open();
    TfmSettings& s = OpenSettings(*w);
    Gtk::MessageDialog* box = c.refuse(s);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->get_visible());
    box->response(Gtk::RESPONSE_OK);
    c.close(*w);
    EXPECT_TRUE(PumpUntil("the answered refusal to be freed", [&] { return !Exists(box); }));
  }
}

TEST_F(SettingsWindow, CaptionsReturnToEnglishWhileTypedTextsStayAsTyped)
{
  // Typed texts that are themselves interface texts must never be translated.
  FakeAdapters = {{"Test", "192.168.1.5", "255.255.255.0", ""}};
  Store.Rows["GenIfName"] = std::string("Test");
  auto w = Open();
  std::vector<std::string> english;
  {
    TfmSettings& s = OpenSettings(*w);
    Captions(s, english);
    english.push_back("title:" + s.get_title());
    CancelSettings(*w);
  }
  ASSERT_GT(english.size(), 40u);
  for (const char* caption : {"frame:Network adapter", "frame:UI behaviour", "frame:Partial match", "frame:E-mail",
                              "tab:Whitelisting", "button:Add...", "item:Indefinitely", "column:Comment",
                              "label:Rescan the network every (minutes):", "title:Settings"})
    EXPECT_NE(std::find(english.begin(), english.end(), caption), english.end()) << caption;

  w->LanguageItemClick("German");
  TfmSettings& s = OpenSettings(*w);
  EXPECT_EQ(std::string(s.get_title()), "Einstellungen");
  s.cbEnableEmail->set_active(true);
  s.leMailServer->set_text("Test");
  s.lePassword->set_text("Password");
  s.leUserName->set_text("Settings");
  w->LanguageItemClick("French");
  EXPECT_EQ(std::string(s.get_title()), Tr("Settings"));
  EXPECT_EQ(std::string(s.cmbConnType->get_active_text()), Tr("Regular"));
  w->LanguageItemClick("English");
  std::vector<std::string> back;
  Captions(s, back);
  back.push_back("title:" + s.get_title());
  EXPECT_EQ(back, english);
  EXPECT_EQ(std::string(s.leMailServer->get_text()), "Test");
  EXPECT_EQ(std::string(s.lePassword->get_text()), "Password");
  EXPECT_EQ(std::string(s.leUserName->get_text()), "Settings");
  EXPECT_EQ(std::string(s.cmbIfList->get_active_text()), "Test (192.168.1.5 / 255.255.255.0)");
  CancelSettings(*w);
  w->FormDestroy();
}

TEST_F(SettingsWindow, OneWindowAtATimeAndCtrlASelectsTheEntrysText)
{
  auto w = Open();
  EXPECT_FALSE(w->PresentSettingsWindow());
  TfmSettings* first = &OpenSettings(*w);
  w->acSettingsExecute();
  // Handled at once; what the command left for the main loop runs before the check.
  ASSERT_TRUE(PumpUntil("the settings window to stay on screen",
                        [&] { return w->SettingsWindow && w->SettingsWindow->get_visible(); }));
  EXPECT_EQ(w->SettingsWindow.get(), first) << "a second Settings command brings the open window forward";
  EXPECT_TRUE(w->PresentSettingsWindow());

  first->pcSettings->set_current_page(3);
  first->cbEnableEmail->set_active(true);
  first->leMailServer->set_text("smtp.example.org");
  first->present();
  ASSERT_TRUE(PumpUntil("the settings window to have the keyboard focus", [&] { return first->is_active(); }));
  first->leMailServer->grab_focus();
  first->leMailServer->select_region(0, 0);
  // A window shortcut on the same keys (as the main window's "select all rows") must not take it first.
  bool stolen = false;
  auto shortcuts = Gtk::AccelGroup::create();
  GClosure* closure = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
                                       return *static_cast<bool*>(data) = true;
                                     }),
                                     &stolen, nullptr);
  gtk_accel_group_connect(shortcuts->gobj(), GDK_KEY_a, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, closure);
  first->add_accel_group(shortcuts);
  // Handled before SendKey returns: the selection, or the shortcut, has happened by now.
  SendKey(*first, GDK_KEY_a, GDK_CONTROL_MASK);
  int start = -1, end = -1;
  EXPECT_TRUE(first->leMailServer->get_selection_bounds(start, end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 16);
  EXPECT_FALSE(stolen);
  CancelSettings(*w);
  EXPECT_FALSE(w->PresentSettingsWindow());
  w->FormDestroy();
}

TEST_F(SettingsWindow, TestMailUsesTheWindowsValuesAndReportsTheOutcome)
{
  std::ofstream(Dir + "/Skeldwatch.conf") << "relay_host=relay.example.org\nrelay_sender=noreply@example.org\n";
  std::vector<TTestMail> sent;
  bool succeed = true;
  SendTestMail = [&](const TTestMail& mail, const TTestMailDone& done) {
    sent.push_back(mail);
    Glib::signal_idle().connect_once([done, succeed] { done(succeed, succeed ? "" : "535 authentication failed"); });
  };
  auto w = Open();
  TfmSettings& s = OpenSettings(*w);
  EXPECT_TRUE(s.cbAutoSmtp->get_active()) << "the relay is configured: the stored default shows";
  EXPECT_FALSE(s.btTest->get_sensitive()) << "mail is off";
  s.cbEnableEmail->set_active(true);
  EXPECT_TRUE(s.cbAutoSmtp->get_sensitive());
  EXPECT_FALSE(s.leMailServer->get_sensitive()) << "automatic settings grey the server fields";
  s.leRecipients->set_text("nobody");
  EXPECT_FALSE(s.btTest->get_sensitive()) << "no address in the recipients";
  s.leRecipients->set_text("ann@example.org");
  ASSERT_TRUE(s.btTest->get_sensitive());
  s.btTest->clicked();
  ASSERT_TRUE(PumpUntil("the test mail's outcome", [] { return !MessageBoxTexts().empty(); }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].UseRelay);
  EXPECT_EQ(sent[0].Subject, "Skeldwatch");
  EXPECT_EQ(sent[0].Body, "Test message from Skeldwatch");
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{"E-mail sent successfully"});
  CloseMessageBoxes();

  // The window's own texts, not the stored ones; the outcome is shown after the window has closed.
  s.cbAutoSmtp->set_active(false);
  s.leMailServer->set_text("[fd00::25]");
  s.cmbConnType->set_active(1);
  s.leUserName->set_text("watch");
  s.lePassword->set_text("pw");
  succeed = false;
  s.btTest->clicked();
  CancelSettings(*w);
  ASSERT_TRUE(PumpUntil("the test mail's outcome", [] { return !MessageBoxTexts().empty(); }));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].UseRelay);
  EXPECT_EQ(sent[1].Server, "[fd00::25]:587");
  EXPECT_EQ(sent[1].Connection, 1);
  EXPECT_EQ(sent[1].UserName, "watch");
  EXPECT_EQ(sent[1].Password, "pw");
  EXPECT_EQ(w->SettingsWindow, nullptr);
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{"E-mail sending failed\n\n535 authentication failed"});
  EXPECT_EQ(w->Settings.AdvMailServer, "") << "a test changes no setting";
  w->FormDestroy();
}

// The mail password typed in the window goes to a real Secret Service, survives a restart of the window,
// and no settings row holds it.
TEST_F(SettingsWindow, PasswordGoesToTheKeyringAndSurvivesARestart)
{
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
    GTEST_SKIP() << "gnome-keyring is missing";
  TLibSecretStore secrets;
  std::unique_ptr<TDesktopProgram> keyring;
  ASSERT_NO_FATAL_FAILURE(StartKeyring(secrets, keyring));
  // The keyring answers on the main loop; these wait for it. An answer that comes after the bound writes
  // into a result of its own, never into a frame that has gone.
  auto store = [&](const std::string& v) { return StoreAndWait(secrets, v); };
  auto lookup = [&](std::string& v) { return LookupAndWait(secrets, v); };
  ASSERT_TRUE(store("")) << keyring->ErrorOutput();
  std::string value;

  GetDatabase()->WriteConfigText("GenIfName", "Ethernet (eth0)");
  GetDatabase()->WriteConfigBoolean("AdvDhcpMonitor", false);
  GetDatabase()->WriteConfigInteger("GenRescanFreq", 0);
  TMainStartup startup;
  startup.UseDatabase = true;  // the settings rows of the database itself
  startup.Secrets = &secrets;
  startup.SingleInstancePath = Dir + "/channel";
  {
    auto w = TfmSKWMain::Create(startup);
    App->add_window(*w);
    WaitForStartup(*w);
    TfmSettings& s = OpenSettings(*w);
    s.lePassword->set_text("s3cret: Password");
    Ok(*w);
    ASSERT_EQ(w->SettingsWindow, nullptr);
    w->FormDestroy();
  }
  // The password goes to the keyring in the background, in several calls: asked now, it might find the old one.
  ASSERT_TRUE(PumpUntil("the keyring to take the password", [&] { return secrets.Pending() == 0; }));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM CONFIG WHERE VALUE LIKE '%s3cret%'"), 0);
  ASSERT_TRUE(lookup(value));
  EXPECT_EQ(value, "s3cret: Password");

  auto w = TfmSKWMain::Create(startup);
  App->add_window(*w);
  ASSERT_TRUE(
      PumpUntil("the keyring to answer the start's lookup", [&] { return !w->Settings.KeyringLookupPending(); }));
  WaitForStartup(*w);
  TfmSettings& s = OpenSettings(*w);
  EXPECT_EQ(std::string(s.lePassword->get_text()), "s3cret: Password");
  CancelSettings(*w);
  w->FormDestroy();
}

// A password saved just before the program ends reaches the keyring: the end lets a store or a removal that
// is on its way finish before it cancels anything (cancelled at once, the keyring never got it).
TEST_F(SettingsWindow, AStoreSentJustBeforeTheEndReachesTheKeyring)
{
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
    GTEST_SKIP() << "gnome-keyring is missing";
  TLibSecretStore secrets;
  std::unique_ptr<TDesktopProgram> keyring;
  ASSERT_NO_FATAL_FAILURE(StartKeyring(secrets, keyring));
  for (const std::string value : {"saved at the end", "", "saved at the end again"}) {
    SCOPED_TRACE(value.empty() ? "a removal" : value);
    {
      TLibSecretStore ending;
      ending.Store(value, nullptr);
      // A lookup asked at the same time is cancelled at once and holds up nothing.
      ending.Lookup([](bool, const std::string&) {});
    }
    std::string found = "unread";
    ASSERT_TRUE(LookupAndWait(secrets, found)) << keyring->ErrorOutput();
    EXPECT_EQ(found, value);
  }
}
