// Probe workers and the DHCP watcher against real daemons in a LAN of network namespaces that this
// test makes and removes: nmbd, avahi-daemon, snmpd, dnsmasq (reverse DNS and DHCP), web fakes and
// busybox udhcpc. The test's own thread lives in the lab's monitor host, with a resolver of its own.
#include "core/discovery/DHCP.h"
#include "core/discovery/ThreadPool.h"
#include "tests/lab/MainContext.h"
#include "tests/lab/PeerLan.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono;

namespace {

struct TFound
{
  TProbeResults Results;
  std::string MAC;
  std::string HostName;
  int32_t PingTime;
  uint16_t WebPort;
  steady_clock::duration Took;  // from before the workers started, unrounded: lower bounds compare durations
};

// Seconds since boot, as /proc/uptime gives them.
double SecondsSinceBoot()
{
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Datagrams that programs of this thread's network namespace have read: the watcher is the only reader in the
// monitor host once the probe workers are done.
long long UdpDatagramsRead()
{
  std::istringstream in(ReadTextFile("/proc/thread-self/net/snmp"));
  std::string names, values, line;
  while (std::getline(in, line))
    if (line.rfind("Udp: ", 0) == 0)
      (names.empty() ? names : values) = line;
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value)
    if (name == "InDatagrams")
      return std::stoll(value);
  return -1;
}

}  // namespace

class Discovery : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (geteuid() != 0)
      return;
    Dir = new TPeerDir("disco");
    // Name lookups of this process go to the lab's dnsmasq only.
    Resolver = PrivateResolver(Dir->Write("resolv.conf", "nameserver 10.200.0.2\noptions timeout:1 attempts:1\n"),
                               Dir->Write("hosts", "127.0.0.1 localhost\n"));
    Lan = new TPeerLan("d");
    Peers = new TLabPeers(*Lan, *Dir);
    struct
    {
      const char* Name;
      const char* Ip;
      const char* Mac;
    } hosts[] = {
        {"mon", "10.200.0.1", "00:00:0c:00:00:01"},
        {"dns", "10.200.0.2", "00:00:0c:00:00:02"},
        {"nb", "10.200.0.11", "00:15:5d:00:00:11"},
        {"md", "10.200.0.12", "b8:27:eb:00:00:12"},
        {"sn", "10.200.0.13", "00:0c:29:00:00:13"},
        {"dn", "10.200.0.14", "00:15:5d:00:00:14"},
        {"web", "10.200.0.15", "00:15:5d:00:00:15"},
        {"quiet", "10.200.0.16", "00:15:5d:00:00:16"},
        {"cli", "", "00:15:5d:00:00:21"},
        {"cli2", "", "00:15:5d:00:00:22"},
    };
    Ready = true;
    for (auto& h : hosts)
      Ready = Ready && Lan->AddHost(h.Name, h.Ip, h.Mac);
    Ready = Ready && Lan->Exec("mon", {"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}) == 0 &&
            Lan->Exec("quiet", {"sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"}) == 0;
    // Each name source on a host of its own; a later source beside an earlier one must lose.
    Ready =
        Ready && Peers->Nmbd("nb", "10.200.0.11", "FILESRV") && Peers->Snmpd("nb", "10.200.0.11", "nb-snmp") &&
        Peers->Avahi("md", "10.200.0.12", "labcam") && Peers->Snmpd("md", "10.200.0.12", "md-snmp") &&
        Peers->Snmpd("sn", "10.200.0.13", "lab-printer") &&
        Peers->Dnsmasq("dns", "10.200.0.2", "10.200.0.14 dnshost.lab\n10.200.0.11 nb-dns.lab\n", "10.200.0.100",
                       "10.200.0.150", {"--dhcp-host=00:15:5d:00:00:22,ignore", "--log-queries"}) &&
        Peers->Web("web", "10.200.0.15", 80, 404, "<html>nothing here</html>") &&
        Peers->Web("web", "10.200.0.15", 8080, 200, "<html><head><title>\n  Lab camera  \n</title></head></html>") &&
        Peers->Snmpd("quiet", "10.200.0.16", "quiet-snmp") &&
        Peers->Web("quiet", "10.200.0.16", 80, 200, "<title>Hidden</title>");
    // Generous: under a fully loaded parallel test run the peers' daemons start slowly.
    Ready = Ready && Peers->WaitReady("mon", 40000) && EnterNetns(Lan->Ns("mon"));
  }
  static void TearDownTestSuite()
  {
    delete Peers;
    delete Lan;
    delete Dir;
    Peers = nullptr;
    Lan = nullptr;
    Dir = nullptr;
  }
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(Ready) << "the lab did not come up: " << (Lan ? Lan->Error : std::string())
                       << (Peers ? Peers->NotReady : std::string());
  }

  static inline TPeerDir* Dir = nullptr;
  static inline TPeerLan* Lan = nullptr;
  static inline TLabPeers* Peers = nullptr;
  static inline bool Ready = false;
  static inline bool Resolver = false;
};

TEST_F(Discovery, EachNameSourceWinsInItsTurn)
{
  std::map<std::string, TFound> found;
  std::size_t quietWeb = Peers->WebRequests("quiet");  // the readiness check asked once
  auto t0 = steady_clock::now();
  std::vector<std::string> targets = {"10.200.0.11", "10.200.0.12", "10.200.0.13", "10.200.0.14",
                                      "10.200.0.15", "10.200.0.16", "10.200.0.50"};
  for (auto& ip : targets) {
    auto* w = new TWorkerThread(TIPAddr::FromString(ip), false);
    w->OnTerminate = [&, t0](TThread* t) {
      auto* w = static_cast<TWorkerThread*>(t);
      found[IPAddrToStr(w->Address)] = {w->Results, HWAddrToStr(w->MAC, ':'), w->HostName, w->PingTime,
                                        w->WebPort, steady_clock::now() - t0};
    };
    w->FreeOnTerminate = true;
    w->Start();
  }
  ASSERT_TRUE(LoopUntil([&] { return found.size() == targets.size(); }, LoopBound))
      << "every worker's report; " << found.size() << " of " << targets.size() << " came";

  const TProbeResults both = (1 << prPingReply) | (1 << prMacFound);
  auto& nb = found["10.200.0.11"];
  EXPECT_EQ(nb.HostName, "FILESRV        ") << "NetBIOS first, before SNMP and reverse DNS";
  EXPECT_EQ(nb.Results, both);
  EXPECT_EQ(nb.MAC, "00:15:5D:00:00:11");
  EXPECT_GE(nb.PingTime, 0);
  EXPECT_GE(nb.Took, milliseconds(NetBiosSilenceMs))
      << "NetBIOS listens for a second of silence: " << Ms(nb.Took) << " ms";
  EXPECT_EQ(found["10.200.0.12"].HostName, "labcam.local") << "multicast DNS before SNMP";
  EXPECT_EQ(found["10.200.0.13"].HostName, "lab-printer");
  if (Resolver) {
    EXPECT_EQ(found["10.200.0.14"].HostName.rfind("dnshost", 0), 0u) << found["10.200.0.14"].HostName;
  }
  EXPECT_EQ(found["10.200.0.14"].Results, both);

  auto& web = found["10.200.0.15"];
  EXPECT_EQ(web.WebPort, 8080) << "80 says 404, 8000 refuses, 8080 answers";
  EXPECT_EQ(web.HostName, "Lab camera") << "no name: the title becomes the name";

  auto& quiet = found["10.200.0.16"];
  EXPECT_EQ(quiet.Results, 1 << prMacFound) << "drops echo requests but sits in the neighbour table";
  EXPECT_EQ(quiet.PingTime, -1);
  EXPECT_EQ(quiet.HostName, "quiet-snmp");
  EXPECT_EQ(quiet.WebPort, 0);
  EXPECT_EQ(Peers->WebRequests("quiet"), quietWeb) << "no web probe without an echo reply";

  auto& silent = found["10.200.0.50"];
  EXPECT_EQ(silent.Results, 0);
  EXPECT_EQ(silent.HostName, "");
  // Its two ping time-outs, a second and two, and nothing more: no name probe (NetBIOS, multicast DNS and
  // SNMP wait a second each for a silent host, three in all; the last, the reverse lookup, would ask the lab's
  // name server, whose log is read below) and no further attempt (three seconds more). Half of those three
  // seconds past the time-outs rules both out and is many times what the worker does beside its waits.
  const auto pingTimeOuts = milliseconds(1000 + 2000);
  EXPECT_GE(silent.Took, pingTimeOuts) << Ms(silent.Took) << " ms";
  EXPECT_LT(silent.Took, pingTimeOuts + milliseconds(1500)) << Ms(silent.Took) << " ms";
  if (Resolver) {
    std::string queries;  // the name server logs to its output, in the lab's folder
    for (const auto& e : std::filesystem::directory_iterator(Dir->Path()))
      if (e.path().filename().string().rfind("dnsmasq", 0) == 0 && e.path().extension() == ".out")
        queries += ReadTextFile(e.path().string());
    EXPECT_NE(queries.find("in-addr.arpa"), std::string::npos) << "no reverse lookup was logged at all";
    EXPECT_EQ(queries.find("50.0.200.10.in-addr.arpa"), std::string::npos) << queries;
  }
}

TEST_F(Discovery, DhcpWatcherReportsRequestsAndNewNeighbours)
{
  std::vector<std::pair<std::string, std::string>> seen;
  std::vector<double> at;  // seconds since boot: the clock the client's script reads as well
  auto watcher = std::make_unique<TDhcpThread>([&](const TIPAddr& a, const THWAddr& m) {
    seen.emplace_back(IPAddrToStr(a), HWAddrToStr(m, ':'));
    at.push_back(SecondsSinceBoot());
  });

  // A client that is never offered an address only sends DHCPDISCOVERs: nothing is reported.
  const std::string bound = Dir->File("bound");
  std::string script = Dir->Write("udhcpc.sh",
                                  "#!/bin/sh\ncase \"$1\" in bound|renew) ip addr add \"$ip/24\" dev "
                                  "\"$interface\"; read up idle < /proc/uptime; echo \"$up\" > " +
                                      bound + " ;; esac\nexit 0\n");
  chmod(script.c_str(), 0755);
  TPeerProcess ignored;
  ASSERT_TRUE(ignored.Start(InNetns(
      Lan->Ns("cli2"), {"busybox", "udhcpc", "-i", "eth0", "-f", "-q", "-n", "-t", "2", "-T", "1", "-s", script})));
  // A client that gets its lease: its DHCPREQUEST is handed over once it answers the ping.
  TPeerProcess client;
  ASSERT_TRUE(client.Start(InNetns(
      Lan->Ns("cli"), {"busybox", "udhcpc", "-i", "eth0", "-f", "-q", "-n", "-t", "5", "-T", "1", "-s", script})));
  ASSERT_TRUE(LoopUntil([&] { return !seen.empty(); }, LoopBound)) << "the client's DHCPREQUEST to be handed over";
  EXPECT_EQ(seen[0].second, "00:15:5D:00:00:21");
  EXPECT_EQ(seen[0].first.rfind("10.200.0.1", 0), 0u) << seen[0].first;
  // From the moment the client holds its address, the next confirmation attempt reaches it: at worst the
  // ping under way goes unanswered, then a second's wait and the ping it answers. A request that missed that
  // attempt would wait for the one after, a wait and a ping (two seconds) later, or be dropped: a second past
  // the worst case is half of that and many times the hand-off's own ms.
  // The script notes the time after it has taken the address, so the watcher may report the client first.
  std::string boundText;
  ASSERT_TRUE(
      LoopUntil([&] { return !(boundText = ReadTextFile(bound)).empty() && boundText.back() == '\n'; }, LoopBound))
      << "the client's script to note its lease";
  EXPECT_LT(at[0] - std::stod(boundText), (TDhcpThread::ConfirmPingMs + TDhcpThread::ConfirmWaitMs + 1000) / 1000.0);

  // Neither the DHCPDISCOVERs nor the pinged client's table entry are reported. The watcher reads every
  // request as it comes and confirms it before its next neighbour pass, and the pass after the client's
  // hand-off holds the client's entry: a neighbour added later is reported by a later pass, and one added
  // after that report by a later one still, by which time each earlier pass has made its reports.
  ASSERT_TRUE(LoopUntil([&] { return !ignored.Running(); }, LoopBound)) << "the ignored client to give up";
  for (const auto& [ip, mac] : {std::pair<std::string, std::string>{"10.200.0.77", "00:15:5D:77:77:77"},
                                {"10.200.0.78", "00:15:5D:78:78:78"}}) {
    SCOPED_TRACE(ip);
    const std::size_t before = seen.size();
    ASSERT_EQ(Lan->Exec("mon", {"ip", "neigh", "replace", ip, "lladdr", mac, "dev", "eth0", "nud", "stale"}), 0);
    ASSERT_TRUE(LoopUntil([&] { return seen.size() > before; }, LoopBound)) << "the new neighbour's hand-off";
    EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{ip, mac}));
  }
  EXPECT_EQ(seen.size(), 3u) << "neither the DHCPDISCOVERs nor the pinged client's table entry are reported";

  // A request for an address nobody answers: terminating during the confirmation wait is quick.
  std::vector<uint8_t> req(236 + 10, 0);
  req[0] = req[1] = 1;
  req[2] = 6;
  const uint8_t mac[] = {0x00, 0x15, 0x5d, 0x99, 0x99, 0x99};
  std::copy(std::begin(mac), std::end(mac), req.begin() + 28);
  const uint8_t opts[] = {0x63, 0x82, 0x53, 0x63, 50, 4, 10, 200, 0, 99};
  std::copy(std::begin(opts), std::end(opts), req.begin() + 236);
  std::string hex;
  for (uint8_t b : req) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  // The sender notes when it sent, on this process's steady clock, and stays until it is stopped.
  const long long readBefore = UdpDatagramsRead();
  const std::string sentLog = Dir->File("sender.out");
  TPeerProcess sender;
  ASSERT_TRUE(sender.Start(InNetns(Lan->Ns("cli"), {"/usr/bin/python3", "-c",
                                                    "import signal,socket,time;"
                                                    "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
                                                    "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1);"
                                                    "t=time.monotonic_ns();"
                                                    "s.sendto(bytes.fromhex('" +
                                                        hex +
                                                        "'),('10.200.0.255',67));"
                                                        "print(t,flush=True);signal.pause()"}),
                           sentLog));
  std::string sent;
  ASSERT_TRUE(LoopUntil(
      [&] {
        sent = ReadTextFile(sentLog);
        return sent.find('\n') != std::string::npos && UdpDatagramsRead() > readBefore;
      },
      LoopBound))
      << "the watcher to read the request";
  const steady_clock::time_point sentAt{nanoseconds(std::stoll(sent))};
  const auto t0 = steady_clock::now();
  watcher.reset();
  const auto returned = steady_clock::now();
  // Read, the request is confirmed after a wait of a second, which began after it was sent: a termination
  // that waited the wait out would return a second after the sending at least. This thread may see the read
  // late on a loaded machine, so the destruction is held to half of what was left of that second when it
  // began, which is many times the wake-up and the join.
  const auto left = sentAt + milliseconds(TDhcpThread::ConfirmWaitMs) - t0;
  EXPECT_LT(returned - t0, left / 2) << "the termination waited out the confirmation wait: it took "
                                     << Ms(returned - t0) << " ms of the " << Ms(left) << " ms left of it";
  EXPECT_EQ(seen.size(), 3u);
}
