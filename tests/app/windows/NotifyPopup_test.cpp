// The alert pop-up on a headless display, alone and as the main window's end-of-sweep alert: its rows,
// its plain-text title, its window group, that it frees itself once closed, and that closing it brings
// the main window forward with the first unknown row selected.
#include "app/windows/NotifyPopup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/windows/MainView.h"
#include "core/data/DeviceList.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/SettingsStores.h"

namespace {

std::vector<std::vector<std::string>> Cells(TfmNotifyPopup& P)
{
  std::vector<std::vector<std::string>> R;
  for (PVirtualNode N : P.stMainView->AllNodes())
    R.push_back({P.stMainView->OnGetText(N, 0), P.stMainView->OnGetText(N, 1), P.stMainView->OnGetText(N, 2),
                 P.stMainView->OnGetText(N, -1), P.stMainView->OnGetImage(N, 0), P.stMainView->OnGetImage(N, 1)});
  return R;
}

// Every event the display has sent so far, handled: a round trip to the X server, then the main loop until
// nothing is pending.
void HandleDisplayEvents()
{
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending())
    gtk_main_iteration_do(false);
}

::testing::AssertionResult ShownOnScreen(TfmNotifyPopup* P)
{
  return PumpUntil("the pop-up on the screen", [P] { return OnScreen(*P); });
}

::testing::AssertionResult Freed()
{
  return PumpUntil("the closed pop-up to be freed", [] { return TfmNotifyPopup::All().empty(); });
}

class NotifyPopup : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.PopupTest"); }
  static void TearDownTestSuite()
  {
    TfmNotifyPopup::FreeAll();
    StopDesktop();
  }
  void SetUp() override { SKW_DESKTOP_OR_SKIP(); }
  void TearDown() override
  {
    TfmNotifyPopup::FreeAll();
    if (GlobalLanguage)
      GlobalLanguage->SetLanguage("English");
  }
};

}  // namespace

TEST(NotifyEntries, SameMacInAnyCaseKeepsItsPlaceAndTakesTheLastAddress)
{
  TNotifyEntries E;
  E.AddDevice("10.0.0.5", "00:15:5D:00:00:05");
  E.AddDevice("10.0.0.6", "00:15:5D:00:00:06");
  E.AddDevice("10.0.0.9", "00:15:5d:00:00:05");
  ASSERT_EQ(E.Count(), 2u);
  EXPECT_EQ(E.CellText(0, 0), "10.0.0.9");
  EXPECT_EQ(E.CellText(0, 1), "00:15:5D:00:00:05");
  EXPECT_EQ(E.CellText(1, 0), "10.0.0.6");
  EXPECT_EQ(E.CellText(1, 2), "");
  EXPECT_EQ(E.CellText(1, -1), "");
  EXPECT_EQ(E.CellText(2, 0), "");
}

TEST_F(NotifyPopup, ShowsRowsPlainTitleAndNeverTakesTheFocusOrSharesAGroup)
{
  Gtk::Window Main;
  Main.show();
  TfmNotifyPopup* P = TfmNotifyPopup::Create("");
  P->SetTitle("<b>3</b> & more %d");
  P->AddDevice("10.0.0.5", "00:15:5D:00:00:05");
  P->AddDevice("10.0.0.6", "00:15:5D:00:00:06");
  P->Popup(&Main);
  // Added after showing: appears only when shown again.
  P->AddDevice("10.0.0.7", "00:15:5D:00:00:07");
  ASSERT_TRUE(ShownOnScreen(P));
  // A focus given to the pop-up as it was mapped has reached the toolkit by now.
  HandleDisplayEvents();
  EXPECT_TRUE(P->get_visible());
  EXPECT_EQ(std::string(P->lbTitle->get_text()), "<b>3</b> & more %d");
  EXPECT_FALSE(P->lbTitle->get_use_markup());
  auto Rows = Cells(*P);
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0],
            (std::vector<std::string>{"10.0.0.5", "00:15:5D:00:00:05", "", "", "dialog-warning", "dialog-warning"}));
  EXPECT_EQ(Rows[1][0], "10.0.0.6");
  EXPECT_FALSE(P->HelpButton->get_visible());  // no site configured
  EXPECT_TRUE(P->get_urgency_hint());
  EXPECT_FALSE(P->get_focus_on_map());
  EXPECT_FALSE(P->get_modal());
  EXPECT_NE(P->get_group()->gobj(), Main.get_group()->gobj());
  EXPECT_FALSE(P->has_toplevel_focus());
}

TEST_F(NotifyPopup, EmptyPopupHasAHeaderAndNoRowsAndTranslatesItsButtons)
{
  GlobalLanguage->SetLanguage("German");
  TfmNotifyPopup* P = TfmNotifyPopup::Create("https://example.test/products/skeldwatch/manual/");
  P->SetTitle("Skeldwatch has found 0 unrecognised devices!");
  P->Popup(nullptr);
  ASSERT_TRUE(ShownOnScreen(P));
  EXPECT_EQ(P->stMainView->RootNodeCount(), 0u);
  EXPECT_TRUE(P->stMainView->get_headers_visible());
  EXPECT_EQ(P->stMainView->ColumnText(0), "IP-Adresse");
  EXPECT_EQ(std::string(P->HelpButton->get_label()), "Hilfe");
  EXPECT_TRUE(P->HelpButton->get_visible());
  // The caller's title is data and stays as it is.
  EXPECT_EQ(std::string(P->lbTitle->get_text()), "Skeldwatch has found 0 unrecognised devices!");
}

TEST_F(NotifyPopup, ClosingRunsTheHandlerOnceAndFreesTheWindowLater)
{
  TfmNotifyPopup* P = TfmNotifyPopup::Create("");
  int Closed = 0;
  P->OnClose = [&] { ++Closed; };
  P->Popup(nullptr);
  ASSERT_TRUE(ShownOnScreen(P));
  P->OKButton->clicked();
  // Still there inside the close; freed on a later turn of the loop.
  EXPECT_EQ(TfmNotifyPopup::All().size(), 1u);
  P->Close();
  EXPECT_TRUE(Freed());
  EXPECT_EQ(Closed, 1);

  // The window manager's close does the same.
  P = TfmNotifyPopup::Create("");
  P->OnClose = [&] { ++Closed; };
  P->Popup(nullptr);
  ASSERT_TRUE(ShownOnScreen(P));
  GdkEvent* Delete = gdk_event_new(GDK_DELETE);
  Delete->any.window = GDK_WINDOW(g_object_ref(P->get_window()->gobj()));
  gtk_main_do_event(Delete);
  gdk_event_free(Delete);
  EXPECT_TRUE(Freed());
  EXPECT_EQ(Closed, 2);
}

// As in the main list, a right click with no row selected selects the row under the pointer, so that the
// copy entries have a row to copy; Escape closes the pop-up as it closes every window.
TEST_F(NotifyPopup, RightClickSelectsTheRowUnderThePointerAndEscapeCloses)
{
  TfmNotifyPopup* P = TfmNotifyPopup::Create("");
  P->AddDevice("10.0.0.5", "00:15:5D:00:00:05");
  P->AddDevice("10.0.0.6", "00:15:5D:00:00:06");
  int Closed = 0;
  P->OnClose = [&] { ++Closed; };
  P->Popup(nullptr);
  PVirtualNode Second = P->stMainView->AllNodes().at(1);
  Gdk::Rectangle R;
  ASSERT_TRUE(PumpUntil("the pop-up on the screen with its rows laid out",
                        [&] { return OnScreen(*P) && P->stMainView->GetNodeRect(Second, 0, R); }));
  int X = 0, Y = 0;
  P->stMainView->convert_bin_window_to_widget_coords(R.get_x() + 5, R.get_y() + R.get_height() / 2, X, Y);
  ClickWithPointer(*P->stMainView, 3, X, Y);
  ASSERT_TRUE(PumpUntil("the right click to select the row under the pointer",
                        [&] { return P->stMainView->FirstSelected() != nullptr; }));
  EXPECT_EQ(P->stMainView->FirstSelected(), Second);
  Gtk::Menu* Menu = P->stMainView->GetPopupMenu();
  ASSERT_NE(Menu, nullptr);
  EXPECT_TRUE(Menu->get_visible());
  auto* Copy = dynamic_cast<Gtk::MenuItem*>(Menu->get_children().at(0));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(std::string(Copy->get_label()), "Copy...");
  EXPECT_TRUE(Copy->get_sensitive());
  Menu->popdown();
  // The toolkit hands keys to the menu's grab until the display has confirmed its end.
  GdkDisplay* Display = gdk_display_get_default();
  GdkDevice* Keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(Display));
  ASSERT_TRUE(PumpUntil("the menu to close and let go of the keyboard",
                        [&] { return !Menu->get_visible() && !gdk_display_device_is_grabbed(Display, Keyboard); }));

  SendKey(*P, GDK_KEY_Escape);
  EXPECT_TRUE(Freed());
  EXPECT_EQ(Closed, 1);
}

// ---------------------------------------------------------------------------------------------
// As the main window's alert.

namespace {

void AddRow(TfmSKWMain& W, const std::string& Ip, const std::string& Mac, bool Known)
{
  auto I = std::make_unique<TFoundDeviceItem>();
  I->IP = StrToIPAddr(Ip);
  I->MAC = StrToHWAddr(Mac);
  DeviceDict()->FindOrAdd(I->MAC)->Known = Known;
  W.SweepView->AddRow(std::move(I));
}

}  // namespace

TEST_F(NotifyPopup, MainWindowAlertReplacesTheOldPopupAndItsCloseSelectsTheFirstUnknownRow)
{
  TQuietSettings Store;
  TMainStartup S;
  S.Store = &Store;
  S.SingleInstancePath = Desktop->Scratch + "/channel-popup";
  auto W = TfmSKWMain::Create(S);
  App->add_window(*W);
  // With no adapter chosen, the start-up ends by opening the settings window.
  ASSERT_TRUE(PumpUntil("the main window's start-up", [&] { return W->Ready || W->SettingsWindow; }));
  W->SiteUrl = "https://example.test";
  AddRow(*W, "10.0.0.1", "00:00:0c:00:00:01", true);
  AddRow(*W, "10.0.0.5", "00:15:5d:00:00:05", false);
  AddRow(*W, "10.0.0.6", "00:15:5d:00:00:06", false);

  W->SweepView->AlertUnknownDevices();
  ASSERT_EQ(TfmNotifyPopup::All().size(), 1u);
  TfmNotifyPopup* First = TfmNotifyPopup::All()[0];
  ASSERT_TRUE(ShownOnScreen(First));
  EXPECT_EQ(std::string(First->lbTitle->get_text()), "Skeldwatch has found 2 unrecognised devices!");
  EXPECT_TRUE(First->HelpButton->get_visible());

  // A second alert closes the first pop-up without bringing the window forward.
  W->hide();
  AddRow(*W, "10.0.0.7", "00:15:5d:00:00:07", false);
  W->SweepView->AlertUnknownDevices();
  // The first is freed on a later turn of the loop, after its close, which would have shown the window.
  ASSERT_TRUE(PumpUntil("the first pop-up to be freed", [First] {
    auto All = TfmNotifyPopup::All();
    return std::find(All.begin(), All.end(), First) == All.end();
  }));
  ASSERT_EQ(TfmNotifyPopup::All().size(), 1u);
  EXPECT_FALSE(W->get_visible());
  TfmNotifyPopup* Second = TfmNotifyPopup::All()[0];
  EXPECT_EQ(Second->stMainView->RootNodeCount(), 3u);

  // Closing it shows the window and then selects the first unknown row.
  DeviceDict()->FindOrAdd(StrToHWAddr("00:15:5d:00:00:05"))->Known = true;
  Second->OKButton->clicked();
  // The row is selected on a later turn of the loop, no later than the pop-up is freed.
  EXPECT_TRUE(Freed());
  EXPECT_TRUE(W->get_visible());
  PVirtualNode Sel = W->stMainView->FirstSelected();
  ASSERT_NE(Sel, nullptr);
  EXPECT_EQ(IPAddrToStr(W->MainList->GetFoundItem(Sel)->IP), "10.0.0.6");

  // A pop-up still open goes with the window.
  W->SweepView->AlertUnknownDevices();
  ASSERT_EQ(TfmNotifyPopup::All().size(), 1u);
  ASSERT_TRUE(ShownOnScreen(TfmNotifyPopup::All()[0]));
  W.reset();
  EXPECT_TRUE(TfmNotifyPopup::All().empty());
  DeviceListFinalize();
}

// A column that takes the spare width keeps a share the fitting already handed out: the list then scrolls
// sideways and the MAC addresses are cut off at the window's edge.
TEST_F(NotifyPopup, BothColumnsFitTheWindowWithoutScrollingSideways)
{
  TfmNotifyPopup* P = TfmNotifyPopup::Create("");
  P->SetTitle("Skeldwatch has found 2 unrecognised devices!");
  P->AddDevice("10.231.0.23", "00:11:32:77:88:99");
  P->AddDevice("10.231.0.21", "B8:27:EB:11:22:33");
  P->Popup(nullptr);
  // The widths the columns are first shown at leave part of the list's width unused. The list fits its
  // columns to its width from the main loop, after it has been laid out; the widths it hands out count once
  // it has been laid out at them.
  std::vector<int> Designed;
  for (auto* C : P->stMainView->get_columns())
    Designed.push_back(C->get_fixed_width());
  ASSERT_TRUE(PumpUntil("the pop-up on the screen with the columns fitted to the list and laid out", [&] {
    auto Columns = P->stMainView->get_columns();
    bool Fitted = false, LaidOut = true;
    for (size_t I = 0; I < Columns.size(); ++I) {
      Fitted = Fitted || Columns[I]->get_fixed_width() != Designed[I];
      LaidOut = LaidOut && Columns[I]->get_width() >= Columns[I]->get_fixed_width();
    }
    return OnScreen(*P) && Fitted && LaidOut;
  }));
  auto* Scroller = dynamic_cast<Gtk::ScrolledWindow*>(P->stMainView->get_parent());
  ASSERT_NE(Scroller, nullptr);
  int Sum = 0;
  for (auto* C : P->stMainView->get_columns())
    Sum += C->get_width();
  EXPECT_LE(Sum, Scroller->get_allocated_width());
  EXPECT_LE(P->stMainView->get_allocated_width(), Scroller->get_allocated_width());
}
