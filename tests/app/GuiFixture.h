#pragma once
// Windows under test run in the test program itself, on a headless desktop of its own: a suite starts the
// display and the toolkit once (SetUpTestSuite), and each test skips, never passes, when they did not come up.
#include "core/base/Lang.h"
#include "tests/lab/Display.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

// How much of the program's start a suite's toolkit goes through, each step including the one before.
enum class TGuiKind
{
  Toolkit,      // the toolkit alone, LANG as it comes
  Translated,   // the interface in English from LANG=C.UTF-8, with the translation tables loaded
  Application,  // the application also registered on the desktop's session bus, as the program's is
};

class TGuiTest : public ::testing::Test
{
public:
  static inline std::unique_ptr<TDisplay> Desktop;
  static inline Glib::RefPtr<Gtk::Application> App;

  // Starts the display and the toolkit in this process; false when the tools are missing or the display did
  // not come up. beforeToolkit runs once the display is up: what the toolkit reads at start (environment,
  // files in the scratch folder). With windowManager, openbox stacks and places the windows (keep-above).
  // The toolkit starts once in a process: a suite run again (--gtest_repeat) goes on with the desktop and the
  // toolkit of its first run, which StopDesktop keeps until the last (one desktop suite a test program).
  static bool StartDesktop(const std::string& appId, TGuiKind kind = TGuiKind::Application,
                           const std::function<void()>& beforeToolkit = {}, bool windowManager = false)
  {
    if (Desktop) {
      if (!App)
        return false;
      if (kind != TGuiKind::Toolkit)
        LangInitialize();
      return true;
    }
    if (!TDisplay::ToolsPresent(windowManager))
      return false;
    Desktop = std::make_unique<TDisplay>(windowManager);
    if (!Desktop->Ok())
      return false;
    Desktop->UseInThisProcess();
    if (kind != TGuiKind::Toolkit)
      setenv("LANG", "C.UTF-8", 1);
    if (beforeToolkit)
      beforeToolkit();
    // The application object initialises the toolkit and its C++ layer, without a command line.
    App = Gtk::Application::create(appId, Gio::APPLICATION_NON_UNIQUE);
    if (kind == TGuiKind::Application)
      App->register_application();
    if (kind != TGuiKind::Toolkit)
      LangInitialize();
    return true;
  }
  // Frees the translation tables and, after the last run of the suite, stops the desktop; the application
  // object lives until the end.
  static void StopDesktop()
  {
    LangFinalize();
    static int runs = 0;
    const int repeat = GTEST_FLAG_GET(repeat);
    if (repeat < 0 || ++runs < repeat)
      return;
    Desktop.reset();
  }
  static bool DesktopReady() { return Desktop && Desktop->Ok() && gdk_display_get_default(); }

  // A path in the desktop's scratch folder of the running test's own: prefix + the test's name.
  static std::string PerTestPath(const std::string& prefix = "")
  {
    return Desktop->Scratch + "/" + prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
};

// In SetUp: skips the test when the tools of a headless desktop are missing. When they are there and the
// desktop did not come up, the test fails with the reason: a loaded machine must not quietly skip it.
#define SKW_DESKTOP_OR_SKIP()                                                                      \
  do {                                                                                             \
    if (!TGuiTest::Desktop)                                                                        \
      GTEST_SKIP() << "Xvfb, dbus-daemon or openbox is missing";                                   \
    ASSERT_TRUE(TGuiTest::DesktopReady())                                                          \
        << "the headless desktop did not come up: "                                                \
        << (TGuiTest::Desktop->Ok() ? "the toolkit did not open it" : TGuiTest::Desktop->Error()); \
  } while (false)

// Runs the main loop for ms milliseconds, so that windows draw, lay out and run their timers and idle work.
inline void Pump(int ms = 100)
{
  long long end = MonotonicMs() + ms;
  while (MonotonicMs() < end) {
    while (gtk_events_pending())
      gtk_main_iteration_do(false);
    g_usleep(2000);
  }
}

// The bound of every wait for something the program does. Generous: under the sanitizers, on two cores
// loaded by the rest of the suite, the program takes many times as long as it does alone.
constexpr int WaitBoundMs = 30000;

// Runs the main loop until done() holds; fails, naming what it waited for, when boundMs pass first.
//   ASSERT_TRUE(PumpUntil("the replace question", [&] { return ReplaceQuestion() != nullptr; }));
inline ::testing::AssertionResult PumpUntil(const std::string& what, const std::function<bool()>& done,
                                            int boundMs = WaitBoundMs)
{
  const long long end = MonotonicMs() + boundMs;
  for (;;) {
    while (gtk_events_pending())
      gtk_main_iteration_do(false);
    if (done())
      return ::testing::AssertionSuccess();
    if (MonotonicMs() > end)
      return ::testing::AssertionFailure() << "waited " << boundMs / 1000.0 << " s for " << what;
    g_usleep(2000);
  }
}

// Whether the X server shows window: mapped there (with a window manager, once that has placed it), not
// only asked to show, as get_mapped() says at once. A click with the pointer or the stacking order needs it.
inline bool OnScreen(Gtk::Window& window)
{
  Glib::RefPtr<Gdk::Window> w = window.get_window();
  return window.get_visible() && w && !(w->get_state() & Gdk::WINDOW_STATE_WITHDRAWN);
}

// The file dialog a window opened, as the toolkit shows it without a portal; null when none shows within
// the bound.
inline GtkFileChooser* VisibleFileDialog()
{
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->gobj()) && w->get_visible())
      return GTK_FILE_CHOOSER(w->gobj());
  return nullptr;
}
inline GtkFileChooser* OpenFileDialog()
{
  GtkFileChooser* dialog = nullptr;
  EXPECT_TRUE(PumpUntil("a file dialog", [&] { return (dialog = VisibleFileDialog()) != nullptr; }));
  return dialog;
}

// The user's answer to the file dialog a window opened: the file type (the filter's place; -1 leaves it), the
// folder and the name typed, then a click on the dialog's accept button. False when no dialog showed or it
// did not close.
inline bool AnswerFileDialog(int filter, const std::string& folder, const std::string& typed)
{
  GtkFileChooser* dialog = OpenFileDialog();
  if (!dialog)
    return false;
  if (filter >= 0) {
    GSList* filters = gtk_file_chooser_list_filters(dialog);
    gtk_file_chooser_set_filter(dialog, GTK_FILE_FILTER(g_slist_nth_data(filters, static_cast<guint>(filter))));
    g_slist_free(filters);
  }
  gtk_file_chooser_set_current_folder(dialog, folder.c_str());
  gtk_file_chooser_set_current_name(dialog, typed.c_str());
  // The folder is read in the background; the name typed counts only once it has been.
  if (!PumpUntil("the file dialog to show the folder " + folder, [&] {
        gchar* current = gtk_file_chooser_get_current_folder(dialog);
        bool there = current && folder == current;
        g_free(current);
        return there;
      }))
    return false;
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  // What the answer does (a file written, a question asked) is the caller's to wait for.
  return PumpUntil("the file dialog to close", [] { return VisibleFileDialog() == nullptr; });
}

// A key press delivered to a window as the display would deliver it, handled before this returns.
inline void SendKey(Gtk::Window& window, guint keyval, GdkModifierType mods = GdkModifierType(0))
{
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  e->key.keyval = keyval;
  e->key.state = mods;
  e->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Key bindings are looked up by the hardware key code.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
      n > 0) {
    e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    e->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(e, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(e);
  gdk_event_free(e);
}

// Whether the X server has the pointer over a window of top: nothing of another window lies above it there.
inline bool PointerOver(Gtk::Widget& top)
{
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkWindow* at = gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr);
  return at && top.get_window() && gdk_window_get_toplevel(at) == top.get_window()->gobj();
}

// The user's click on widget, at x, y of the widget (its middle when negative): the real pointer through
// the X server, so a modal window elsewhere takes it as the toolkit would take the user's. The click comes
// once the pointer is over the widget's window there: a window that has just come on the screen may still
// be placed or stacked by the window manager, and the pointer is moved again until it is. A window that
// stays covered there fails the test.
inline void ClickWithPointer(Gtk::Widget& widget, int button = 1, int x = -1, int y = -1)
{
  Gtk::Widget* top = widget.get_toplevel();
  std::string spot;
  bool over = false;
  const long long end = MonotonicMs() + WaitBoundMs;
  while (!over && MonotonicMs() < end) {
    int tx = 0, ty = 0, ox = 0, oy = 0;
    widget.translate_coordinates(*top, x < 0 ? widget.get_allocated_width() / 2 : x,
                                 y < 0 ? widget.get_allocated_height() / 2 : y, tx, ty);
    top->get_window()->get_origin(ox, oy);
    spot = std::to_string(ox + tx) + " " + std::to_string(oy + ty);
    TGuiTest::Desktop->Run("xdotool mousemove --sync " + spot);
    over = PumpUntil(
        "the pointer over the window", [&] { return PointerOver(*top); }, 1000);
  }
  EXPECT_TRUE(over) << "waited " << WaitBoundMs / 1000 << " s for the pointer at " << spot
                    << " to be over the window of the widget clicked";
  if (over)
    TGuiTest::Desktop->Run("xdotool click " + std::to_string(button));
  Pump();
}
