// How long the program takes from its start until its main window is shown, with a database of 50,000
// devices (and, for comparison, an empty one). Runs the real program on a headless desktop, in an empty
// network namespace of its own (so it needs root).
#include "bench/BenchLab.h"
#include "tests/lab/Display.h"
#include "tests/lab/Peers.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Milliseconds from start until the window is shown, one run.
long long TimeToWindow(const TDisplay& desktop, const std::string& program, const std::vector<std::string>& env)
{
  long long start = MonotonicMs();
  TDesktopProgram p(desktop, {program}, env, true);
  const bool shown = MainWindowShown(desktop, 10000);
  long long ms = MonotonicMs() - start;
  p.Signal(SIGTERM);
  p.Wait(5000);
  return shown ? ms : -1;
}

}  // namespace

int main()
{
  if (geteuid() != 0 || !TDisplay::ToolsPresent()) {
    std::printf("bench_app_startup: needs root (for a network namespace) and Xvfb, dbus-daemon, xdotool\n");
    return 0;
  }
  const std::string program = ProgramPath();
  TPeerDir scratch("bench-start");
  TDisplay desktop;
  if (!desktop.Ok()) {
    std::printf("bench_app_startup: %s\n", desktop.Error().c_str());
    return 1;
  }
  const int runs = 7;
  for (int devices : {0, 50000}) {
    const TProgramHome home = MakeProgramHome(scratch.File(std::to_string(devices)));
    long long fill = MonotonicMs();
    FillDatabase(home.Database, devices, 3);
    fill = MonotonicMs() - fill;
    std::vector<long long> times;
    for (int i = 0; i < runs; ++i)
      times.push_back(TimeToWindow(desktop, program, home.Env));
    std::sort(times.begin(), times.end());
    std::printf(
        "devices %6d: window shown after median %lld ms, best %lld ms, worst %lld ms (%d runs; database filled in %lld "
        "ms)\n",
        devices, times[runs / 2], times.front(), times.back(), runs, fill);
  }
  return 0;
}
