// Processor use of the idle program: the real program on a headless desktop, in an empty network namespace
// of its own (so it needs root), left alone with its main window shown; the share of one core it takes over
// ten seconds, read from the kernel's accounting of the process (all threads).
#include "bench/BenchLab.h"
#include "tests/lab/Display.h"
#include "tests/lab/Peers.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// User and system time of the process so far, in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid)
{
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  if (paren == std::string::npos)
    return -1;
  std::istringstream rest(text.substr(paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14)
      utime = std::stoll(field);
    if (i == 15)
      stime = std::stoll(field);
  }
  return utime + stime;
}

}  // namespace

int main()
{
  if (geteuid() != 0 || !TDisplay::ToolsPresent()) {
    std::printf("bench_app_idle: needs root (for a network namespace) and Xvfb, dbus-daemon, xdotool\n");
    return 0;
  }
  const std::string program = ProgramPath();
  TPeerDir scratch("bench-idle");
  TDisplay desktop;
  if (!desktop.Ok()) {
    std::printf("bench_app_idle: %s\n", desktop.Error().c_str());
    return 1;
  }
  const double seconds = 10;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  for (int devices : {0, 50000}) {
    const TProgramHome home = MakeProgramHome(scratch.File(std::to_string(devices)));
    FillDatabase(home.Database, devices);
    TDesktopProgram p(desktop, {program}, home.Env, true);
    if (!MainWindowShown(desktop, 15000)) {
      std::printf("devices %6d: the window did not show\n%s", devices, p.ErrorOutput().c_str());
      continue;
    }
    // Start-up work (the store load, the first ticks) is over before the measurement starts.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long long before = CpuTicks(p.Pid);
    long long start = MonotonicMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    long long after = CpuTicks(p.Pid);
    double wall = (MonotonicMs() - start) / 1000.0;
    double busy = static_cast<double>(after - before) / ticksPerSecond;
    std::printf("devices %6d: idle main window used %.2f %% of one core (%.2f s of processor time in %.1f s)\n",
                devices, 100.0 * busy / wall, busy, wall);
    p.Signal(SIGTERM);
    p.Wait(5000);
  }
  return 0;
}
