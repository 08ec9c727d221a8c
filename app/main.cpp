// Program entry: the modules' start-up steps, one instance per computer, the application object and the
// main window's event loop.
#include "app/windows/ErrorReport.h"
#include "app/windows/MainView.h"
#include "app/desktop/Secrets.h"
#include "app/desktop/SessionClient.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "core/base/AutoRun.h"
#include "core/base/DebugLog.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "core/discovery/NetId.h"
#include "core/data/PartialMatch.h"
#include "core/discovery/Vendor.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// A copy holds the channel but never took the message: say so instead of ending without a word, and start no
// second copy beside it.
void SayRunningCopyDoesNotAnswer()
{
  const std::string text = Tr("Skeldwatch is already running but does not answer.");
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return;
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Skeldwatch");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

gboolean QuitOnSignal(gpointer data)
{
  static_cast<TfmSKWMain*>(data)->acQuitAppExecute();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv)
{
  DebugLog("start");
  // 1. The modules' start-up steps.
  // The tray module loads the indicator library and starts watching for a host that shows it.
  TTrayIcon::LoadIndicatorLibrary();
  LangInitialize();
  // The Linux network module found "ping" and raised the open-files limit before main.
  AutoRunInitialize();

  // 2. A write to a closed socket or pipe fails with an error instead of ending the process.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  // 3. Window layouts come from the embedded bundle only (TfmSKWMain::Create).

  // 4-5. A running copy takes the message and shows its window; this one ends untouched. The check claims the
  // channel in the same step, so copies started together leave one running.
  DebugLog("single-instance check");
  TSingleInstanceClaim channel;
  const TSingleInstanceClaim::TResult claim = channel.Take(SingleInstanceChannel());
  if (claim != TSingleInstanceClaim::TResult::Won) {
    if (claim == TSingleInstanceClaim::TResult::NoAnswer)
      SayRunningCopyDoesNotAnswer();
    AutoRunFinalize();
    LangFinalize();
    return claim == TSingleInstanceClaim::TResult::HandedOver ? 0 : 1;
  }

  // 6. The application object; it never sees the command line ("-scan" is not a toolkit option) and
  // uniqueness is ours, not the session bus's.
  // The windows never draw with OpenGL, yet on X11 the toolkit loads the GL driver to choose its visuals:
  // tens of MiB resident for nothing (a user's own GDK_GL setting is kept).
  g_setenv("GDK_GL", "disable", FALSE);
  auto app = Gtk::Application::create("org.skeldwatch.Skeldwatch", Gio::APPLICATION_NON_UNIQUE);
  Glib::set_application_name("Skeldwatch");
  bool startHidden = AutoRunStatus && AutoRunStatus->IsEnabled();

  TLibSecretStore secrets;
  TMainStartup startup;
  startup.ScanSwitch = HasScanSwitch(argc, argv);
  // The host may not have answered yet: the window waits for its answer and shows itself without one.
  startup.StartHidden = startHidden && TTrayIcon::LibraryAvailable();
  startup.Secrets = &secrets;
  startup.UseDatabase = true;
  startup.SingleInstanceClaim = &channel;
  InstallThemeColoursHook();

  std::unique_ptr<TfmSKWMain> window;
  // The end of the desktop session quits as Quit does; registered without waiting for the manager.
  TSessionClient session([&] {
    if (window)
      window->SessionEnding();
  });
  DebugLog("application object made");
  std::vector<guint> signalSources;
  app->signal_startup().connect([&] {
    DebugLog("application start-up signal");
    TErrorReport::InstallExceptionHandler();
    // 7. The main window; it shows itself unless it starts hidden.
    window = TfmSKWMain::Create(startup);
    app->add_window(*window);
    session.Start("org.skeldwatch.Skeldwatch");
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      signalSources.push_back(g_unix_signal_add(sig, QuitOnSignal, window.get()));
    DebugLog("main window made");
  });
  app->signal_activate().connect([] {});
  int status = app->run();
  DebugLog("event loop ended");

  // 8. The window is gone for real: its settings are saved and its threads stopped, then the modules close.
  for (guint id : signalSources)
    g_source_remove(id);
  if (window)
    window->FormDestroy();
  const bool workersLeft = window && window->WorkersLeft;
  window.reset();
  // A password saved at the end reaches the keyring before the process goes, also by the short way below.
  secrets.Close();
  if (workersLeft) {
    // A probe worker still uses the recognition client and the network services: the process ends without
    // freeing them. The settings and the devices are saved already.
    DebugLog("probe workers still running: the process ends without its closing steps");
    _exit(status);
  }
  TTrayIcon::UnloadIndicatorLibrary();
  GlobalNetId.reset();
  PartialListFinalize();
  VendorFinalize();
  FormatterFinalize();
  DeviceListFinalize();
  DatabaseFinalize();
  AutoRunFinalize();
  LangFinalize();
  return status;
}

#if defined(__SANITIZE_ADDRESS__)
// The desktop libraries keep their caches (font tables, type data, theme) for the life of the process;
// the leak checker of sanitizer builds is told so, and still reports what the program itself loses.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11.so\n"
         "leak:libdbus\nleak:libgdk_pixbuf\nleak:librsvg\nleak:libatk\nleak:libxml2\nleak:libsecret\n";
}
#endif
