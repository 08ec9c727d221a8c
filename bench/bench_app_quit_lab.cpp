// How soon a quit ends the live probe workers (root only): eight workers on silent addresses of a namespace
// LAN are told to stop while they wait for their first echo. A worker that has been told stops after the
// step under way, the first echo's second; one that went on would also wait for the second echo, three
// seconds from its start in all. The figure is the time from the first start to the end of the last
// worker, and from the stop to that end.
//
//   bench_app_quit_lab [runs]        (default 5 runs)
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/SweepLive.h"
#include "bench/BenchLab.h"
#include "tests/lab/Lab.h"

namespace {

using TClock = TBenchClock;

// Both echo attempts of a silent address: 1 s + 2 s.
constexpr double BothAttemptsMs = 3000;

int TaskCount()
{
  int Count = 0;
  for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/task"))
    ++Count;
  return Count;
}

// Child mode, inside the monitor namespace: one quit during the first echo; prints its figures.
int QuitInLab()
{
  const int Threads = TaskCount();
  auto Factory = NewSweepWorkerFactory();
  std::vector<ISweepWorker*> Running;
  int Reports = 0;
  const auto Started = TClock::now();
  for (int I = 20; I < 28; ++I)
    Running.push_back(Factory->StartWorker(StrToIPAddr("10.200.0." + std::to_string(I)), false,
                                           [&](ISweepWorker&, const TWorkerReport&) { ++Reports; }));
  // Every worker is in its first echo by then, as during a sweep.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto Stopped = TClock::now();
  for (auto* W : Running) {
    W->Detach();
    W->Terminate();
  }
  if (!Factory->WaitAll(30000))
    return 1;
  const auto Ended = TClock::now();
  // The threads post their completions as they end: run them, so that none is left unjoined at exit.
  const auto Bound = Ended + std::chrono::seconds(30);
  while (TaskCount() > Threads && TClock::now() < Bound) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::printf("RUN_MS=%.0f QUIT_MS=%.0f REPORTS=%d\n",
              std::chrono::duration<double, std::milli>(Ended - Started).count(),
              std::chrono::duration<double, std::milli>(Ended - Stopped).count(), Reports);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 2 && std::string(argv[1]) == "--in-lab")
    return QuitInLab();
  const int Runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;

  auto Lab = LabOrSkip("bench_app_quit_lab");
  if (!Lab)
    return 0;
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", TLab::VendorMac(2));
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  TProcOptions Opt;
  Opt.Binds = Lab->NoNameServerBinds();

  std::printf(
      "Quit of 8 probe workers on silent addresses, 200 ms into their first echo (1 s); both attempts "
      "take %.0f ms\n",
      BothAttemptsMs);
  std::printf("%-4s %10s %10s %10s\n", "run", "run ms", "quit ms", "reports");
  double Worst = 0;
  for (int Run = 1; Run <= Runs; ++Run) {
    // Each run meets an empty neighbour table: every address is asked for anew.
    const auto R = RunFromEmptyNeighbours(*Lab, Mon.Ns, {SelfExe(), "--in-lab"}, Opt, 60000);
    auto F = ParseFigures(R.Result.Output, "RUN_MS");
    if (F.empty()) {
      std::printf("run %d failed:\n%s\n", Run, R.Result.Output.c_str());
      return 1;
    }
    std::printf("%-4d %10.0f %10.0f %10.0f\n", Run, F["RUN_MS"], F["QUIT_MS"], F["REPORTS"]);
    Worst = std::max(Worst, F["RUN_MS"]);
  }
  // A worker that went on to its second echo would end at three seconds; half of that tells the two apart.
  std::printf("slowest run %.0f ms (limit %.0f ms, half of both attempts: %s)\n", Worst, BothAttemptsMs / 2,
              Worst <= BothAttemptsMs / 2 ? "met" : "MISSED");
  return 0;
}
