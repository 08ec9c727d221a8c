// Soak benchmark (root only): the program on a headless desktop in a namespace LAN, swept back to back
// through its Scan Now command (pressed through the accessibility tree, as assistive tools do), while a
// DHCP client joins and leaves the LAN every few sweeps. After sweeps 1, 10, 50, 100 and the last it
// records the program's threads, open descriptors, resident memory (all of it, and the private part that
// is not pages of shared libraries or files) and the database's size.
//
//   bench_app_soak_lab [sweeps]        (default 200)
//   SKW_SOAK_SMAPS=1 also prints the program's largest mappings at the end.
//
// Sweeps cover a custom range of live hosts only, so that a sweep takes about a second; the count is
// what the soak is about.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchLab.h"
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"

namespace {

// Presses Scan Now once per sweep and waits for its end; every fifth sweep a DHCP client joins (and
// the next fifth, leaves) while the sweep runs, and the driver waits until the program has saved the
// client's sighting, so that the one-address sweep it may start never meets the next press.
const char* const Driver = R"py(
import os, re, sqlite3, subprocess, sys, time
import pyatspi
pid, db, count, cli_ns, cli_mac, script = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
marks = sorted({1, 10, 50, 100, 200, count} & set(range(1, count + 1)))

def find(acc, pred, depth=0):
    if acc is None or depth > 40:
        return None
    try:
        if pred(acc):
            return acc
        for i in range(acc.childCount):
            hit = find(acc.getChildAtIndex(i), pred, depth + 1)
            if hit:
                return hit
    except Exception:
        return None
    return None

def wait(cond, timeout):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if cond():
                return True
        except Exception:
            pass
        time.sleep(0.02)
    return False

button = None
end = time.time() + 60
while button is None and time.time() < end:
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                button = find(app, lambda a: a.getRoleName() == 'push button' and a.name in ('Scan Now', 'Stop Now'))
        except Exception:
            pass
    if button is None:
        time.sleep(0.2)
if button is None:
    print('FAIL no Scan Now button'); sys.exit(1)

def stats():
    status = open('/proc/%d/status' % pid).read()
    field = lambda name: int(re.search(name + r':\s+(\d+)', status).group(1))
    size = sum(os.path.getsize(db + s) for s in ('', '-journal', '-wal', '-shm') if os.path.exists(db + s))
    return field('Threads'), len(os.listdir('/proc/%d/fd' % pid)), field('VmRSS'), field('RssAnon'), field('VmHWM'), size

def last_seen():
    c = sqlite3.connect('file:%s?mode=ro' % db, uri=True, timeout=1)
    try:
        row = c.execute('SELECT LAST_SEEN FROM DEVICE WHERE HWADDR=?', (cli_mac,)).fetchone()
        return row[0] if row else None
    finally:
        c.close()

joined = False
started = time.time()
for sweep in range(1, count + 1):
    if not wait(lambda: button.name == 'Scan Now', 120):
        print('FAIL sweep %d: the program stays busy' % sweep); sys.exit(1)
    button.queryAction().doAction(0)
    wait(lambda: button.name == 'Stop Now', 3)
    seen = None
    if sweep % 5 == 0:
        if not joined:
            seen = last_seen()
            subprocess.run(['ip', 'netns', 'exec', cli_ns, 'busybox', 'udhcpc', '-i', 'eth0', '-f', '-n', '-q', '-t', '3', '-T', '1',
                            '-s', script], capture_output=True)
        else:
            subprocess.run(['ip', 'netns', 'exec', cli_ns, 'ip', 'addr', 'flush', 'dev', 'eth0'])
        joined = not joined
    if not wait(lambda: button.name == 'Scan Now', 120):
        print('FAIL sweep %d did not end' % sweep); sys.exit(1)
    if sweep % 5 == 0 and joined:
        # The sighting is saved by a one-address sweep or within the running one; at most a few seconds.
        if wait(lambda: last_seen() not in (None, seen), 10):
            print('JOIN %d' % sweep)
        wait(lambda: button.name == 'Scan Now', 120)
    if sweep in marks:
        t, fds, rss, anon, hwm, size = stats()
        print('MARK %d %d %d %d %d %d %d %.0f' % (sweep, t, fds, rss, anon, hwm, size, time.time() - started))
        sys.stdout.flush()
if os.environ.get('SKW_SOAK_SMAPS'):
    maps, cur = {}, None
    for line in open('/proc/%d/smaps' % pid):
        parts = line.split()
        if re.match(r'^[0-9a-f]+-[0-9a-f]+ ', line):
            cur = parts[5] if len(parts) > 5 else '[anon]'
        elif parts and parts[0] == 'Rss:':
            maps[cur] = maps.get(cur, 0) + int(parts[1])
    for name, kb in sorted(maps.items(), key=lambda x: -x[1])[:60]:
        print('SMAPS %8d %s' % (kb, name))
print('DONE')
)py";

}  // namespace

int main(int argc, char** argv)
{
  const int Sweeps = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 200;
  auto Lab = LabOrSkip("bench_app_soak_lab");
  if (!Lab)
    return 0;
  const std::string Program = ProgramPath();
  if (access(Program.c_str(), X_OK) != 0 || !TDisplay::ToolsPresent()) {
    std::printf("bench_app_soak_lab: skipped: the program, Xvfb or dbus-daemon is missing\n");
    return 0;
  }
  const std::string S = Lab->Scratch();
  // The gateway hands out addresses; seven more live hosts, all of one known vendor; the client comes and goes.
  const auto Gw = Lab->AddHost("gw", "10.200.0.1/24", "00:00:0c:00:00:01");
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02", "10.200.0.1");
  for (unsigned I = 3; I <= 9; ++I)
    Lab->AddHost("p" + std::to_string(I), "10.200.0." + std::to_string(I) + "/24",
                 "00:1b:21:00:00:0" + std::to_string(I));
  const auto Cli = Lab->AddHost("cli", "10.200.0.250/24", "00:0c:29:00:00:99");
  Lab->Ip(Cli.Ns, "addr flush dev eth0");
  const TProgramHome Home = MakeProgramHome(S);
  TProcOptions DhcpOpt;
  DhcpOpt.Log = S + "/dnsmasq.log";
  Lab->Start(Gw.Ns,
             {"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--port=0", "--interface=eth0",
              "--bind-interfaces", "--no-ping", "--log-dhcp", "--log-facility=-",
              "--dhcp-range=10.200.0.100,10.200.0.150,255.255.255.0,1h", "--user=root", "--group=root",
              "--dhcp-leasefile=" + S + "/leases", "--pid-file=" + S + "/dnsmasq.pid"},
             DhcpOpt);
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  const std::string Script = Lab->WriteFile(
      "udhcpc.sh", "#!/bin/sh\ncase \"$1\" in bound|renew) ip addr add \"$ip/24\" dev \"$interface\" ;; esac\nexit 0\n",
      0755);

  // The settings as a user may have them: the adapter, the live hosts as a custom range, the DHCP
  // watcher on, no timer sweeps, nothing asked outside; the live hosts' vendor is approved.
  const std::string& Db = Home.Database;
  Lab->MustRun("", {"sqlite3", Db,
                    "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                    "CREATE TABLE PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL);"
                    "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('AdvOnlineRecog',0),"
                    "('AdvDhcpMonitor',-1),('AutoUpdateEnabled',0),('GenRescanFreq',0),"
                    "('AdvCustRange','10.200.0.1-10.200.0.9');"
                    "INSERT INTO PARTIAL VALUES ('00:1B:21','Lab boards');"});

  TProcOptions MonOpt;
  MonOpt.Binds = Lab->NoNameServerBinds();
  TDisplay Desktop;
  if (!Desktop.Ok()) {
    std::printf("bench_app_soak_lab: no desktop: %s\n", Desktop.Error().c_str());
    return 1;
  }
  TProcOptions ProgOpt = MonOpt;
  ProgOpt.Env = Desktop.AccessibleEnvironment();
  ProgOpt.Env.insert(ProgOpt.Env.end(), Home.Env.begin(), Home.Env.end());
  ProgOpt.Env.push_back("LANG=C.UTF-8");
  if (const char* Extra = std::getenv("SKW_SOAK_ENV"))
    ProgOpt.Env.push_back(Extra);
  ProgOpt.Log = S + "/program.log";
  TProcOptions BusOpt = ProgOpt;
  BusOpt.Log = S + "/a11y.log";
  Lab->Start(Mon.Ns, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, BusOpt);
  const pid_t Pid = Lab->Start(Mon.Ns, {Program}, ProgOpt);

  TProcOptions DriverOpt = ProgOpt;
  DriverOpt.Log.clear();
  std::printf(
      "Soak: %d sweeps of 10.200.0.1-9 (9 live hosts) pressed through Scan Now; a DHCP client joins and "
      "leaves every 5 sweeps\n",
      Sweeps);
  std::fflush(stdout);
  const auto R = Lab->Run(Mon.Ns,
                          {"/usr/bin/python3", Lab->WriteFile("driver.py", Driver), std::to_string(Pid), Db,
                           std::to_string(Sweeps), Cli.Ns, "00:0C:29:00:00:99", Script},
                          DriverOpt, 3600 * 1000);
  std::printf("%-6s %8s %8s %10s %12s %10s %10s %8s\n", "sweep", "threads", "fds", "RSS KiB", "private KiB", "peak KiB",
              "DB bytes", "at s");
  long Rss10 = 0, MaxRss = 0, Peak = 0;
  int Threads1 = -1, Fds1 = -1, ThreadsMax = 0, FdsMax = 0, Joins = 0;
  bool Done = false;
  for (std::size_t Pos = 0; Pos < R.Output.size();) {
    std::size_t End = R.Output.find('\n', Pos);
    if (End == std::string::npos)
      End = R.Output.size();
    const std::string Line = R.Output.substr(Pos, End - Pos);
    Pos = End + 1;
    int Sweep, Threads, Fds;
    long Rss, Anon, Hwm, Size;
    double At;
    if (std::sscanf(Line.c_str(), "MARK %d %d %d %ld %ld %ld %ld %lf", &Sweep, &Threads, &Fds, &Rss, &Anon, &Hwm, &Size,
                    &At) == 8) {
      std::printf("%-6d %8d %8d %10ld %12ld %10ld %10ld %8.0f\n", Sweep, Threads, Fds, Rss, Anon, Hwm, Size, At);
      if (Threads1 < 0) {
        Threads1 = Threads;
        Fds1 = Fds;
      }
      ThreadsMax = std::max(ThreadsMax, Threads);
      FdsMax = std::max(FdsMax, Fds);
      if (Sweep == 10)
        Rss10 = Rss;
      if (Sweep >= 10)
        MaxRss = std::max(MaxRss, Rss);
      Peak = std::max(Peak, Hwm);
    } else if (Line.rfind("JOIN", 0) == 0) {
      ++Joins;
    } else if (Line == "DONE") {
      Done = true;
    } else if (!Line.empty()) {
      std::printf("  %s\n", Line.c_str());
    }
  }
  if (Joins == 0 && Sweeps >= 5)
    std::printf("no DHCP client got its lease; DHCP server output:\n%s\n",
                Lab->Run("", {"cat", DhcpOpt.Log}).Output.c_str());
  const bool Alive = Lab->Running(Pid);
  std::printf("DHCP joins whose sighting was saved: %d; program still running: %s\n", Joins, Alive ? "yes" : "NO");
  if (Rss10 > 0)
    std::printf(
        "threads after sweep 1: %d, highest: %d; descriptors after sweep 1: %d, highest: %d; resident memory "
        "after sweep 10: %ld KiB, highest later: %ld KiB "
        "(%+.1f %%, limit 5 %%); peak %.1f MiB (limit 64 MiB)\n",
        Threads1, ThreadsMax, Fds1, FdsMax, Rss10, MaxRss, 100.0 * (MaxRss - Rss10) / Rss10, Peak / 1024.0);
  Lab->Stop(Pid, 8000);
  if (!Done) {
    std::printf("driver did not finish; program output:\n%s\n",
                Lab->Run("", {"cat", S + "/program.log"}).Output.c_str());
    return 1;
  }
  return 0;
}
