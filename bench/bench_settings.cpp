// How long the settings window takes to open and to be accepted with 50,000 stored devices and 200
// approved-prefix rules (accepting re-marks every matching device in one transaction). Runs the real main
// and settings windows in this process on a headless display; nothing is swept.
#include "app/windows/MainView.h"
#include "app/windows/Settings.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "core/base/Lang.h"
#include "core/data/PartialMatch.h"
#include "tests/lab/Display.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int Devices = 50000;
constexpr int Rules = 200;

// Half of the devices carry one of the rules' prefixes, the others a prefix no rule has.
void FillDatabase(const std::string& file)
{
  TDatabase db(file);
  db.WriteConfigText("GenIfName", "Ethernet (eth0)");
  db.WriteConfigBoolean("AdvDhcpMonitor", false);
  db.WriteConfigInteger("GenRescanFreq", 0);
  TTransaction t(db);
  for (int r = 0; r < Rules; ++r) {
    TPartialItem rule;
    rule.Prefix = {0x00, 0x50, static_cast<uint8_t>(r)};
    rule.Info = "rule " + std::to_string(r);
    db.Prepare("INSERT INTO PARTIAL VALUES (:HWADDR, :INFO)");
    TQueryScope q(db);
    db.BindTextByName("HWADDR", rule.PrefixToText());
    db.BindTextByName("INFO", rule.Info);
    db.ExecPrepared();
    q.Close();
  }
  for (int i = 0; i < Devices; ++i) {
    THWAddr mac{};
    mac.SetByte(0, 0x00);
    mac.SetByte(1, i % 2 ? 0x50 : 0x51);
    mac.SetByte(2, static_cast<uint8_t>(i % Rules));
    mac.SetByte(3, static_cast<uint8_t>(i >> 16));
    mac.SetByte(4, static_cast<uint8_t>(i >> 8));
    mac.SetByte(5, static_cast<uint8_t>(i));
    TDeviceItem item(mac);
    item.Info = "device " + std::to_string(i);
    db.SaveDevice(item);
  }
  t.Commit();
}

void Pump()
{
  while (gtk_events_pending())
    gtk_main_iteration_do(false);
}

// Turns the main loop until done() holds, at most timeoutMs; false on time-out.
template <class F>
bool PumpUntil(F done, int timeoutMs = 10000)
{
  long long end = MonotonicMs() + timeoutMs;
  while (!done()) {
    if (MonotonicMs() > end)
      return false;
    if (!gtk_events_pending())
      g_usleep(200);
    Pump();
  }
  return true;
}

long long Median(std::vector<long long> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main()
{
  if (!TDisplay::ToolsPresent()) {
    std::printf("bench_settings: needs Xvfb and dbus-daemon\n");
    return 0;
  }
  TDisplay desktop;
  if (!desktop.Ok()) {
    std::printf("bench_settings: %s\n", desktop.Error().c_str());
    return 1;
  }
  desktop.UseInThisProcess();
  setenv("LANG", "C.UTF-8", 1);
  setenv("HOME", desktop.Scratch.c_str(), 1);
  auto app = Gtk::Application::create("org.skeldwatch.SettingsBench", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  LangInitialize();

  const std::string file = desktop.Scratch + "/Skeldwatch.DB";
  long long fill = MonotonicMs();
  FillDatabase(file);
  fill = MonotonicMs() - fill;
  SetDatabase(OpenDatabase(file));

  TMainStartup startup;
  startup.UseDatabase = true;
  startup.SingleInstancePath = desktop.Scratch + "/channel";
  auto main = TfmSKWMain::Create(startup);
  app->add_window(*main);
  PumpUntil([&] { return main->Ready; });
  std::printf("bench_settings: %d stored devices, %zu prefix rules (database filled in %lld ms)\n",
              DeviceDict()->Count(), PartialList()->size(), fill);

  const int runs = 5;
  std::vector<long long> open, accept;
  for (int i = 0; i < runs; ++i) {
    long long start = MonotonicMs();
    main->acSettingsExecute();
    bool shown = PumpUntil([&] { return main->SettingsWindow && main->SettingsWindow->get_mapped(); });
    open.push_back(shown ? MonotonicMs() - start : -1);

    start = MonotonicMs();
    main->SettingsWindow->btOK->clicked();
    bool closed = PumpUntil([&] { return !main->SettingsWindow; });
    accept.push_back(closed ? MonotonicMs() - start : -1);
  }
  int known = 0;
  for (const auto& [mac, item] : *DeviceDict())
    known += item->Known ? 1 : 0;
  std::printf("bench_settings: open  median %lld ms, max %lld ms (limit 300 ms)\n", Median(open),
              *std::max_element(open.begin(), open.end()));
  std::printf("bench_settings: accept median %lld ms, max %lld ms (limit 1000 ms), %d devices re-marked known\n",
              Median(accept), *std::max_element(accept.begin(), accept.end()), known);
  main->FormDestroy();
  main.reset();
  PartialListFinalize();
  DeviceListFinalize();
  SetDatabase(nullptr);
  LangFinalize();
  return 0;
}
