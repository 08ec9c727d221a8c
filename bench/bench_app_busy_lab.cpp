// Busy network benchmark (root only): a namespace /24 where 200 hosts answer, each with its own MAC
// (macvlan links on one bridge port, each answering ARP for its own address only), swept by the real main
// window on a headless desktop with the program's database on disk. Measures the sweep's wall time and
// the longest gap between two 500 ms ticks of the window's main loop, beside `nmap -sn` and `arp-scan`
// on the same LAN in the same run.
//
//   bench_app_busy_lab [runs]        (default 3)
#include <glib.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchLab.h"
#include "bench/BenchWindow.h"
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"

namespace {

using TClock = TBenchClock;

constexpr int Crowd = 200;

// Child mode, inside the monitor namespace on the desktop: the main window, one Scan Now, its figures.
int SweepInLab(const std::string& Channel)
{
  TBenchWindow Bench("org.skeldwatch.BusyBench", Channel);
  TfmSKWMain& Window = *Bench.Window;
  if (!Window.Ready)
    return 2;
  TBenchWindow::Pump(600);
  Bench.Measure();
  const auto Started = TClock::now();
  Window.acScanNowExecute();
  while (Window.IsScanning())
    g_main_context_iteration(nullptr, TRUE);
  const double SweepMs = MsSince(Started);
  TBenchWindow::Pump(700);  // one more tick after the end
  std::printf("SWEEP_MS=%.0f FOUND=%zu MAX_TICK_GAP_MS=%.0f\n", SweepMs, Window.MainList->Items().size(),
              Bench.MaxTickGapMs());
  std::fflush(stdout);
  return 0;
}

// Distinct MACs in arp-scan's output.
std::size_t CountMacs(const std::string& Output)
{
  std::vector<std::string> Macs;
  std::size_t Pos = 0;
  while (Pos < Output.size()) {
    std::size_t End = Output.find('\n', Pos);
    if (End == std::string::npos)
      End = Output.size();
    const std::string Line = Output.substr(Pos, End - Pos);
    Pos = End + 1;
    const auto Tab = Line.find('\t');
    if (Line.rfind("10.200.0.", 0) == 0 && Tab != std::string::npos)
      Macs.push_back(Line.substr(Tab + 1, 17));
  }
  std::sort(Macs.begin(), Macs.end());
  return std::unique(Macs.begin(), Macs.end()) - Macs.begin();
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 3 && std::string(argv[1]) == "--in-lab")
    return SweepInLab(argv[2]);
  const int Runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;

  auto Lab = LabOrSkip("bench_app_busy_lab");
  if (!Lab)
    return 0;
  if (!TDisplay::ToolsPresent()) {
    std::printf("bench_app_busy_lab: skipped: Xvfb or dbus-daemon is missing\n");
    return 0;
  }
  const std::string S = Lab->Scratch();
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02");
  // The crowd: eth0 and 199 macvlan links in one namespace, 10.200.0.3 to .202. Each link answers ARP
  // only for its own address and takes replies that leave by another link.
  const auto Hosts = Lab->AddHost("crowd", "10.200.0.3/24", "00:1b:21:00:00:03");
  for (const char* Key : {"net/ipv4/conf/all/arp_ignore", "net/ipv4/conf/default/arp_ignore"})
    Lab->Sysctl(Hosts.Ns, Key, "1");
  for (const char* Key : {"net/ipv4/conf/all/arp_announce", "net/ipv4/conf/default/arp_announce"})
    Lab->Sysctl(Hosts.Ns, Key, "2");
  for (const char* Key : {"net/ipv4/conf/all/rp_filter", "net/ipv4/conf/default/rp_filter"})
    Lab->Sysctl(Hosts.Ns, Key, "0");
  std::string Batch;
  for (int I = 4; I < 3 + Crowd; ++I) {
    char Mac[18];
    std::snprintf(Mac, sizeof Mac, "00:1b:21:00:01:%02x", I);
    const std::string Link = "m" + std::to_string(I);
    Batch += "link add " + Link + " link eth0 address " + Mac + " type macvlan mode bridge\n";
    Batch += "addr add 10.200.0." + std::to_string(I) + "/24 dev " + Link + "\n";
    Batch += "link set " + Link + " up\n";
  }
  const auto BuildStart = TClock::now();
  Lab->MustRun(Hosts.Ns, {"ip", "-batch", Lab->WriteFile("crowd.batch", Batch)}, {}, 60000);
  const double BuildMs = MsSince(BuildStart);
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  const auto Check =
      RunFromEmptyNeighbours(*Lab, Mon.Ns, {"arp-scan", "--localnet", "-I", "eth0", "-q", "-x"}, {}, 60000);
  std::printf("Busy LAN: %d hosts with their own MACs built in %.0f ms; arp-scan sees %zu distinct MACs\n", Crowd,
              BuildMs, CountMacs(Check.Result.Output));

  // The database as a user may have it; nothing asked outside, no watcher, no timer sweeps.
  const TProgramHome Home = MakeProgramHome(S);
  WriteLabSettings(*Lab, Home.Database, false);
  TDisplay Desktop;
  if (!Desktop.Ok()) {
    std::printf("no desktop: %s\n", Desktop.Error().c_str());
    return 1;
  }
  TProcOptions Opt = ChildRunOptions(*Lab, Desktop, Home);

  std::printf("Sweep of 10.200.0.0/24 (254 addresses, %d hosts answer) by the main window with 128 workers\n", Crowd);
  std::printf("%-4s %10s %8s %12s %10s %10s\n", "run", "sweep ms", "found", "max gap ms", "nmap ms", "arp-scan");
  double WorstGap = 0;
  for (int Run = 1; Run <= Runs; ++Run) {
    // Each run starts with an empty neighbour table, as a first sweep does; so do nmap and arp-scan.
    const auto Sweep = RunFromEmptyNeighbours(
        *Lab, Mon.Ns, {SelfExe(), "--in-lab", S + "/tmp/channel" + std::to_string(Run)}, Opt, 120000);
    auto F = ParseFigures(Sweep.Result.Output, "SWEEP_MS");
    if (F.empty()) {
      std::printf("run %d failed:\n%s\n", Run, Sweep.Result.Output.c_str());
      return 1;
    }
    const auto Nmap = RunFromEmptyNeighbours(*Lab, Mon.Ns, {"nmap", "-sn", "-n", "10.200.0.0/24"}, {}, 120000);
    const auto Arp =
        RunFromEmptyNeighbours(*Lab, Mon.Ns, {"arp-scan", "--localnet", "-I", "eth0", "-q", "-x"}, {}, 120000);
    const std::string& NmapOut = Nmap.Result.Output;
    const auto Up = NmapOut.find(" hosts up");
    std::string NmapUp = "?";
    if (Up != std::string::npos) {
      const auto Open = NmapOut.rfind('(', Up);
      NmapUp = NmapOut.substr(Open + 1, Up - Open - 1);
    }
    std::printf("%-4d %10.0f %8.0f %12.0f %10.0f %10.0f   (nmap: %s hosts up; arp-scan: %zu)\n", Run, F["SWEEP_MS"],
                F["FOUND"], F["MAX_TICK_GAP_MS"], Nmap.Ms, Arp.Ms, NmapUp.c_str(), CountMacs(Arp.Result.Output));
    std::fflush(stdout);
    WorstGap = std::max(WorstGap, F["MAX_TICK_GAP_MS"]);
  }
  std::printf("longest tick gap %.0f ms (limit 600 ms: %s)\n", WorstGap, WorstGap < 600 ? "met" : "MISSED");
  return 0;
}
