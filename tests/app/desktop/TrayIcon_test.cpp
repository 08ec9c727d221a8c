// The tray icon against a StatusNotifier watcher and host on the test desktop's session bus: what the
// registered item shows (picture folder, picture name, status, menu), that its pictures live in one
// private folder and leave nothing behind, and that the window never hides into a tray nobody shows.
#include "app/desktop/TrayIcon.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <vector>

#include "app/windows/MainView.h"
#include "app/windows/Settings.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/SettingsStores.h"

namespace fs = std::filesystem;

namespace {

const std::string Watcher = std::string(SKW_SOURCE_DIR) + "/tests/lab/sni-watcher.py";

// How soon the window hidden in the tray is back on the screen once the host has ended. The host's bus name
// going brings a question to the watcher, whose answer shows the window: tens of ms, some hundred under ASan.
// A window that came back only when a question about the tray timed out would come after the program's bound
// on an answer, 5 s; the bound is half of that.
constexpr int ComeBackBoundMs = 2500;

std::vector<std::string> Pictures(const std::string& Dir)
{
  std::vector<std::string> R;
  std::error_code Ec;
  for (const auto& E : fs::directory_iterator(Dir, Ec))
    R.push_back(E.path().filename());
  return R;
}

// The window minimises to the tray or not, as the test says.
class TTraySettings : public TQuietSettings
{
public:
  bool MinToTray = true;
  bool ReadBoolean(const std::string& n, bool d) override
  {
    return n == "GenMinToTray" ? MinToTray : TQuietSettings::ReadBoolean(n, d);
  }
};

class TrayIcon : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.TrayTest", TGuiKind::Application, MakeRuntimeDir); }
  static void TearDownTestSuite()
  {
    TTrayIcon::UnloadIndicatorLibrary();
    StopDesktop();
  }
  // The runtime folder the tray's pictures go to, of the desktop's own.
  static void MakeRuntimeDir()
  {
    fs::create_directory(Desktop->Scratch + "/run");
    chmod((Desktop->Scratch + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (Desktop->Scratch + "/run").c_str(), 1);
  }

  std::unique_ptr<TDesktopProgram> Sni;
  std::string Items;

  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-gi is not installed";
    TTrayIcon::LoadIndicatorLibrary();
    if (!TTrayIcon::LibraryAvailable())
      GTEST_SKIP() << "no indicator library";
    Items = PerTestPath("items-");
    for (const char* Suffix : {"", ".refuse", ".refused"})
      fs::remove(Items + Suffix);
  }
  void TearDown() override { StopWatcher(); }

  void StartWatcher(bool Host)
  {
    Sni = std::make_unique<TDesktopProgram>(
        *Desktop, std::vector<std::string>{"/usr/bin/python3", Watcher, "watch", Items, Host ? "host" : "nohost"},
        std::vector<std::string>{}, false);
  }
  void StopWatcher()
  {
    if (!Sni)
      return;
    Sni->Signal(SIGTERM);
    EXPECT_TRUE(Sni->Wait(WaitBoundMs)) << "the test watcher did not end";
    Sni.reset();
    EXPECT_TRUE(PumpUntil("the tray host to go with the watcher",
                          [] { return TTrayIcon::HostState() == TTrayIcon::THost::Absent; }));
  }
  // How many lines the watcher has written to Path (registrations taken, or refused).
  static int Lines(const std::string& Path)
  {
    std::ifstream In(Path);
    std::string Line;
    int N = 0;
    while (std::getline(In, Line))
      ++N;
    return N;
  }
  // The last registered item as "BUSNAME PATH".
  std::string Item()
  {
    std::ifstream In(Items);
    std::string Line, Last;
    while (std::getline(In, Line))
      Last = Line;
    return Last;
  }
  // A command on the desktop, its output trimmed. The item lives in this process: the main loop keeps
  // running while the command asks it.
  std::string Run(const std::string& Command)
  {
    auto Out = std::async(std::launch::async, [Command] { return Desktop->Run(Command); });
    EXPECT_TRUE(PumpUntil("the command " + Command + " to end",
                          [&] { return Out.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    return Trim(Out.get());
  }
  std::string Helper(const std::string& Args) { return Run("/usr/bin/python3 " + Watcher + " " + Args + " 2>&1"); }
  std::string Property(const std::string& Name) { return Helper("get " + Item() + " " + Name); }
  // The main window's tray menu in short: the one item the tests look for.
  static void AddShowItem(Gtk::Menu& Menu)
  {
    auto* Show = Gtk::manage(new Gtk::MenuItem("Show Skeldwatch"));
    Show->show();
    Menu.append(*Show);
  }
  // The main window's start-up on Store, with a single-instance channel of its own.
  static TMainStartup Startup(TTraySettings& Store, const std::string& Channel)
  {
    TMainStartup S;
    S.Store = &Store;
    S.SingleInstancePath = Desktop->Scratch + "/" + Channel;
    return S;
  }
};

bool OnIconSearchPath(const std::string& Dir)
{
  gchar** Paths = nullptr;
  gint Count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &Paths, &Count);
  bool Found = false;
  for (gint I = 0; I < Count; ++I)
    Found = Found || Dir == Paths[I];
  g_strfreev(Paths);
  return Found;
}

}  // namespace

TEST(TrayPictureFolder, OnlyAPrivateFolderOfOursIsUsed)
{
  char Tmpl[] = "/tmp/skw-trayfolder-XXXXXX";
  std::string Base = mkdtemp(Tmpl);
  std::string Run = Base + "/run", Tmp = Base + "/tmp";
  fs::create_directories(Run);
  fs::create_directories(Tmp);
  bool Temporary = true;
  std::string Error;

  // Made with mode 0700.
  std::string Dir = TrayPictureFolder(Run, Tmp, Temporary, Error);
  EXPECT_EQ(Dir, Run + "/skeldwatch-tray");
  EXPECT_FALSE(Temporary);
  struct stat St;
  ASSERT_EQ(stat(Dir.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  // Ours but open to others: closed again.
  chmod(Dir.c_str(), 0755);
  EXPECT_EQ(TrayPictureFolder(Run, Tmp, Temporary, Error), Dir);
  stat(Dir.c_str(), &St);
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  // A link (to a folder someone else chose) or a file in its place: a folder of this run instead.
  fs::remove(Dir);
  fs::create_directory_symlink(Tmp, Dir);
  std::string Other = TrayPictureFolder(Run, Tmp, Temporary, Error);
  EXPECT_TRUE(Temporary);
  EXPECT_EQ(Other.rfind(Tmp + "/skeldwatch-tray-", 0), 0u) << Other;
  stat(Other.c_str(), &St);
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  // No runtime folder at all, or a relative one.
  EXPECT_TRUE(TrayPictureFolder("", Tmp, Temporary, Error).rfind(Tmp, 0) == 0);
  EXPECT_TRUE(Temporary);
  EXPECT_TRUE(TrayPictureFolder("run", Tmp, Temporary, Error).rfind(Tmp, 0) == 0);
  fs::remove_all(Base);
}

TEST(TrayIconSide, ScalesWithTheScreenHalvesToEven)
{
  const std::pair<double, int> Cases[] = {{96, 22}, {120, 28}, {144, 33}, {192, 44}, {0, 22}, {-1, 22}};
  for (auto [Dpi, Side] : Cases)
    EXPECT_EQ(TrayIconSide(Dpi), Side) << Dpi;
}

TEST_F(TrayIcon, ItemShowsItsPicturesFromOnePrivateFolderAndLeavesNothing)
{
  StartWatcher(true);
  ASSERT_TRUE(PumpUntil("the tray host", [] { return TTrayIcon::IsAvailable(); }));

  Gtk::Menu Menu;
  AddShowItem(Menu);
  auto Icon = std::make_unique<TTrayIcon>();
  std::vector<std::string> Errors;
  Icon->OnError = [&](const std::string& E) { Errors.push_back(E); };
  Icon->PopupMenu = &Menu;
  auto Picture = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 22, 22);
  Picture->fill(0xff0000ff);
  // A picture before the icon was ever shown writes nothing.
  Icon->SetPicture(Picture);
  EXPECT_TRUE(Icon->IconName().empty());
  Icon->SetVisible(true);
  ASSERT_TRUE(PumpUntil("the item's registration with the watcher", [&] { return !Item().empty(); }));
  std::string Dir = Icon->IconDir();
  EXPECT_EQ(Dir, Desktop->Scratch + "/run/skeldwatch-tray");
  EXPECT_EQ(Property("IconThemePath"), Dir);
  EXPECT_EQ(Property("Status"), "Active");
  EXPECT_EQ(Property("Title"), "Skeldwatch");
  EXPECT_NE(Helper("menu " + Item()).find("Show Skeldwatch"), std::string::npos);

  // Three new pictures: one file, the one the item names.
  for (guint32 Colour : {0x00ff00ffu, 0x0000ffffu, 0xffffffffu}) {
    auto P = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 22, 22);
    P->fill(Colour);
    Icon->SetPicture(P);
  }
  EXPECT_EQ(Pictures(Dir), std::vector<std::string>{Icon->IconName() + ".png"});
  EXPECT_TRUE(
      PumpUntil("the item to name the newest picture", [&] { return Property("IconName") == Icon->IconName(); }));
  struct stat St;
  ASSERT_EQ(lstat(Dir.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  // Hidden and shown again: the same item, passive then active.
  Icon->SetVisible(false);
  EXPECT_TRUE(PumpUntil("the item to turn passive", [&] { return Property("Status") == "Passive"; }));
  Icon->SetVisible(true);
  EXPECT_TRUE(PumpUntil("the item to turn active", [&] { return Property("Status") == "Active"; }));

  // A picture that cannot be written is reported; the icon keeps the one it has.
  std::string Kept = Icon->IconName();
  fs::remove_all(Dir);
  Icon->SetPicture(Picture);
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Icon->IconName(), Kept);
  fs::create_directory(Dir);
  chmod(Dir.c_str(), 0700);
  Icon->SetPicture(Picture);
  EXPECT_EQ(Pictures(Dir).size(), 1u);

  Icon.reset();
  EXPECT_TRUE(Pictures(Dir).empty());
}

// An indicator that a call of the library still holds when the icon goes is disposed (its objects leave the
// bus) only once: the library's dispose does not bear the second run that the call's last reference would bring.
TEST_F(TrayIcon, AnIndicatorStillHeldWhenTheIconGoesIsDisposedOnce)
{
  StartWatcher(true);
  ASSERT_TRUE(PumpUntil("the tray host", [] { return TTrayIcon::IsAvailable(); }));
  Gtk::Menu Menu;
  AddShowItem(Menu);
  auto Icon = std::make_unique<TTrayIcon>();
  Icon->PopupMenu = &Menu;
  Icon->SetVisible(true);
  ASSERT_TRUE(PumpUntil("the item's registration with the watcher", [&] { return Lines(Items) >= 1; }));
  GObject* Held = G_OBJECT(Icon->IndicatorObject());
  ASSERT_NE(Held, nullptr);
  // A second dispose unrefs an object already gone: GObject says so, where it does not crash.
  int Criticals = 0;
  const guint Handler = g_log_set_handler(
      "GLib-GObject", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer Count) { ++*static_cast<int*>(Count); }, &Criticals);
  g_object_ref(Held);  // as a call on its way holds it
  Icon.reset();
  g_object_unref(Held);  // the call ends
  g_log_remove_handler("GLib-GObject", Handler);
  EXPECT_EQ(Criticals, 0) << "the library's objects were let go twice";
}

TEST_F(TrayIcon, AvailableOnlyWhileAHostIsRegistered)
{
  ASSERT_TRUE(PumpUntil("no tray host before any watcher runs",
                        [] { return TTrayIcon::HostState() == TTrayIcon::THost::Absent; }));
  int Changes = 0;
  std::vector<TTrayIcon::THost> States;
  sigc::connection Conn = TTrayIcon::SignalAvailabilityChanged().connect([&] {
    ++Changes;
    States.push_back(TTrayIcon::HostState());
  });
  EXPECT_FALSE(TTrayIcon::IsAvailable());
  // A watcher without a host shows nothing: asked, it answers that no host is there.
  StartWatcher(false);
  ASSERT_TRUE(PumpUntil("the watcher's answer", [&] { return States.size() >= 2; }));
  EXPECT_EQ(States, (std::vector{TTrayIcon::THost::Unknown, TTrayIcon::THost::Absent}));
  EXPECT_FALSE(TTrayIcon::IsAvailable());
  StopWatcher();
  StartWatcher(true);
  ASSERT_TRUE(PumpUntil("the tray host", [] { return TTrayIcon::IsAvailable(); }));
  StopWatcher();
  EXPECT_FALSE(TTrayIcon::IsAvailable());
  EXPECT_GE(Changes, 2);
  Conn.disconnect();
}

// At the first start the settings window opens before the host has answered: the tray choice follows the
// host while the window is open, instead of staying greyed.
TEST_F(TrayIcon, SettingsWindowOffersTheTrayOnceTheHostAnswers)
{
  TTraySettings Store;
  auto W = TfmSKWMain::Create(Startup(Store, "channel-tray-settings"));
  App->add_window(*W);
  W->acSettingsExecute();
  ASSERT_TRUE(PumpUntil("the settings window", [&] { return W->SettingsWindow && W->SettingsWindow->get_visible(); }));
  Gtk::CheckButton& MinToTray = *W->SettingsWindow->cgBehaviour[0];
  EXPECT_FALSE(MinToTray.get_sensitive());
  StartWatcher(true);
  EXPECT_TRUE(PumpUntil("the tray choice to be offered", [&] { return MinToTray.get_sensitive(); }));
  StopWatcher();
  EXPECT_FALSE(MinToTray.get_sensitive());
  W->SettingsWindow.reset();
  // The window is gone: a later change of the host touches nothing of it.
  StartWatcher(true);
  EXPECT_TRUE(PumpUntil("the tray host", [] { return TTrayIcon::IsAvailable(); }));
}

TEST_F(TrayIcon, WindowHidesOnlyIntoAShownTrayAndComesBackWhenTheHostGoes)
{
  TTraySettings Store;
  const TMainStartup S = Startup(Store, "channel-tray");

  // No host: closing ends the window instead of hiding it.
  {
    auto W = TfmSKWMain::Create(S);
    App->add_window(*W);
    // The library's own icon finds its picture folder on the theme's search path from its first turn.
    EXPECT_TRUE(OnIconSearchPath(W->TrayIcon->IconDir()));
    EXPECT_TRUE(PumpUntil("the window", [&] { return W->get_visible(); }));
    EXPECT_TRUE(W->FormClose());
    EXPECT_TRUE(W->Quitting);
  }

  // With a host the window hides into the tray, and comes back when the host goes.
  StartWatcher(true);
  ASSERT_TRUE(PumpUntil("the tray host", [] { return TTrayIcon::IsAvailable(); }));
  auto W = TfmSKWMain::Create(S);
  App->add_window(*W);
  ASSERT_TRUE(PumpUntil("the window", [&] { return W->get_visible(); }));
  ASSERT_TRUE(W->TrayIcon->Visible());
  ASSERT_TRUE(PumpUntil("the watcher to list the window's item",
                        [&] { return W->TrayIcon->Shown() == TTrayIcon::TShown::Yes; }));
  EXPECT_FALSE(W->FormClose());
  EXPECT_FALSE(W->get_visible());
  ASSERT_TRUE(PumpUntil("the item's registration with the watcher", [&] { return !Item().empty(); }));
  EXPECT_NE(Helper("menu " + Item()).find("Show Skeldwatch"), std::string::npos);
  // The item has reached the host and been read: the window stayed in the tray meanwhile.
  EXPECT_FALSE(W->get_visible());
  StopWatcher();
  EXPECT_TRUE(PumpUntil("the window to come back once the watcher ended", [&] { return W->get_visible(); }));
  std::string Dir = W->TrayIcon->IconDir();
  W.reset();
  EXPECT_TRUE(Pictures(Dir).empty());
}

// A watcher that refuses the item's registration, or drops the item later: the tray counts as available only
// while the watcher lists the item, a close before that ends the window instead of hiding it, and the program
// registers its item again by itself.
TEST_F(TrayIcon, ItemThatTheWatcherRefusesOrDropsIsRegisteredAgain)
{
  const std::string Refuse = Items + ".refuse", Refused = Items + ".refused";
  std::ofstream(Refuse).close();
  StartWatcher(true);
  ASSERT_TRUE(PumpUntil("the tray host", [] { return TTrayIcon::HostState() == TTrayIcon::THost::Present; }));
  TTraySettings Store;
  const TMainStartup S = Startup(Store, "channel-tray-refused");
  {
    auto W = TfmSKWMain::Create(S);
    App->add_window(*W);
    ASSERT_TRUE(PumpUntil("the watcher to refuse the item", [&] { return Lines(Refused) >= 1; }));
    EXPECT_TRUE(PumpUntil("the window", [&] { return W->get_visible(); }));
    // A host, but no item of ours: no tray to close into.
    EXPECT_EQ(TTrayIcon::HostState(), TTrayIcon::THost::Present);
    EXPECT_FALSE(TTrayIcon::IsAvailable());
    EXPECT_NE(W->TrayIcon->Shown(), TTrayIcon::TShown::Yes);
    EXPECT_TRUE(W->FormClose()) << "the window hid into a tray that does not show its icon";
    EXPECT_FALSE(W->get_visible());
    // Once the watcher takes registrations, the item is registered again and the tray is there.
    fs::remove(Refuse);
    EXPECT_TRUE(PumpUntil("the item to be registered again", [&] { return Lines(Items) >= 1; }));
    EXPECT_TRUE(
        PumpUntil("the tray to count as available once its item is listed", [&] { return TTrayIcon::IsAvailable(); }));
    EXPECT_EQ(W->TrayIcon->Shown(), TTrayIcon::TShown::Yes);
  }

  auto W = TfmSKWMain::Create(S);
  App->add_window(*W);
  ASSERT_TRUE(PumpUntil("the watcher to list the window's item",
                        [&] { return W->TrayIcon->Shown() == TTrayIcon::TShown::Yes; }));
  EXPECT_FALSE(W->FormClose());
  EXPECT_FALSE(W->get_visible());
  std::vector<bool> Available;
  sigc::connection Conn = TTrayIcon::SignalAvailabilityChanged().connect([&] {
    if (Available.empty() || Available.back() != TTrayIcon::IsAvailable())
      Available.push_back(TTrayIcon::IsAvailable());
  });
  // Dropped, and refused while the program registers it again: the window comes back out of the tray.
  const int RefusedBefore = Lines(Refused), TakenBefore = Lines(Items);
  std::ofstream(Refuse).close();
  Sni->Signal(SIGUSR1);
  EXPECT_TRUE(PumpUntil("the window to come back once the watcher dropped its item", [&] { return W->get_visible(); }));
  EXPECT_FALSE(TTrayIcon::IsAvailable());
  EXPECT_TRUE(PumpUntil("the program to register its item again", [&] { return Lines(Refused) > RefusedBefore; }));
  fs::remove(Refuse);
  EXPECT_TRUE(PumpUntil("the item to be listed again", [&] { return W->TrayIcon->Shown() == TTrayIcon::TShown::Yes; }));
  EXPECT_GT(Lines(Items), TakenBefore);
  EXPECT_EQ(Available, (std::vector{false, true}));
  Conn.disconnect();
  // The item the host reads is the window's, menu and all, and the window hides into the tray again.
  EXPECT_NE(Helper("menu " + Item()).find("Show Skeldwatch"), std::string::npos);
  EXPECT_FALSE(W->FormClose());
  EXPECT_FALSE(W->get_visible());
  std::string Dir = W->TrayIcon->IconDir();
  W.reset();
  EXPECT_TRUE(Pictures(Dir).empty());
}

// The desktop's own tray: a standalone watcher that lets a host which ended drop out of its list without a
// signal, and a standalone host. The window hidden in that tray comes back soon after the host's end.
TEST_F(TrayIcon, WindowComesBackWhenTheHostOfAStandaloneTrayEnds)
{
  const std::string RealWatcher = "/usr/bin/status-notifier-watcher", RealHost = "/usr/bin/gtk-sni-tray-standalone";
  if (access(RealWatcher.c_str(), X_OK) != 0 || access(RealHost.c_str(), X_OK) != 0)
    GTEST_SKIP() << "status-notifier-watcher or gtk-sni-tray-standalone is not installed";
  const std::string Home = PerTestPath("home-");
  fs::create_directories(Home);
  const std::vector<std::string> Env = {"HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/.config",
                                        "XDG_CACHE_HOME=" + Home + "/.cache", "TMPDIR=" + Home};
  TDesktopProgram TrayWatcher(*Desktop, {RealWatcher}, Env, true);
  // The host registers with a watcher that is there when it starts: one that answers on its object, not only
  // owns its name.
  ASSERT_FALSE(Desktop
                   ->WaitOutput("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
                                "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
                                "org.kde.StatusNotifierWatcher ProtocolVersion",
                                WaitBoundMs)
                   .empty())
      << "waited " << WaitBoundMs / 1000 << " s for status-notifier-watcher to answer on its object";
  auto TrayHost = std::make_unique<TDesktopProgram>(*Desktop, std::vector<std::string>{RealHost}, Env, true);
  ASSERT_TRUE(PumpUntil("the standalone host to register with the watcher", [] { return TTrayIcon::IsAvailable(); }));

  TTraySettings Store;
  auto W = TfmSKWMain::Create(Startup(Store, "channel-tray-standalone"));
  App->add_window(*W);
  ASSERT_TRUE(W->TrayIcon->Visible());
  ASSERT_TRUE(PumpUntil("the watcher to list the window's item",
                        [&] { return W->TrayIcon->Shown() == TTrayIcon::TShown::Yes; }));
  EXPECT_FALSE(W->FormClose());
  ASSERT_FALSE(W->get_visible());
  // The host has the item to show: the watcher lists it, under this process's name on the bus.
  GDBusConnection* Bus = g_application_get_dbus_connection(G_APPLICATION(App->gobj()));
  ASSERT_NE(Bus, nullptr);
  const std::string Ours = std::string("'") + g_dbus_connection_get_unique_name(Bus);
  EXPECT_TRUE(PumpUntil("the watcher to list the window's item", [&] {
    return Run("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
               "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
               "RegisteredStatusNotifierItems")
               .find(Ours) != std::string::npos;
  }));
  EXPECT_FALSE(W->get_visible());

  // The window is back when it reaches the screen (not when a late word of its first showing arrives).
  long long ShownAt = 0;
  W->signal_map_event().connect(
      [&](GdkEventAny*) {
        if (W->get_visible())
          ShownAt = MonotonicMs();
        return false;
      },
      false);
  TrayHost->Signal(SIGTERM);
  ASSERT_TRUE(TrayHost->Wait(WaitBoundMs)) << "gtk-sni-tray-standalone did not end";
  const long long Ended = MonotonicMs();
  ASSERT_TRUE(PumpUntil("the window to come back once the tray host ended", [&] { return ShownAt != 0; }));
  RecordProperty("ComeBackMs", static_cast<int>(ShownAt - Ended));
  EXPECT_LT(ShownAt - Ended, ComeBackBoundMs)
      << "the window came back " << ShownAt - Ended << " ms after the host ended";
  // It came back because the host went: the watcher itself still runs.
  EXPECT_TRUE(TrayWatcher.Running());
  EXPECT_FALSE(TTrayIcon::IsAvailable());
  std::string Dir = W->TrayIcon->IconDir();
  W.reset();
  EXPECT_TRUE(Pictures(Dir).empty());
}
