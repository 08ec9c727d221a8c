// How long the program takes from its start until its main window is shown, with a database of 50,000
// devices (and, for comparison, an empty one). Runs the real program on a headless desktop, in an empty
// network namespace of its own (so it needs root).
#include "core/Database.h"
#include "core/DeviceList.h"
#include "tests/lab/Display.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void FillDatabase(const std::string& file, int devices)
{
  TDatabase db(file);
  db.WriteConfigText("GenIfName", "lab0");
  TTransaction t(db);
  for (int i = 0; i < devices; ++i) {
    THWAddr mac{};
    mac.SetByte(0, 0x00);
    mac.SetByte(1, 0x15);
    mac.SetByte(2, 0x5d);
    mac.SetByte(3, static_cast<uint8_t>(i >> 16));
    mac.SetByte(4, static_cast<uint8_t>(i >> 8));
    mac.SetByte(5, static_cast<uint8_t>(i));
    TDeviceItem item(mac);
    item.Info = "device " + std::to_string(i);
    item.Known = i % 3 == 0;
    db.SaveDevice(item);
  }
  t.Commit();
}

// Milliseconds from start until the window is shown, one run.
long long TimeToWindow(const TDisplay& desktop, const std::string& program, const std::vector<std::string>& env)
{
  long long start = MonotonicMs();
  TDesktopProgram p(desktop, {program}, env, true);
  std::string shown = desktop.WaitOutput("xdotool search --onlyvisible --name '^Skeldwatch$'", 10000);
  long long ms = MonotonicMs() - start;
  p.Signal(SIGTERM);
  p.Wait(5000);
  return shown.empty() ? -1 : ms;
}

}  // namespace

int main()
{
  if (geteuid() != 0 || !TDisplay::ToolsPresent()) {
    std::printf("bench_app_startup: needs root (for a network namespace) and Xvfb, dbus-daemon, xdotool\n");
    return 0;
  }
  const std::string program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";
  char tmpl[] = "/tmp/skw-bench-start-XXXXXX";
  std::string scratch = mkdtemp(tmpl);
  TDisplay desktop;
  if (!desktop.Ok()) {
    std::printf("bench_app_startup: %s\n", desktop.Error().c_str());
    return 1;
  }
  const int runs = 7;
  for (int devices : {0, 50000}) {
    std::string home = scratch + "/" + std::to_string(devices);
    fs::create_directories(home + "/config");
    fs::create_directories(home + "/tmp");
    long long fill = MonotonicMs();
    FillDatabase(home + "/config/Skeldwatch.DB", devices);
    fill = MonotonicMs() - fill;
    std::vector<std::string> env{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "TEMP=" + home + "/tmp"};
    std::vector<long long> times;
    for (int i = 0; i < runs; ++i)
      times.push_back(TimeToWindow(desktop, program, env));
    std::sort(times.begin(), times.end());
    std::printf(
        "devices %6d: window shown after median %lld ms, best %lld ms, worst %lld ms (%d runs; database filled in %lld "
        "ms)\n",
        devices, times[runs / 2], times.front(), times.back(), runs, fill);
  }
  fs::remove_all(scratch);
  return 0;
}
