// Sweep benchmark in a namespace LAN (root only): a /24 with a few live hosts, swept by the sweep cycle
// with live probe workers and the default 128 workers, against nmap and arp-scan on the same LAN.
// Also measures the GUI thread's responsiveness: the longest gap between two 500 ms timer ticks.
//
//   bench_app_sweep_lab [runs]        (default 3 runs)
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/rules/MainSettings.h"
#include "app/desktop/SweepLive.h"
#include "bench/BenchLab.h"
#include "core/data/Database.h"
#include "tests/app/SweepRowsView.h"
#include "tests/lab/Lab.h"

namespace {

using TClock = TBenchClock;

class THeadlessView : public TSweepRowsView
{
public:
  GMainLoop* Loop = nullptr;
  TClock::time_point Ended;
  bool Done = false;

  void ShowError(const std::string& Text) override { std::fprintf(stderr, "error: %s\n", Text.c_str()); }
  void AlertUnknownDevices() override
  {
    Ended = TClock::now();
    Done = true;
    g_main_loop_quit(Loop);
  }
  void Defer(std::function<void()> Call) override
  {
    auto* Held = new std::function<void()>(std::move(Call));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer Data) -> gboolean {
          (*static_cast<std::function<void()>*>(Data))();
          return G_SOURCE_REMOVE;
        },
        Held, [](gpointer Data) { delete static_cast<std::function<void()>*>(Data); });
  }
};

// Times the completion handlers and the worker starts that run on the GUI thread.
class TTimedFactory : public ISweepWorkerFactory
{
public:
  explicit TTimedFactory(ISweepWorkerFactory& Inner) : FInner(Inner) {}
  double LongestHandlerMs = 0, HandlerMs = 0, StartMs = 0;
  ISweepWorker* StartWorker(const TIPAddr& Address, bool OnlineRecog, TDone OnDone) override
  {
    const auto T = TClock::now();
    auto* W = FInner.StartWorker(Address, OnlineRecog, [this, OnDone](ISweepWorker& Done, const TWorkerReport& R) {
      const auto T0 = TClock::now();
      OnDone(Done, R);
      const double Ms = MsSince(T0);
      HandlerMs += Ms;
      LongestHandlerMs = std::max(LongestHandlerMs, Ms);
    });
    StartMs += MsSince(T);
    return W;
  }
  bool WaitAll(int TimeoutMs) override { return FInner.WaitAll(TimeoutMs); }

private:
  ISweepWorkerFactory& FInner;
};

// Child mode, inside the monitor namespace: one sweep of eth0's subnet; prints its figures.
int SweepInLab(const std::string& DbFile)
{
  SetDatabase(OpenDatabase(DbFile));
  TMainSettings Settings;
  Settings.GenIfName = "Ethernet (eth0)";
  Settings.AdvOnlineRecog = false;
  THeadlessView View;
  auto Adapters = NewSweepAdapters();
  auto LiveWorkers = NewSweepWorkerFactory();
  TTimedFactory Workers(*LiveWorkers);
  auto Store = NewSweepStore();
  TSweepCycle Cycle(Settings, View, *Adapters, Workers, *Store, [] { return Now(); });

  View.Loop = g_main_loop_new(nullptr, FALSE);
  struct TTicks
  {
    TSweepCycle* Cycle;
    TClock::time_point Last;
    double MaxGap = 0;
    int Count = 0;
  } Ticks;
  Ticks.Cycle = &Cycle;
  const TClock::time_point Started = TClock::now();
  Ticks.Last = Started;
  g_timeout_add(
      500,
      [](gpointer Data) -> gboolean {
        auto* T = static_cast<TTicks*>(Data);
        const auto Now = TClock::now();
        T->MaxGap = std::max(T->MaxGap, std::chrono::duration<double, std::milli>(Now - T->Last).count());
        T->Last = Now;
        ++T->Count;
        T->Cycle->TimerTick();  // what the window's timer does once it is ready
        return G_SOURCE_CONTINUE;
      },
      &Ticks);
  Cycle.StartNetworkScan(false);
  const double StartScanMs = MsSince(Started);
  if (!Cycle.IsScanning() && !View.Done)
    return 2;
  g_main_loop_run(View.Loop);
  if (!View.Done)
    return 1;
  const double SweepMs = std::chrono::duration<double, std::milli>(View.Ended - Started).count();
  std::printf(
      "SWEEP_MS=%.0f FOUND=%zu MAX_TICK_GAP_MS=%.0f TICKS=%d HANDLERS_MS=%.0f LONGEST_HANDLER_MS=%.1f STARTS_MS=%.0f "
      "START_SCAN_MS=%.0f\n",
      SweepMs, View.Items.size(), Ticks.MaxGap, Ticks.Count, Workers.HandlerMs, Workers.LongestHandlerMs,
      Workers.StartMs, StartScanMs);
  Cycle.Shutdown(5000);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 3 && std::string(argv[1]) == "--in-lab")
    return SweepInLab(argv[2]);
  const int Runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;

  auto Lab = LabOrSkip("bench_app_sweep_lab");
  if (!Lab)
    return 0;
  // A /24 with the gateway, four live hosts (one serving a web page) and the monitor; the rest is silent.
  Lab->AddHost("gw", "10.200.0.1/24", TLab::VendorMac(1));
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", TLab::VendorMac(2), "10.200.0.1");
  std::vector<TLab::THost> Peers;
  for (unsigned I = 0; I < 4; ++I)
    Peers.push_back(Lab->AddHost("p" + std::to_string(I), "10.200.0." + std::to_string(10 + 37 * I) + "/24",
                                 TLab::VendorMac(10 + I)));
  const std::string Www = Lab->Scratch() + "/www";
  Lab->MustRun("", {"mkdir", "-p", Www});
  Lab->WriteFile("www/index.html", "<html><head><title>lab web</title></head></html>\n");
  Lab->Start(Peers[0].Ns, {"busybox", "httpd", "-f", "-p", Peers[0].Ip + ":80", "-h", Www});
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  // Reverse lookups end at once: no name server answers inside the lab.
  TProcOptions Opt;
  Opt.Binds = Lab->NoNameServerBinds();

  std::printf(
      "Sweep of 10.200.0.0/24 (254 addresses, 6 live) with 128 workers; time-outs of a silent address: 1 s + 2 s\n");
  std::printf("%-4s %10s %10s %10s %8s %8s %12s\n", "run", "sweep ms", "nmap ms", "arp-scan", "x nmap", "x arp",
              "max gap ms");
  double WorstSweep = 0, WorstGap = 0;
  for (int Run = 1; Run <= Runs; ++Run) {
    // Each run starts with an empty neighbour table, as a first sweep does; so do nmap and arp-scan.
    const auto Sweep = RunFromEmptyNeighbours(
        *Lab, Mon.Ns, {SelfExe(), "--in-lab", Lab->Scratch() + "/run" + std::to_string(Run) + ".DB"}, Opt, 60000);
    auto F = ParseFigures(Sweep.Result.Output, "SWEEP_MS");
    if (F.empty()) {
      std::printf("run %d failed:\n%s\n", Run, Sweep.Result.Output.c_str());
      return 1;
    }
    const double Nmap = RunFromEmptyNeighbours(*Lab, Mon.Ns, {"nmap", "-sn", "-n", "10.200.0.0/24"}, {}, 60000).Ms;
    const double Arp =
        RunFromEmptyNeighbours(*Lab, Mon.Ns, {"arp-scan", "--localnet", "-I", "eth0", "-q"}, {}, 60000).Ms;
    std::printf(
        "%-4d %10.0f %10.0f %10.0f %8.2f %8.2f %12.0f   (found %.0f; GUI thread: handlers %.0f ms, longest %.1f ms, "
        "worker starts %.0f ms, StartScan %.0f ms)\n",
        Run, F["SWEEP_MS"], Nmap, Arp, F["SWEEP_MS"] / Nmap, F["SWEEP_MS"] / Arp, F["MAX_TICK_GAP_MS"], F["FOUND"],
        F["HANDLERS_MS"], F["LONGEST_HANDLER_MS"], F["STARTS_MS"], F["START_SCAN_MS"]);
    WorstSweep = std::max(WorstSweep, F["SWEEP_MS"]);
    WorstGap = std::max(WorstGap, F["MAX_TICK_GAP_MS"]);
  }
  std::printf("slowest sweep %.0f ms (limit 6600 ms: %s); longest tick gap %.0f ms (limit 600 ms: %s)\n", WorstSweep,
              WorstSweep <= 6600 ? "met" : "MISSED", WorstGap, WorstGap < 600 ? "met" : "MISSED");
  return 0;
}
