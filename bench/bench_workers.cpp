// 128 probe workers sweep a /24 of a namespace LAN in which 4 addresses answer and 250 are silent,
// started and collected through the GUI-thread completion as the main window does. Reports the
// sweep time against the worst case of two waves of silent addresses (2 x 3 s), the peak resident
// memory, and the threads, sockets and descriptors left after the last worker has ended.
// Needs root (network namespaces); builds and removes its own lab.
#include "core/discovery/ThreadPool.h"
#include "tests/lab/PeerLan.h"

#include <dirent.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <thread>

using namespace std::chrono;

namespace {

int CountEntries(const char* dir, int* sockets = nullptr)
{
  int n = 0;
  if (sockets)
    *sockets = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.')
        continue;
      n++;
      if (sockets) {
        char link[256] = {};
        std::string path = std::string(dir) + "/" + e->d_name;
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link).rfind("socket:", 0) == 0)
          (*sockets)++;
      }
    }
    closedir(d);
  }
  return n - (sockets ? 1 : 0);  // the directory's own descriptor
}

}  // namespace

int main()
{
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_workers: needs root for network namespaces\n");
    return 77;
  }
  const int MaxThreads = 128;
  const double WorstCase = 2 * 3.0;

  // Reverse lookups of the live hosts stay inside the lab: no name server at all.
  TPeerDir dir("bench");
  if (!PrivateResolver(dir.Write("resolv.conf", "nameserver 10.200.0.254\noptions timeout:1 attempts:1\n"),
                       dir.Write("hosts", "127.0.0.1 localhost\n"))) {
    std::fprintf(stderr, "bench_workers: cannot make a private resolver\n");
    return 1;
  }
  TPeerLan lan("b");
  bool ok = lan.AddHost("mon", "10.200.0.1", "00:00:0c:00:00:01");
  for (int i = 2; i <= 4; i++)
    ok = ok &&
         lan.AddHost("h" + std::to_string(i), "10.200.0." + std::to_string(i), "00:15:5d:00:00:0" + std::to_string(i));
  ok = ok && lan.Exec("mon", {"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}) == 0;
  if (!ok || !EnterNetns(lan.Ns("mon"))) {
    std::fprintf(stderr, "bench_workers: the lab did not come up\n");
    return 1;
  }

  // The main context's own wake-up descriptor is made on its first use; make it before counting.
  g_main_context_iteration(nullptr, FALSE);
  int sockets0, fds0 = CountEntries("/proc/self/fd", &sockets0);
  int threads0 = CountEntries("/proc/self/task");

  std::deque<TIPAddr> queue;
  for (int i = 1; i <= 254; i++)
    queue.push_back(TIPAddr::FromString("10.200.0." + std::to_string(i)));
  int running = 0, live = 0, done = 0, peakRunning = 0;
  std::map<TThread*, steady_clock::time_point> started;
  double slowest = 0, lastStart = 0;
  steady_clock::time_point t0;
  std::function<void()> startNext;
  auto onEnd = [&](TThread* t) {
    auto* w = static_cast<TWorkerThread*>(t);
    slowest = std::max(slowest, duration<double>(steady_clock::now() - started[t]).count());
    started.erase(t);
    running--;
    done++;
    if (w->Results != 0)
      live++;
    startNext();
  };
  startNext = [&] {
    if (queue.empty())
      return;
    auto* w = new TWorkerThread(queue.front(), false);
    queue.pop_front();
    w->OnTerminate = onEnd;
    w->FreeOnTerminate = true;
    started[w] = steady_clock::now();
    lastStart = duration<double>(started[w] - t0).count();
    w->Start();
    running++;
    peakRunning = std::max(peakRunning, running);
  };

  t0 = steady_clock::now();
  for (int i = 0; i < MaxThreads; i++)
    startNext();
  double firstWave = duration<double>(steady_clock::now() - t0).count();
  while (running > 0)
    g_main_context_iteration(nullptr, TRUE);
  double took = duration<double>(steady_clock::now() - t0).count();

  // Let detached work settle (nothing should remain), then count.
  std::this_thread::sleep_for(milliseconds(100));
  int sockets1, fds1 = CountEntries("/proc/self/fd", &sockets1);
  int threads1 = CountEntries("/proc/self/task");
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);

  std::printf("addresses probed        %d (answering %d, silent %d)\n", done, live, done - live);
  std::printf("workers at once (peak)  %d\n", peakRunning);
  std::printf("sweep time              %.2f s (worst case %.1f s, ratio %.3f, limit 1.1)\n", took, WorstCase,
              took / WorstCase);
  std::printf("first %d started in     %.3f s\n", MaxThreads, firstWave);
  std::printf("slowest worker          %.2f s, last one started at %.2f s\n", slowest, lastStart);
  std::printf("peak resident memory    %.1f MiB (limit 64)\n", ru.ru_maxrss / 1024.0);
  std::printf("threads before/after    %d / %d\n", threads0, threads1);
  std::printf("descriptors before/after %d / %d (sockets %d / %d)\n", fds0, fds1, sockets0, sockets1);
  bool pass = took < 1.1 * WorstCase && ru.ru_maxrss < 64 * 1024 && threads1 == threads0 && fds1 == fds0 &&
              sockets1 == sockets0 && live == 4;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
