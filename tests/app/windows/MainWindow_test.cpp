// The main window in this process on a headless display, with its settings in memory. Nothing here starts
// a sweep or the DHCP watcher: no schedule, no adapter, watcher off.
#include "app/windows/MainView.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/SettingsStores.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <variant>

namespace {

class MainWindow : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.WindowTest"); }
  static void TearDownTestSuite() { StopDesktop(); }

  TMemorySettings Store;
  std::string Channel;

  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    Store.Rows["AdvDhcpMonitor"] = false;
    Store.Rows["GenRescanFreq"] = int64_t{0};
    Channel = PerTestPath("channel-");
  }

  std::unique_ptr<TfmSKWMain> Open()
  {
    TMainStartup s;
    s.Store = &Store;
    s.SingleInstancePath = Channel;
    auto w = TfmSKWMain::Create(s);
    App->add_window(*w);
    // With no adapter chosen, the start-up ends by opening the settings window.
    EXPECT_TRUE(PumpUntil("the window's start-up", [&] { return w->Ready || w->SettingsWindow; }));
    return w;
  }
  // Sends a message of the given type to the window as a second start does, then runs the main loop until the
  // window has taken it. The window's server takes connections one after the other and closes each once it
  // has queued its message and woken the window: once a second message, sent by hand, has had its connection
  // closed, the first has been queued too, and what is left of its taking waits in the main loop.
  ::testing::AssertionResult SendAndWaitTaken(int32_t type)
  {
    if (CheckSingleInstanceAt(Channel, type))
      return ::testing::AssertionFailure() << "nobody took the message of type " << type;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", Channel.c_str());
    // The type, then the length of the text (none): 32-bit little-endian each.
    unsigned char message[8] = {};
    for (int i = 0; i < 4; ++i)
      message[i] = static_cast<unsigned char>(static_cast<uint32_t>(type) >> (8 * i));
    bool sent = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                write(fd, message, sizeof message) == static_cast<ssize_t>(sizeof message);
    ::testing::AssertionResult closed = ::testing::AssertionFailure() << "no second message could be sent";
    if (sent)
      closed = PumpUntil("the window's server to take a second message of type " + std::to_string(type), [fd] {
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
      });
    close(fd);
    if (!closed)
      return closed;
    while (gtk_events_pending())
      gtk_main_iteration_do(false);
    return ::testing::AssertionSuccess();
  }
  static std::string ItemLabel(Gtk::Menu* menu, int i)
  {
    return dynamic_cast<Gtk::MenuItem*>(menu->get_children().at(i))->get_label();
  }
};

}  // namespace

TEST_F(MainWindow, StoredLanguageAppliesAndSwitchingBackEndsInEnglish)
{
  Store.Rows["Language"] = std::string("German");
  auto w = Open();
  EXPECT_EQ(std::string(w->tbScanNow->get_label()), "Jetzt suchen");
  EXPECT_EQ(w->stMainView->ColumnText(0), "IP-Adresse");
  EXPECT_EQ(ItemLabel(w->pmTrayIcon, 0), "Skeldwatch anzeigen");

  // One radio item per language, by its own name, the stored one checked.
  auto items = w->mnLanguage->get_children();
  ASSERT_EQ(items.size(), GlobalLanguage->GetLanguages().size());
  for (auto* child : items) {
    auto* radio = dynamic_cast<Gtk::RadioMenuItem*>(child);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->get_active(), radio->get_label() == "German") << std::string(radio->get_label());
  }

  w->LanguageItemClick("French");
  EXPECT_EQ(std::string(w->tbScanNow->get_label()), "Analyser");
  w->LanguageItemClick("English");
  EXPECT_EQ(std::string(w->tbScanNow->get_label()), "Scan Now");
  EXPECT_EQ(std::string(w->tbScanNow->get_tooltip_text()), "Scan network (refresh display)");
  EXPECT_EQ(w->stMainView->ColumnText(0), "IP address");
  EXPECT_EQ(ItemLabel(w->pmTrayIcon, 0), "Show Skeldwatch");
  EXPECT_EQ(std::string(w->mmiLanguage->get_label()), "Language");

  // The stop face and back, in the current language.
  w->LanguageItemClick("German");
  w->SetActionTexts("acScanNow", "Stop Now", "Stop scanning network", "process-stop");
  EXPECT_EQ(std::string(w->tbScanNow->get_label()), Tr("Stop Now"));
  EXPECT_NE(std::string(w->tbScanNow->get_label()), "Stop Now");
  w->LanguageItemClick("English");
  EXPECT_EQ(std::string(w->tbScanNow->get_label()), "Stop Now");
  w->FormDestroy();
}

TEST_F(MainWindow, QuitSavesTwiceTheSameValuesTheWindowHolds)
{
  Store.Rows["Language"] = std::string("Klingon");  // not a language: the one from LANG stays
  Store.Rows["GenSortColumn"] = int64_t{3};
  Store.Rows["GenSortDesc"] = int64_t{1};
  Store.Rows["ViewMACSeparator"] = int64_t{7};  // checks no delimiter item and is written back as read
  Store.Rows["DarkMode"] = true;
  auto w = Open();
  EXPECT_EQ(w->stMainView->SortColumn(), 3);
  EXPECT_TRUE(w->stMainView->SortDescending());

  w->acQuitAppExecute();
  EXPECT_TRUE(w->Quitting);
  EXPECT_FALSE(w->get_visible());
  w->FormDestroy();
  ASSERT_EQ(Store.Saves.size(), 2u);
  EXPECT_EQ(Store.Saves[0], Store.Saves[1]);
  EXPECT_EQ(Store.Begins, 2);
  EXPECT_EQ(Store.Saves[0].size(), 28u);
  EXPECT_EQ(std::get<std::string>(Store.Rows["Language"]), "English");
  EXPECT_EQ(std::get<int64_t>(Store.Rows["GenSortColumn"]), 3);
  EXPECT_EQ(std::get<int64_t>(Store.Rows["GenSortDesc"]), 1);
  EXPECT_EQ(std::get<int64_t>(Store.Rows["ViewMACSeparator"]), 7);
  EXPECT_EQ(std::get<bool>(Store.Rows["DarkMode"]), true);
}

TEST_F(MainWindow, OnlyTypeZeroMessagesShowTheWindow)
{
  auto w = Open();
  ASSERT_TRUE(w->isSingleInstance.Active());
  w->hide();
  EXPECT_TRUE(SendAndWaitTaken(5));
  EXPECT_FALSE(w->get_visible()) << "a message of another type changes nothing";
  EXPECT_FALSE(CheckSingleInstanceAt(Channel, 0));
  EXPECT_TRUE(PumpUntil("the window to show for a message of type 0", [&] { return w->get_visible(); }));
  w->FormDestroy();
  EXPECT_TRUE(CheckSingleInstanceAt(Channel)) << "the channel closes with the window";
}

TEST_F(MainWindow, ClosingWithoutTrayEndsTheProgram)
{
  Store.Rows["GenMinToTray"] = true;  // no indicator library: closing still ends the program
  auto w = Open();
  ASSERT_TRUE(w->get_visible());
  EXPECT_TRUE(w->FormClose());
  EXPECT_TRUE(w->Quitting);
  EXPECT_FALSE(w->get_visible());
  EXPECT_EQ(App->get_windows().size(), 0u);
  w->FormDestroy();
}
