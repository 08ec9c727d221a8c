#pragma once
// The real main window in a benchmark's child run on the test desktop: made with the program's database,
// and a second 500 ms timer beside the window's own, at the same priority, that is late exactly when the
// window's tick is; it measures the longest gap between two ticks from Measure() on.
#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/windows/MainView.h"

class TBenchWindow
{
public:
  // Waits up to 5 s for the window to be ready (Window->Ready).
  TBenchWindow(const std::string& AppId, const std::string& Channel);
  // Ends the window as the program does at exit.
  ~TBenchWindow();
  TBenchWindow(const TBenchWindow&) = delete;
  TBenchWindow& operator=(const TBenchWindow&) = delete;

  void Measure();
  double MaxTickGapMs() const { return FMaxGap; }
  // Runs the main loop for Ms milliseconds.
  static void Pump(int Ms);

  std::unique_ptr<TfmSKWMain> Window;

private:
  Glib::RefPtr<Gtk::Application> FApp;
  sigc::connection FTimer;
  std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
  double FMaxGap = 0;
  bool FMeasuring = false;
};
