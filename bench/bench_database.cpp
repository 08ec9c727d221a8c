// Program database figures: loading a large store, one sighting's writes, and the purge of a year.
//   bench_database [folder]   (default /tmp; the file is removed afterwards)
#include "core/data/Database.h"
#include "core/data/DeviceList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

THWAddr Mac(uint32_t n)
{
  THWAddr m;
  m.Octets = {0x02, 0x00, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  return m;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string file = dir + "/bench_database." + std::to_string(getpid()) + ".DB";
  const int devices = 50000, rowsPerDevice = 24;
  const TDateTime today = EncodeDate(2025, 1, 15);

  auto db = OpenDatabase(file);
  if (db->FileName() != file) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    return 1;
  }

  // Fill: half of the activity lies in the year before the one-year cut-off, so the purge has real work.
  auto t0 = Clock::now();
  {
    TTransaction t(*db);
    for (int i = 0; i < devices; ++i) {
      TDeviceItem item(Mac(i));
      item.Info = "device " + std::to_string(i);
      item.Known = i % 3 == 0;
      item.FirstSeen = EncodeDate(2023, 1, 1) + i % 300;
      item.LastSeen = today - i % 700;
      db->SaveDevice(item);
      for (int r = 0; r < rowsPerDevice; ++r) {
        TClockOverride clock(today - (r * 31 + i) % 730 + (r % 24) / 24.0);
        db->AddActivity(item.MAC, StrToIPAddr("192.168." + std::to_string(i % 250) + "." + std::to_string(r)));
      }
    }
    t.Commit();
  }
  std::printf("fill: %d devices x %d activity rows in %.2f s\n", devices, rowsPerDevice, Seconds(t0));

  // Load into the device store.
  db.reset();
  db = OpenDatabase(file);
  TDeviceDict dict;
  t0 = Clock::now();
  dict.LoadFromDatabase(*db);
  std::printf("load: %d devices into TDeviceDict in %.3f s (target < 0.5 s)\n", dict.Count(), Seconds(t0));

  // One sighting: SaveDevice then AddActivity, each committing by itself as the sweep does.
  std::vector<double> ms;
  for (int i = 0; i < 400; ++i) {
    TClockOverride clock(today + 0.5 + i * OneHour / 10);
    TDeviceItem* item = dict.FindOrAdd(Mac(i * 97 % devices));
    item->LastSeen = Now();
    auto s = Clock::now();
    db->SaveDevice(*item);
    db->AddActivity(item->MAC, StrToIPAddr("192.168.1.77"));
    ms.push_back(Seconds(s) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("sighting: SaveDevice + AddActivity median %.3f ms, p90 %.3f ms, max %.3f ms (target median < 1 ms)\n",
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());

  // For comparison: the same pair inside one transaction, one commit (one set of disk flushes) instead of two.
  ms.clear();
  for (int i = 0; i < 400; ++i) {
    TClockOverride clock(today + 0.6 + i * OneHour / 10);
    TDeviceItem* item = dict.FindOrAdd(Mac(i * 89 % devices));
    item->LastSeen = Now();
    auto s = Clock::now();
    TTransaction t(*db);
    db->SaveDevice(*item);
    db->AddActivity(item->MAC, StrToIPAddr("192.168.1.78"));
    t.Commit();
    ms.push_back(Seconds(s) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("sighting in one transaction: median %.3f ms, p90 %.3f ms\n", ms[ms.size() / 2], ms[ms.size() * 9 / 10]);

  // Purge with one-year retention: deletes the activity and devices from before 1 January of last year.
  TClockOverride clock(today + 0.5);
  t0 = Clock::now();
  int deleted = db->PurgeOldData(drOneYear);
  std::printf("purge: one-year retention deleted %d rows (and vacuumed) in %.2f s (target < 5 s)\n", deleted,
              Seconds(t0));

  db.reset();
  unlink(file.c_str());
  return 0;
}
