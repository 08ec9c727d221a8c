// The DHCP watcher run as an ordinary user, as a desktop user runs the program: without the capability to
// bind low ports it cannot open UDP port 67 and says so (the neighbour passes go on); with
// cap_net_bind_service on the program file, as the package grants it, it receives a real client's
// DHCPREQUEST in the lab. The watcher runs in a copy of this test program started as "nobody".
#include "core/discovery/DHCP.h"
#include "tests/lab/Lab.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The bound of a wait for the watcher copy: generous, for the sanitizers on a loaded machine.
constexpr int WaitBoundMs = 30000;

// Watcher mode of the copy: prints its user and whether the listener is open, then every hand-over,
// for the given number of seconds.
int WatchIfAsked()
{
  const char* Seconds = std::getenv("SKW_DHCP_WATCH_SECONDS");
  if (!Seconds)
    return 0;
  TDhcpThread Watcher([](const TIPAddr& Address, const THWAddr& MAC) {
    std::printf("FOUND %s %s\n", IPAddrToStr(Address).c_str(), HWAddrToStr(MAC, ':').c_str());
    std::fflush(stdout);
  });
  std::printf("UID %u LISTENER %d\n", unsigned(getuid()), Watcher.ListenerOpen() ? 1 : 0);
  std::fflush(stdout);
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(Seconds));
  while (std::chrono::steady_clock::now() < End) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  std::_Exit(0);
}
[[maybe_unused]] const int WatchMode = WatchIfAsked();

TEST(DhcpPrivilege, OrdinaryUserNeedsTheBindCapabilityForPort67)
{
  SKW_LAB_OR_SKIP(Lab);
  for (const char* Tool : {"setcap", "setpriv", "dnsmasq", "busybox"})
    if (Lab->Run("", {"sh", "-c", std::string("command -v ") + Tool}).Status != 0)
      GTEST_SKIP() << Tool << " is missing";
  const std::string S = Lab->Scratch();
  const auto Dhcp = Lab->AddHost("dhcp", "10.200.0.1/24", "00:00:0c:00:00:01");
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02");
  const auto Cli = Lab->AddHost("cli", "10.200.0.3/24", "00:15:5d:00:00:21");
  Lab->Ip(Cli.Ns, "addr flush dev eth0");  // the client asks for its address
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  Lab->Start(Dhcp.Ns,
             {"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--port=0", "--interface=eth0",
              "--bind-interfaces", "--dhcp-range=10.200.0.100,10.200.0.150,255.255.255.0,1h", "--user=root",
              "--group=root", "--dhcp-leasefile=" + S + "/leases", "--pid-file=" + S + "/dnsmasq.pid", "--no-ping"});
  Lab->WaitUdpPort(Dhcp.Ns, 67);

  // A copy of this program that "nobody" may run.
  chmod(S.c_str(), 0755);
  const std::string Plain = S + "/watcher-plain", Capable = S + "/watcher-capable";
  for (const auto& Copy : {Plain, Capable})
    Lab->MustRun("", {"install", "-m", "0755", "/proc/" + std::to_string(getpid()) + "/exe", Copy});
  Lab->MustRun("", {"setcap", "cap_net_bind_service=+ep", Capable});
  const std::string Script = Lab->WriteFile(
      "udhcpc.sh", "#!/bin/sh\ncase \"$1\" in bound|renew) ip addr add \"$ip/24\" dev \"$interface\" ;; esac\nexit 0\n",
      0755);

  struct TCase
  {
    const char* What;
    std::string Program;
    bool Open;
  };
  // The capable copy first: how long it takes to report the client bounds the plain copy's silence below.
  long long CapableTookMs = 0;
  for (const TCase& C : {TCase{"cap_net_bind_service", Capable, true}, TCase{"no capability", Plain, false}}) {
    SCOPED_TRACE(C.What);
    Lab->Run(Cli.Ns, {"ip", "addr", "flush", "dev", "eth0"});
    Lab->Run(Mon.Ns, {"ip", "neigh", "flush", "all"});
    TProcOptions Opt;
    Opt.Env = {"SKW_DHCP_WATCH_SECONDS=120"};  // stopped below; the bound only ends a copy left behind
    Opt.Log = S + "/" + std::string(C.Open ? "capable" : "plain") + ".log";
    const pid_t Watcher =
        Lab->Start(Mon.Ns, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", C.Program}, Opt);
    auto Log = [&] { return Lab->Run("", {"cat", Opt.Log}).Output; };
    ASSERT_TRUE(TLab::WaitFor([&] { return Log().find("LISTENER") != std::string::npos; }, WaitBoundMs))
        << "the watcher copy to start: " << Log();
    EXPECT_NE(std::string::npos, Log().find(std::string("UID 65534 LISTENER ") + (C.Open ? "1" : "0"))) << Log();

    // A client that gets its lease: its DHCPREQUEST reaches the watcher only when the port is open.
    const auto Client =
        Lab->Run(Cli.Ns, {"busybox", "udhcpc", "-i", "eth0", "-f", "-q", "-n", "-t", "5", "-T", "1", "-s", Script});
    ASSERT_TRUE(Client.Ok()) << Client.Output;
    const std::string Found = "FOUND 10.200.0.1";  // the lease lies in .100-.150
    // Without the port nothing comes: the plain copy gets three times as long as the capable one took to
    // report the client, and four seconds at least, to show that it does not.
    const auto Asked = std::chrono::steady_clock::now();
    const bool Seen = TLab::WaitFor([&] { return Log().find("00:15:5D:00:00:21") != std::string::npos; },
                                    C.Open ? WaitBoundMs : int(std::max(4000LL, 3 * CapableTookMs)));
    if (C.Open)
      CapableTookMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Asked).count();
    EXPECT_EQ(C.Open, Seen) << (C.Open ? "the capable copy to report the client: " : "") << Log();
    if (C.Open) {
      EXPECT_NE(std::string::npos, Log().find(Found)) << Log();
    }
    Lab->Stop(Watcher);
  }
}

}  // namespace
