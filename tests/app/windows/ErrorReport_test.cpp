// The one error report: returns at once, gathers repeated failures into one window, turns an exception
// that reaches the main loop into a message instead of the end of the program, and can always be read and
// answered: above a modal window, above the alert pop-up, and without blocking the activity windows. The
// answering is done with the real pointer on a desktop with a window manager.
#include "app/windows/Activity.h"
#include "app/windows/DeviceManager.h"
#include "app/windows/ErrorReport.h"
#include "app/windows/MainView.h"
#include "app/windows/NotifyPopup.h"
#include "core/base/Lang.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/SettingsStores.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

class ErrorReport : public TGuiTest
{
protected:
  static void SetUpTestSuite()
  {
    if (StartDesktop("org.skeldwatch.ErrorReportTest", TGuiKind::Application, {}, true))
      TErrorReport::InstallExceptionHandler();
  }
  static void TearDownTestSuite()
  {
    TErrorReport::Close();
    StopDesktop();
  }
  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    TErrorReport::Close();
  }
  void TearDown() override
  {
    TfmActivity::CloseAll();
    TfmDeviceManager::CloseAll();
    TfmNotifyPopup::FreeAll();
    TErrorReport::Close();
    if (Main) {
      Main->FormDestroy();
      Main.reset();
    }
    // What the closing windows queued runs while the database is still there.
    EXPECT_TRUE(PumpUntil("the work the closing windows queued", [] { return !gtk_events_pending(); }));
    if (Database) {
      DeviceDict()->clear();
      SetDatabase(nullptr);
    }
  }

  TMemorySettings Store;
  std::unique_ptr<TfmSKWMain> Main;
  bool Database = false;

  // The main window over a database of the test's own holding one device seen at 10.200.40.5.
  TfmSKWMain& OpenMain()
  {
    std::string file = PerTestPath() + ".DB";
    std::filesystem::remove(file);
    SetDatabase(OpenDatabase(file));
    Database = true;
    DeviceDict()->clear();
    TDeviceItem* d = DeviceDict()->FindOrAdd(StrToHWAddr("00:15:5D:00:28:05"));
    GetDatabase()->SaveDevice(*d);
    GetDatabase()->Execute(
        "INSERT INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES ('00:15:5D:00:28:05', "
        "date('now'), 9, '10.200.40.5')");
    // An adapter is chosen (no settings window opens at start), and nothing sweeps on its own.
    Store.Rows["GenIfName"] = std::string("lab0");
    Store.Rows["GenRescanFreq"] = int64_t{0};
    Store.Rows["AdvDhcpMonitor"] = false;
    TMainStartup s;
    s.Store = &Store;
    s.SingleInstancePath = PerTestPath("channel-");
    Main = TfmSKWMain::Create(s);
    App->add_window(*Main);
    Main->show();
    EXPECT_TRUE(PumpUntil("the main window on the screen, its start-up done",
                          [this] { return OnScreen(*Main) && Main->Ready; }));
    return *Main;
  }
  // The device manager opened from the main window's command, with its one row selected.
  TfmDeviceManager& OpenManager()
  {
    Main->Action("acDeviceManager")->activate();
    TfmDeviceManager* dm = nullptr;
    EXPECT_TRUE(PumpUntil("the device manager on the screen", [&] {
      dm = TfmDeviceManager::Instance();
      return dm && OnScreen(*dm);
    }));
    dm->stDevices->SelectNode(dm->stDevices->AllNodes().front());
    return *dm;
  }
  // The report's OK, clicked by the user once the report is on the screen; the report closes.
  static void AnswerWithPointer()
  {
    ASSERT_NE(TErrorReport::Dialog(), nullptr);
    ASSERT_TRUE(PumpUntil("the report on the screen", [] { return OnScreen(*TErrorReport::Dialog()); }));
    ClickWithPointer(*TErrorReport::Dialog()->get_widget_for_response(Gtk::RESPONSE_OK));
    EXPECT_TRUE(PumpUntil("the report to close", [] { return TErrorReport::Dialog() == nullptr; }));
  }
  // The end-of-sweep alert of the main window for its one device: the pop-up.
  static TfmNotifyPopup& ShowAlert(TfmSKWMain& w)
  {
    auto item = std::make_unique<TFoundDeviceItem>();
    item->IP = StrToIPAddr("10.200.40.5");
    item->MAC = StrToHWAddr("00:15:5D:00:28:05");
    w.SweepView->AddRow(std::move(item));
    w.SweepView->AlertUnknownDevices();
    EXPECT_EQ(TfmNotifyPopup::All().size(), 1u);
    TfmNotifyPopup& popup = *TfmNotifyPopup::All().at(0);
    EXPECT_TRUE(PumpUntil("the pop-up on the screen", [&] { return OnScreen(popup); }));
    return popup;
  }
  // Whether the window manager stacks upper above lower.
  static ::testing::AssertionResult StackedAbove(Gtk::Window& upper, Gtk::Window& lower)
  {
    std::string list = Desktop->Run("xprop -root _NET_CLIENT_LIST_STACKING");
    std::istringstream in(list.substr(list.find('#') + 1));
    std::vector<unsigned long> ids;  // bottom to top
    for (std::string id; std::getline(in, id, ',');)
      ids.push_back(std::stoul(id, nullptr, 16));
    auto at = [&](Gtk::Window& w) {
      return std::find(ids.begin(), ids.end(), gdk_x11_window_get_xid(w.get_window()->gobj())) - ids.begin();
    };
    if (at(upper) > at(lower) && at(upper) < static_cast<long>(ids.size()))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << upper.get_title() << "' is not above '" << lower.get_title()
                                         << "': " << list;
  }
  // The window manager stacks upper above lower, once it has taken both.
  static ::testing::AssertionResult WaitStackedAbove(Gtk::Window& upper, Gtk::Window& lower)
  {
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    if (PumpUntil("the window manager to stack '" + upper.get_title() + "' above '" + lower.get_title() + "'",
                  [&] { return static_cast<bool>(last = StackedAbove(upper, lower)); }))
      return last;
    return last << " (after " << WaitBoundMs / 1000 << " s)";
  }
  // A widget of a window's layout by its id there.
  static Gtk::Widget* ById(Gtk::Widget& widget, const char* id)
  {
    if (const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget.gobj())); name && std::string(name) == id)
      return &widget;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
      for (Gtk::Widget* child : container->get_children())
        if (Gtk::Widget* found = ById(*child, id))
          return found;
    return nullptr;
  }
  static std::string Xid(Gtk::Window& w) { return std::to_string(gdk_x11_window_get_xid(w.get_window()->gobj())); }
};

}  // namespace

TEST_F(ErrorReport, IsNonModalReturnsAtOnceAndGathersMessages)
{
  Gtk::Window parent;
  TErrorReport::SetParent(&parent);
  // A nested main loop waiting for the user would run this first thing; it then answers the report, so that
  // such a loop ends and the test fails instead of hanging.
  bool loopRan = false;
  sigc::connection inLoop = Glib::signal_idle().connect(
      [&] {
        loopRan = true;
        if (auto* box = TErrorReport::Dialog())
          box->response(Gtk::RESPONSE_OK);
        return false;
      },
      Glib::PRIORITY_HIGH);
  TErrorReport::Show("Disk is full");
  TErrorReport::Show("Disk is full");  // a repeat adds nothing
  TErrorReport::Show("E-mail sending failed");
  inLoop.disconnect();
  EXPECT_FALSE(loopRan) << "a main loop ran inside Show, waiting for the user";
  auto* box = TErrorReport::Dialog();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->get_visible()) << "the report was no longer open when Show returned";
  ASSERT_TRUE(PumpUntil("the report on the screen", [box] { return OnScreen(*box); }));
  EXPECT_FALSE(box->get_modal());
  EXPECT_TRUE(box->get_visible());
  EXPECT_EQ(box->get_transient_for(), &parent);
  EXPECT_EQ(TErrorReport::Texts(), (std::vector<std::string>{"Disk is full", "E-mail sending failed"}));

  box->response(Gtk::RESPONSE_OK);
  ASSERT_TRUE(PumpUntil("the report to close on OK", [] { return TErrorReport::Dialog() == nullptr; }));
  EXPECT_TRUE(TErrorReport::Texts().empty());
  TErrorReport::SetParent(nullptr);
}

TEST_F(ErrorReport, NetworkTextIsPlainAndValid)
{
  TErrorReport::Show(std::string("<b>bad\xff</b>"));
  auto* box = TErrorReport::Dialog();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(g_utf8_validate(TErrorReport::Texts()[0].c_str(), -1, nullptr));
  EXPECT_EQ(TErrorReport::Texts()[0].substr(0, 6), "<b>bad");  // shown as typed, never as markup
  EXPECT_FALSE(box->property_use_markup().get_value());
}

// Data is cut to 256 characters; a word that long still fits on the screen with the box's OK button.
TEST_F(ErrorReport, ALongWordOfDataStaysOnTheScreen)
{
  TErrorReport::Show("Selected network adapter is unavailable: " + std::string(255, 'x') + "\xE2\x80\xA6");
  auto* box = TErrorReport::Dialog();
  ASSERT_NE(box, nullptr);
  // The size the window manager gave it, not only the one the toolkit asks for.
  ASSERT_TRUE(PumpUntil("the report on the screen", [box] { return OnScreen(*box); }));
  int width = 0, height = 0;
  box->get_size(width, height);
  EXPECT_LE(width, box->get_screen()->get_width());
}

TEST_F(ErrorReport, ExceptionInMainLoopIsShownNotFatal)
{
  Glib::signal_idle().connect_once([] { throw std::runtime_error("Database is locked"); });
  ASSERT_TRUE(PumpUntil("the report of the exception", [] { return TErrorReport::Dialog() != nullptr; }));
  EXPECT_EQ(TErrorReport::Texts(), std::vector<std::string>{"Database is locked"});
}

// The device manager is modal: a report that is not modal over it could not take the user's click.
TEST_F(ErrorReport, AFailedSaveInTheDeviceManagerIsAnsweredOverIt)
{
  ShowAlert(OpenMain());
  TfmDeviceManager& dm = OpenManager();
  ASSERT_TRUE(dm.get_modal());
  dm.stDevices->ExportToFile();
  ASSERT_TRUE(AnswerFileDialog(-1, "/sys", "x.txt"));
  ASSERT_TRUE(PumpUntil("the report of the failed save", [] { return !TErrorReport::Texts().empty(); }));
  ASSERT_EQ(TErrorReport::Texts().size(), 1u);
  EXPECT_NE(TErrorReport::Texts()[0].find("/sys/x.txt"), std::string::npos) << TErrorReport::Texts()[0];
  EXPECT_EQ(TErrorReport::Dialog()->get_transient_for(), &dm);
  EXPECT_TRUE(WaitStackedAbove(*TErrorReport::Dialog(), *TfmNotifyPopup::All()[0]));
  AnswerWithPointer();
  EXPECT_EQ(TErrorReport::Dialog(), nullptr) << "the user's click on OK did not reach the report";
  EXPECT_TRUE(dm.get_visible());
}

// Over the modal device manager, the report is modal too, yet the activity window that failed stays usable.
TEST_F(ErrorReport, AFailureInAnActivityWindowIsAnsweredWithoutBlockingIt)
{
  OpenMain();
  TfmDeviceManager& dm = OpenManager();
  dm.acActivityExecute();
  ASSERT_EQ(TfmActivity::OpenWindows().size(), 1u);
  TfmActivity& activity = *TfmActivity::OpenWindows()[0];
  ASSERT_TRUE(PumpUntil("the activity window on the screen", [&] { return OnScreen(activity); }));
  Gtk::Widget* next = ById(activity, "btNextMonth");
  Gtk::Widget* previous = ById(activity, "btPrevMonth");
  ASSERT_TRUE(next && previous);
  GetDatabase()->Execute("DROP TABLE ACTIVITY");
  int month = activity.clCal->Month();
  ClickWithPointer(*next);
  // A month that did not change says that the click never reached the button.
  ASSERT_TRUE(PumpUntil("the report of the month that cannot be read", [] { return !TErrorReport::Texts().empty(); }))
      << "; the month went from " << month << " to " << activity.clCal->Month();
  ASSERT_EQ(TErrorReport::Texts().size(), 1u);
  EXPECT_NE(activity.clCal->Month(), month);
  EXPECT_EQ(TErrorReport::Dialog()->get_transient_for(), &dm);
  EXPECT_TRUE(TErrorReport::Dialog()->get_modal());

  // The user brings the activity window forward and goes on there while the report waits, then answers it.
  Desktop->Run("xdotool windowactivate --sync " + Xid(activity));
  ASSERT_TRUE(PumpUntil("the activity window to take the focus", [&] { return activity.has_toplevel_focus(); }));
  ClickWithPointer(*previous);
  EXPECT_TRUE(PumpUntil("the activity window to go back a month", [&] { return activity.clCal->Month() == month; }));
  EXPECT_EQ(activity.clCal->Month(), month);
  AnswerWithPointer();
  EXPECT_EQ(TErrorReport::Dialog(), nullptr);
  EXPECT_TRUE(activity.get_visible());
}

// The mail of an alert fails after the pop-up opened: the report opens above the pop-up, and a modal window
// opened after it does not take its clicks.
TEST_F(ErrorReport, TheMailFailureOfAnAlertOpensAboveThePopup)
{
  TfmSKWMain& w = OpenMain();
  TfmNotifyPopup& popup = ShowAlert(w);
  w.ShowError(Tr("E-mail sending failed") + "\n\nConnection refused");
  ASSERT_NE(TErrorReport::Dialog(), nullptr);
  EXPECT_TRUE(WaitStackedAbove(*TErrorReport::Dialog(), popup));

  OpenManager();
  AnswerWithPointer();
  EXPECT_EQ(TErrorReport::Dialog(), nullptr) << "the user's click on OK did not reach the report";
  // The click was taken by the report alone: the pop-up under it stays.
  EXPECT_FALSE(popup.IsClosing());
}
