/*
 * Runs the real main window beside a 500 ms timer of its own. After Measure(), the timer records
 * the longest gap between two of its ticks.
 */
#include "bench/BenchWindow.h"

#include <glib.h>

#include <algorithm>

#include "core/base/Lang.h"

TBenchWindow::TBenchWindow(const std::string& AppId, const std::string& Channel)
{
  LangInitialize();
  FApp = Gtk::Application::create(AppId, Gio::APPLICATION_NON_UNIQUE);
  FApp->register_application();
  TMainStartup Startup;
  Startup.UseDatabase = true;
  Startup.SingleInstancePath = Channel;
  Window = TfmSKWMain::Create(Startup);
  FApp->add_window(*Window);
  FTimer = Glib::signal_timeout().connect(
      [this] {
        const auto Now = std::chrono::steady_clock::now();
        // Gaps are recorded only once Measure() has reset FLast.
        if (FMeasuring)
          FMaxGap = std::max(FMaxGap, std::chrono::duration<double, std::milli>(Now - FLast).count());
        FLast = Now;
        return true;
      },
      500);
  // This waits at most 100 rounds of 50 ms, so about 5 s, for Ready.
  for (int I = 0; I < 100 && !Window->Ready; ++I)
    Pump(50);
}

TBenchWindow::~TBenchWindow()
{
  FTimer.disconnect();
  // FormDestroy runs only when the window became ready.
  if (Window->Ready)
    Window->FormDestroy();
  Window.reset();
  LangFinalize();
}

void TBenchWindow::Measure()
{
  FLast = std::chrono::steady_clock::now();
  FMeasuring = true;
}

void TBenchWindow::Pump(int Ms)
{
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < End)
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
}
