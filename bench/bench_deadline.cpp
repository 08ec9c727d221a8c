// How much longer than asked a wait on the deadline runs: a poll of a silent pipe for the time left until the
// deadline has passed, and the thread base's event wait, each timed in us on the monotonic clock from before
// the wait is made. Never shorter than asked (that is the test's); on an idle machine, longer by about a
// scheduling tick at most. Fails when a wait ended early.
#include "core/base/Thread.h"
#include "net/Deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TFigures
{
  long long Min, Median, P95, Max;
  int Early;
};

TFigures Measure(int Ms, int Runs, const std::function<void(int)>& Wait)
{
  std::vector<long long> over;
  int early = 0;
  for (int i = 0; i < Runs; ++i) {
    const auto t0 = Clock::now();
    Wait(Ms);
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    if (us < Ms * 1000LL)
      ++early;
    over.push_back(us - Ms * 1000LL);
  }
  std::sort(over.begin(), over.end());
  return {over.front(), over[over.size() / 2], over[over.size() * 95 / 100], over.back(), early};
}

}  // namespace

int main()
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return 2;
  TEvent event;
  const std::pair<const char*, std::function<void(int)>> waits[] = {
      {"poll for the time left",
       [&](int ms) {
         const TDeadline d(ms);
         do {
           pollfd p{fds[0], POLLIN, 0};
           poll(&p, 1, d.LeftMs());
         } while (!d.Passed());
       }},
      {"event wait", [&](int ms) { event.WaitFor(ms); }},
  };
  int early = 0;
  std::printf("%-24s %6s %5s %9s %9s %9s %9s  (us past the time asked)\n", "wait", "ms", "runs", "min", "median", "p95",
              "max");
  for (const auto& [name, wait] : waits)
    for (int ms : {0, 1, 7, 50, 1000}) {
      const int runs = ms >= 1000 ? 5 : ms >= 50 ? 40 : 200;
      TFigures f = Measure(ms, runs, wait);
      early += f.Early;
      std::printf("%-24s %6d %5d %9lld %9lld %9lld %9lld%s\n", name, ms, runs, f.Min, f.Median, f.P95, f.Max,
                  f.Early ? "  EARLY" : "");
    }
  close(fds[0]);
  close(fds[1]);
  return early == 0 ? 0 : 1;
}
