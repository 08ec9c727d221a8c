// How long a ping takes past the time asked, by the path it goes (root only): a monitor and one live peer on
// a namespace LAN, and a silent address. Through the datagram socket the program waits itself; without that
// socket it runs the system ping program, whose start-up is in every figure of that path and which no test
// can bound. For each path: a reply from the live peer (the whole call), and the failed ping of the silent
// address, met afresh each time, with a time-out of 1000 ms (the time past that second). Fails when a failed
// ping ended before its time-out or the live peer did not answer.
//
//   bench_ping_lab [runs]        (default 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchLab.h"
#include "net/NetUtil.h"
#include "net/linux/NetUtilLinux.h"
#include "tests/lab/Lab.h"

namespace {

using TClock = TBenchClock;

constexpr uint32_t TimeoutMs = 1000;

struct TFigures
{
  double Min, Median, Max;
};

TFigures Figures(std::vector<double> V)
{
  std::sort(V.begin(), V.end());
  return {V.front(), V[V.size() / 2], V.back()};
}

// Child mode, inside the monitor namespace: Runs pings of each kind, and one line of figures.
int PingInLab(const std::string& Peer, const std::string& Silent, int Runs)
{
  LocatePingProgram();
  std::vector<double> Reply, Past;
  int Early = 0, Lost = 0;
  for (int I = 0; I < Runs; ++I) {
    uint32_t Ms = 0;
    int32_t Ttl = 0;
    auto Started = TClock::now();
    if (!PingAddrWithTTL(StrToIPAddr(Peer), TimeoutMs, Ms, Ttl))
      ++Lost;
    Reply.push_back(MsSince(Started));
    // A silent address met afresh, as a sweep meets it: the address resolution that an earlier ping began
    // would fail within this one's second and end it early, on the kernel's "unreachable".
    if (std::system(("ip neigh flush to " + Silent + " dev eth0").c_str()) != 0)
      return 2;
    Started = TClock::now();
    PingAddrWithTTL(StrToIPAddr(Silent), TimeoutMs, Ms, Ttl);
    const double Took = MsSince(Started);
    if (Took < TimeoutMs)
      ++Early;
    Past.push_back(Took - TimeoutMs);
  }
  const TFigures R = Figures(Reply), P = Figures(Past);
  std::printf(
      "REPLY_MIN=%.2f REPLY_MEDIAN=%.2f REPLY_MAX=%.2f PAST_MIN=%.2f PAST_MEDIAN=%.2f PAST_MAX=%.2f EARLY=%d "
      "LOST=%d\n",
      R.Min, R.Median, R.Max, P.Min, P.Median, P.Max, Early, Lost);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 5 && std::string(argv[1]) == "--in-lab")
    return PingInLab(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
  const int Runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 10;

  auto Lab = LabOrSkip("bench_ping_lab");
  if (!Lab)
    return 0;
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02");
  const auto Peer = Lab->AddHost("peer", "10.200.0.10/24", "b8:27:eb:00:00:10");
  const std::string Silent = "10.200.0.99";

  std::printf("Ping of the live peer %s and of the silent %s, time-out %u ms, %d runs each (ms)\n", Peer.Ip.c_str(),
              Silent.c_str(), TimeoutMs, Runs);
  std::printf("%-22s %28s   %28s\n", "", "reply: min / median / max", "silent, past the time-out");
  bool Ok = true;
  // The kernel refuses the datagram socket until the group range lets the user in; then it is the program's.
  for (const char* Range : {"1 0", "0 2147483647"}) {
    Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", Range);
    const bool Program = std::string(Range) == "1 0";
    const TCmdResult Run = Lab->Run(Mon.Ns, {SelfExe(), "--in-lab", Peer.Ip, Silent, std::to_string(Runs)}, {},
                                    Runs * int(TimeoutMs + 6000) + 20000);
    auto F = ParseFigures(Run.Output, "REPLY_MIN");
    if (F.empty()) {
      std::printf("%s failed:\n%s\n", Range, Run.Output.c_str());
      return 1;
    }
    std::printf("%-22s %8.2f / %8.2f / %8.2f   %8.2f / %8.2f / %8.2f%s%s\n",
                Program ? "system ping program" : "datagram socket", F["REPLY_MIN"], F["REPLY_MEDIAN"], F["REPLY_MAX"],
                F["PAST_MIN"], F["PAST_MEDIAN"], F["PAST_MAX"], F["EARLY"] > 0 ? "  ENDED EARLY" : "",
                F["LOST"] > 0 ? "  NO REPLY" : "");
    Ok = Ok && F["EARLY"] == 0 && F["LOST"] == 0;
  }
  return Ok ? 0 : 1;
}
