// The device manager and the activity window over a large store: 50,000 stored devices and a year of
// hourly activity. Times the opening of the device manager until its list is drawn, each keystroke of the
// find box until the list is drawn again, and the opening of the activity window until it is drawn.
// Runs the windows in this process on a headless desktop.
#include "app/windows/Activity.h"
#include "app/windows/DeviceManager.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "tests/lab/Display.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int Devices = 50000;
// Real vendor prefixes, so the vendor column and its sorting have work to do.
const uint8_t Prefixes[][3] = {{0x00, 0x00, 0x0c}, {0x00, 0x15, 0x5d}, {0xb8, 0x27, 0xeb}, {0x00, 0x0c, 0x29},
                               {0x3c, 0x5a, 0xb4}, {0xf0, 0x9f, 0xc2}, {0x00, 0x1a, 0x11}, {0x12, 0x34, 0x56}};

THWAddr DeviceMac(int i)
{
  THWAddr mac{};
  const uint8_t* p = Prefixes[i % 8];
  for (int k = 0; k < 3; ++k)
    mac.SetByte(k, p[k]);
  mac.SetByte(3, static_cast<uint8_t>(i >> 16));
  mac.SetByte(4, static_cast<uint8_t>(i >> 8));
  mac.SetByte(5, static_cast<uint8_t>(i));
  return mac;
}

void Fill(TDatabase& db)
{
  TTransaction t(db);
  TDateTime now = Now();
  for (int i = 0; i < Devices; ++i) {
    TDeviceItem item(DeviceMac(i));
    item.Info = i % 5 ? "device " + std::to_string(i) : "";
    item.Known = i % 3 == 0;
    item.FirstSeen = now - 400 + (i % 397);
    item.LastSeen = now - (i % 365);
    db.SaveDevice(item);
  }
  // A year of hourly activity for device 0, and a few days for every other device.
  db.Prepare("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES (:HWADDR, :DAY, :HOUR, :IPADDR)");
  TQueryScope q(db);
  auto add = [&](int device, TDateTime day, int hour) {
    db.Reset();
    db.BindHWAddr("HWADDR", DeviceMac(device));
    db.BindDateByName("DAY", day);
    db.BindIntegerByName("HOUR", hour);
    db.BindTextByName("IPADDR", "10.200.0." + std::to_string(1 + hour));
    db.ExecPrepared();
  };
  for (int d = 0; d < 365; ++d)
    for (int h = 0; h < 24; ++h)
      add(0, Today() - d, h);
  for (int i = 1; i < Devices; ++i)
    for (int d = 0; d < 3; ++d)
      add(i, Today() - (i + d * 7) % 365, i % 24);
  q.Close();
  t.Commit();
}

void Pump()
{
  // Until the toolkit has nothing left to do: drawing included.
  for (int idle = 0; idle < 3;) {
    if (gtk_events_pending()) {
      gtk_main_iteration_do(false);
      idle = 0;
    } else {
      ++idle;
      g_usleep(1000);
    }
  }
}

double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main()
{
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!TDisplay::ToolsPresent()) {
    std::printf("bench_app_inventory: needs Xvfb and dbus-daemon\n");
    return 0;
  }
  TDisplay desktop;
  if (!desktop.Ok()) {
    std::printf("bench_app_inventory: no headless display: %s\n", desktop.Error().c_str());
    return 1;
  }
  desktop.UseInThisProcess();
  auto app = Gtk::Application::create("org.skeldwatch.InventoryBench", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  LangInitialize();
  Formatter()->Separator = 2;

  std::string file = desktop.Scratch + "/bench.DB";
  fs::remove(file);
  SetDatabase(OpenDatabase(file));
  long long t0 = MonotonicMs();
  Fill(*GetDatabase());
  DeviceDict()->LoadFromDatabase();
  std::printf(
      "store: %d devices, %s activity rows, filled and loaded in %lld ms\n", DeviceDict()->Count(),
      [] {
        GetDatabase()->GetTable("SELECT COUNT(*) FROM ACTIVITY");
        return GetDatabase()->GetTableCell(1);
      }()
          .c_str(),
      MonotonicMs() - t0);

  std::vector<double> opens;
  for (int run = 0; run < 3; ++run) {
    long long start = MonotonicMs();
    TfmDeviceManager* w = TfmDeviceManager::Open(nullptr, nullptr);
    app->add_window(*w);
    Pump();
    opens.push_back(MonotonicMs() - start);
    if (run == 2) {
      // Each keystroke of a search, and then deleting it again.
      const std::string word = "device 4711";
      std::vector<double> keys;
      std::vector<double> filterOnly;
      for (size_t n = 1; n <= word.size(); ++n) {
        long long k = MonotonicMs();
        w->edFind->set_text(word.substr(0, n));
        filterOnly.push_back(MonotonicMs() - k);
        Pump();
        keys.push_back(MonotonicMs() - k);
      }
      std::printf("  of which the filter itself: median %.0f ms, slowest %.0f ms\n", Median(filterOnly),
                  *std::max_element(filterOnly.begin(), filterOnly.end()));
      std::printf("find keystroke \"d\" .. \"%s\": median %.0f ms, slowest %.0f ms (%zu rows left)\n", word.c_str(),
                  Median(keys), *std::max_element(keys.begin(), keys.end()), w->stDevices->VisibleNodes().size());
      long long k = MonotonicMs();
      w->edFind->set_text("");
      Pump();
      std::printf("find cleared (all rows back): %lld ms\n", MonotonicMs() - k);
      for (int column : {dmcVendor, dmcLastSeen, dmcComment}) {
        long long s = MonotonicMs();
        w->stDevices->SetSort(column, false);
        Pump();
        std::printf("sort by column %d: %lld ms\n", column, MonotonicMs() - s);
      }

      std::vector<double> activity;
      for (int a = 0; a < 5; ++a) {
        long long s = MonotonicMs();
        TfmActivity* act = TfmActivity::CreateForDevice(w, DeviceMac(0), "00:00:0C:00:00:00", "Cisco");
        act->show();
        Pump();
        activity.push_back(MonotonicMs() - s);
        if (act->Entries.size() != 24)
          std::printf("activity window lists %zu hours, not 24\n", act->Entries.size());
      }
      std::printf("activity window (a year of hourly rows) opens and draws: median %.0f ms, slowest %.0f ms\n",
                  Median(activity), *std::max_element(activity.begin(), activity.end()));
      TfmActivity::CloseAll();
    }
    TfmDeviceManager::CloseAll();
    Pump();
  }
  std::printf("device manager (%d rows) opens and draws: median %.0f ms, slowest %.0f ms\n", Devices, Median(opens),
              *std::max_element(opens.begin(), opens.end()));

  DeviceListFinalize();
  SetDatabase(nullptr);
  LangFinalize();
  return 0;
}
