// Queuing the largest sweep: custom ranges that cover 65,535 addresses together (the most the settings
// window accepts), laid out without overlap, overlapping by half, repeated, and as thousands of short
// ranges that overlap almost wholly. Times the start of the sweep (the queue is filled there) per address
// covered, at four sizes of the short-range layout to show how the cost grows, and then DHCP sightings
// of queued addresses during that sweep. No worker runs: the probes are not what is measured.
//
//   bench_app_sweep_queue [runs]        (default 15 runs per figure, the median is shown)
#include "app/rules/MainSettings.h"
#include "app/rules/SweepCycle.h"
#include "tests/app/SweepRowsView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

class TIdleWorker : public ISweepWorker
{
public:
  void Terminate() override {}
  void Detach() override {}
};

// Workers that never report: the sweep stays in its first moment.
class TIdleFactory : public ISweepWorkerFactory
{
public:
  std::vector<std::unique_ptr<TIdleWorker>> All;
  ISweepWorker* StartWorker(const TIPAddr&, bool, TDone) override
  {
    All.push_back(std::make_unique<TIdleWorker>());
    return All.back().get();
  }
  bool WaitAll(int) override { return true; }
};

class TOneAdapter : public ISweepAdapters
{
public:
  std::vector<TSweepAdapter> List() override
  {
    TSweepAdapter A;
    A.DisplayName = "eth0";
    A.HWAddr = StrToHWAddr("00:15:5D:AA:BB:CC");
    A.IPv4Addrs = {StrToIPv4("10.200.0.10")};
    A.IPv4Masks = {StrToIPv4("255.255.255.0")};
    return {A};
  }
};

class TMemoryStore : public ISweepStore
{
public:
  std::map<THWAddr, std::unique_ptr<TDeviceItem>> Devices;
  TDeviceItem* Find(const THWAddr& MAC) override
  {
    auto It = Devices.find(MAC);
    return It == Devices.end() ? nullptr : It->second.get();
  }
  TDeviceItem* FindOrAdd(const THWAddr& MAC) override
  {
    auto& Slot = Devices[MAC];
    if (!Slot)
      Slot = std::make_unique<TDeviceItem>(MAC);
    return Slot.get();
  }
  bool FindRule(const THWAddr&, std::string&) override { return false; }
  void SaveDevice(TDeviceItem&) override {}
  void AddActivity(const THWAddr&, const TIPAddr&) override {}
};

// Host-order address n places after 10.1.0.0.
TIPAddr At(uint32_t N) { return TIPAddr::FromIPv4(HostOrderToIPv4(0x0A010000u + N)); }

struct TRange
{
  uint32_t First, Count;  // offsets from 10.1.0.0
};

struct TLayout
{
  std::string Name;
  std::vector<TRange> Ranges;
  uint64_t Covered() const
  {
    uint64_t Sum = 0;
    for (const auto& R : Ranges)
      Sum += R.Count;
    return Sum;
  }
};

// Ranges of Length addresses, each one address after the one before, covering Total together.
TLayout ShortRanges(uint32_t Total, uint32_t Length)
{
  TLayout L{std::to_string(Total / Length) + " ranges of " + std::to_string(Length) + ", one address apart", {}};
  for (uint32_t I = 0; I < Total / Length; ++I)
    L.Ranges.push_back({1 + I, Length});
  return L;
}

struct TRun
{
  double StartMs = 0;
  std::size_t Queued = 0;
  double SightingsMs = 0;
};

TRun RunOnce(const TLayout& Layout, int Sightings)
{
  TMainSettings Settings;
  Settings.GenIfName = "eth0";
  Settings.GenMaxThreads = 1;
  TSweepRowsView View;  // nothing is listed: no worker reports
  TOneAdapter Adapters;
  TIdleFactory Factory;
  TMemoryStore Store;
  TSweepCycle Cycle(Settings, View, Adapters, Factory, Store, [] { return 46370.5; });
  for (const auto& R : Layout.Ranges)
    Cycle.CustomRanges.Add(TIPAddrPair::Create(At(R.First), At(R.First + R.Count - 1)));

  TRun Run;
  const auto Start = TClock::now();
  Cycle.StartNetworkScan(true);
  Run.StartMs = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
  Run.Queued = Cycle.ScanQueue.Count() + Factory.All.size();

  // New devices asking DHCP for addresses that wait in the queue: each is looked up and left there.
  const THWAddr Mac = StrToHWAddr("00:15:5D:00:00:01");
  const auto From = TClock::now();
  for (int I = 0; I < Sightings; ++I)
    Cycle.DhcpNewDevice(At(1 + (uint32_t(I) * 7919u) % 60000u), Mac);
  Run.SightingsMs = std::chrono::duration<double, std::milli>(TClock::now() - From).count();
  Cycle.Shutdown(0);
  return Run;
}

double Median(std::vector<double> V)
{
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

void Report(const TLayout& Layout, int Runs, int Sightings)
{
  std::vector<double> Start, Seen;
  std::size_t Queued = 0;
  for (int I = 0; I < Runs; ++I) {
    const TRun R = RunOnce(Layout, Sightings);
    Start.push_back(R.StartMs);
    Seen.push_back(R.SightingsMs);
    Queued = R.Queued;
  }
  const double Ms = Median(Start);
  std::printf("%-40s covers %6llu, queues %6zu: start %7.2f ms, %5.0f ns per address covered", Layout.Name.c_str(),
              static_cast<unsigned long long>(Layout.Covered()), Queued, Ms, Ms * 1e6 / double(Layout.Covered()));
  if (Sightings > 0)
    std::printf("; %d sightings %8.2f ms, %7.0f ns each", Sightings, Median(Seen), Median(Seen) * 1e6 / Sightings);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const uint32_t Largest = 65535;
  std::printf("median of %d runs\n", Runs);
  Report({"one range", {{1, Largest}}}, Runs, 0);
  Report({"two ranges overlapping by half", {{1, 32768}, {16385, Largest - 32768}}}, Runs, 0);
  Report({"one range three times", {{1, Largest / 3}, {1, Largest / 3}, {1, Largest / 3}}}, Runs, 0);
  for (uint32_t Total : {Largest / 8, Largest / 4, Largest / 2, Largest})
    Report(ShortRanges(Total, 15), Runs, 0);
  Report({"one range, with sightings", {{1, Largest}}}, Runs, 2000);
  return 0;
}
