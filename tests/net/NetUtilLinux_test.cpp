// The Linux network classes against real namespaces: adapters, neighbour table, ping, host names.
#include "net/linux/NetUtilLinux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "net/NetUtil.h"
#include "tests/lab/Lab.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TIPAddr A(const std::string& text) { return StrToIPAddr(text); }

TProcOptions WithEnv(const std::string& assignment)
{
  TProcOptions opt;
  opt.Env.push_back(assignment);
  return opt;
}

std::string Join(const std::vector<std::string>& v)
{
  std::string s;
  for (const auto& x : v)
    s += (s.empty() ? "" : ",") + x;
  return s;
}

TEST(LinuxAdapters, ListsRunningAdaptersWithAddressesMasksAndGateways)
{
  SKW_LAB_OR_SKIP(lab);
  TLab::THost mon = lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02", "10.200.0.1");
  lab->Ip(mon.Ns, "addr add 10.200.5.2/25 dev eth0");
  lab->Ip(mon.Ns, "addr add fd00:200::2/64 dev eth0 nodad");
  // up but without carrier: its peer is down
  lab->Ip(mon.Ns, "link add nc0 type veth peer name nc1");
  lab->Ip(mon.Ns, "link set nc0 up");
  // running, no IP address at all, wireless-looking name; its peer lives in the bridge namespace
  lab->Ip(mon.Ns, "link add wlan0 type veth peer name w0 netns " + lab->BridgeNs());
  lab->Ip(mon.Ns, "link set wlan0 address b8:27:eb:00:00:03");
  lab->Ip(mon.Ns, "link set wlan0 addrgenmode none");
  lab->Ip(mon.Ns, "link set wlan0 up");
  lab->Ip(lab->BridgeNs(), "link set w0 up");
  lab->WaitLinksUp(mon.Ns, {"wlan0"});
  lab->WaitLinksUp(lab->BridgeNs(), {"w0"});
  // a second default route through another gateway on the same adapter
  lab->Ip(mon.Ns, "route add default via 10.200.5.1 metric 50");

  lab->RunIn(mon.Ns, [] {
    std::unique_ptr<TIfList> list = NewIfList();
    ASSERT_EQ(list->Count(), 2) << "expected eth0 and wlan0 only";
    const TIfItem& eth0 = (*list)[0];
    EXPECT_EQ(eth0.Name, "eth0");
    EXPECT_EQ(eth0.GetDisplayName(), "Ethernet (eth0)");
    EXPECT_EQ(HWAddrToStr(eth0.HWAddr, ':'), "00:15:5D:00:00:02");
    std::vector<std::string> v4, masks, v6, gws;
    for (uint32_t a : eth0.IPv4Addrs)
      v4.push_back(IPv4ToStr(a));
    for (uint32_t m : eth0.IPv4Masks)
      masks.push_back(IPv4ToStr(m));
    for (const TIn6_addr& a : eth0.IPv6Addrs)
      v6.push_back(IPv6ToStr(a));
    for (const TIPAddr& g : eth0.Gateways)
      gws.push_back(IPAddrToStr(g));
    EXPECT_EQ(Join(v4), "10.200.0.2,10.200.5.2");
    EXPECT_EQ(Join(masks), "255.255.255.0,255.255.255.128");
    EXPECT_EQ(Join(v6), "fd00:200::2");
    std::sort(gws.begin(), gws.end());
    EXPECT_EQ(Join(gws), "10.200.0.1,10.200.5.1");

    const TIfItem& wlan0 = (*list)[1];
    EXPECT_EQ(wlan0.Name, "wlan0");
    EXPECT_EQ(wlan0.GetDisplayName(), "Wireless LAN (wlan0)");
    EXPECT_EQ(wlan0.ToString().substr(0, 5), "wlan0");
    EXPECT_EQ(HWAddrToStr(wlan0.HWAddr, ':'), "B8:27:EB:00:00:03");
    EXPECT_TRUE(wlan0.IPv4Addrs.empty() && wlan0.IPv6Addrs.empty() && wlan0.Gateways.empty());
    EXPECT_EQ(wlan0.GetSSID(), "");  // not wireless

    // the subnet the sweep would take
    uint32_t first, last;
    ASSERT_TRUE(GetSubnetRange(eth0.IPv4Addrs[1], eth0.IPv4Masks[1], first, last));
    EXPECT_EQ(IPv4ToStr(first) + "-" + IPv4ToStr(last), "10.200.5.0-10.200.5.127");

    // Refresh rebuilds the same list
    list->Refresh();
    EXPECT_EQ(list->Count(), 2);
  });
}

// The kernel keeps one IPv4 neighbour table for all namespaces, full at gc_thresh3 entries (1024 by default):
// a large table is one test's at a time. The turn is held until the test's namespaces are gone, and starts
// once the entries of the one before have gone too.
class TNeighbourTableTurn
{
public:
  bool Take(int Entries)
  {
    FFd = open("/tmp/skw-neighbour-table.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    const auto End = Clock::now() + std::chrono::minutes(5);
    while (FFd >= 0 && flock(FFd, LOCK_EX | LOCK_NB) != 0 && Clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (Room() < Entries && Clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return FFd >= 0 && flock(FFd, LOCK_EX | LOCK_NB) == 0 && Room() >= Entries;
  }
  ~TNeighbourTableTurn()
  {
    if (FFd >= 0)
      close(FFd);
  }

private:
  static long Room()
  {
    long full = 1024, entries = 0;
    std::ifstream("/proc/sys/net/ipv4/neigh/default/gc_thresh3") >> full;
    std::ifstream stat("/proc/net/stat/arp_cache");
    std::string header;
    std::getline(stat, header);
    stat >> std::hex >> entries;
    return full - entries;
  }
  int FFd = -1;
};

TEST(LinuxNeighbours, ListsEveryDynamicEntryOfALargeTable)
{
  TNeighbourTableTurn turn;  // outlives the lab
  ASSERT_TRUE(turn.Take(600 + 100)) << "room for 600 entries in the kernel's neighbour table";
  SKW_LAB_OR_SKIP(lab);
  TLab::THost mon = lab->AddHost("mon", "10.200.0.2/16", "00:15:5d:00:00:02");
  lab->Ip(mon.Ns, "addr add fd00:200::2/64 dev eth0 nodad");
  // Hundreds of entries arrive in several datagrams; only reachable/stale/delay/probe ones count. Learned from
  // outside (as a switch's driver notes them), they are left alone by the kernel's clean-up, which would
  // otherwise drop entries older than five seconds, here and in other tests' namespaces, once the shared
  // table holds more than 512.
  const int count = 600;
  std::ostringstream batch;
  std::set<std::string> want4, want6;
  for (int i = 0; i < count; i++) {
    std::string ip = "10.200." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    std::string mac = TLab::VendorMac(1000 + i);
    batch << "neigh add " << ip << " lladdr " << mac << " dev eth0 nud stale extern_learn\n";
    want4.insert(ip + " " + HWAddrToStr(StrToHWAddr(mac), ':'));
  }
  for (int i = 0; i < 40; i++) {
    std::string ip = "fd00:200::" + std::to_string(100 + i);
    std::string mac = TLab::VendorMac(5000 + i);
    batch << "neigh add " << ip << " lladdr " << mac << " dev eth0 nud reachable extern_learn\n";
    want6.insert(IPAddrToStr(A(ip)) + " " + HWAddrToStr(StrToHWAddr(mac), ':'));
  }
  batch << "neigh add 10.200.9.1 lladdr 00:0c:29:09:09:01 dev eth0 nud permanent\n";
  batch << "neigh add 10.200.9.2 lladdr 00:0c:29:09:09:02 dev eth0 nud noarp\n";
  batch << "neigh add fd00:200::9 lladdr 00:0c:29:09:09:09 dev eth0 nud permanent\n";
  lab->MustRun("", {"ip", "-n", mon.Ns, "-batch", lab->WriteFile("neigh.batch", batch.str())});

  lab->RunIn(mon.Ns, [&] {
    std::unique_ptr<TPhysMap> map = NewPhysMap();
    map->Refresh();
    std::set<std::string> got4;
    for (const TPhysMapItem& it : *map)
      got4.insert(IPAddrToStr(it.IPAddr) + " " + HWAddrToStr(it.HWAddr, ':'));
    EXPECT_EQ(map->Count(), count);  // no duplicates either
    EXPECT_EQ(got4, want4);

    map->AddrType = atIPv6;
    map->Refresh();
    std::set<std::string> got6;
    for (const TPhysMapItem& it : *map) {
      EXPECT_EQ(it.IPAddr.AddrType, atIPv6);
      got6.insert(IPAddrToStr(it.IPAddr) + " " + HWAddrToStr(it.HWAddr, ':'));
    }
    EXPECT_EQ(got6, want6);

    THWAddr mac = StrToHWAddr("01:02:03:04:05:06");
    EXPECT_TRUE(LookupHWAddr(A("10.200.3.100"), mac));
    EXPECT_EQ(HWAddrToStr(mac, ':'), HWAddrToStr(StrToHWAddr(TLab::VendorMac(1000 + 599)), ':'));
    EXPECT_TRUE(LookupHWAddr(A("fd00:200::139"), mac));
    EXPECT_EQ(HWAddrToStr(mac, ':'), HWAddrToStr(StrToHWAddr(TLab::VendorMac(5000 + 39)), ':'));
    mac = StrToHWAddr("01:02:03:04:05:06");
    EXPECT_FALSE(LookupHWAddr(A("10.200.9.1"), mac));  // permanent
    EXPECT_FALSE(LookupHWAddr(A("10.200.77.77"), mac));
    EXPECT_EQ(mac.ToString(), "010203040506");
  });
}

// A lab with a monitor and one live peer; 10.200.0.99 is absent.
struct PingLab
{
  std::unique_ptr<TLab> lab;
  TLab::THost mon, peer;
};

PingLab MakePingLab(std::unique_ptr<TLab> lab)
{
  PingLab p;
  p.mon = lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02");
  p.peer = lab->AddHost("peer", "10.200.0.10/24", "b8:27:eb:00:00:10");
  lab->Ip(p.mon.Ns, "addr add fd00:200::2/64 dev eth0 nodad");
  lab->Ip(p.peer.Ns, "addr add fd00:200::10/64 dev eth0 nodad");
  lab->WaitAddressesUsable(p.mon.Ns, {"fd00:200::2"});
  lab->WaitAddressesUsable(p.peer.Ns, {"fd00:200::10"});
  p.lab = std::move(lab);
  return p;
}

// Pings and measures how long the call took, from before the program's send and its wait.
bool TimedPing(const std::string& addr, uint32_t timeoutMs, uint32_t& ms, int32_t& ttl, Clock::duration& took)
{
  auto start = Clock::now();
  bool ok = PingAddrWithTTL(A(addr), timeoutMs, ms, ttl);
  took = Clock::now() - start;
  return ok;
}

TEST(LinuxPing, DatagramSocket)
{
  SKW_LAB_OR_SKIP(lab0);
  PingLab p = MakePingLab(std::move(lab0));
  p.lab->Sysctl(p.mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  // the peer records the first IPv4 and the first IPv6 echo request it sees
  TProcOptions capture;
  capture.Log = p.lab->Scratch() + "/echo.txt";
  pid_t dump = p.lab->Start(
      p.peer.Ns, {"tcpdump", "-i", "eth0", "-n", "-l", "-c", "2", "icmp[0] = 8 or (icmp6 and ip6[40] = 128)"}, capture);
  auto captured = [&] {
    std::ifstream f(capture.Log);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  ASSERT_TRUE(TLab::WaitFor([&] { return captured().find("listening on") != std::string::npos; }, 30000))
      << "tcpdump to listen: " << captured();
  // the program must not be needed on this path
  p.lab->RunIn(
      p.mon.Ns,
      [&] {
        uint32_t ms = 12345;
        int32_t ttl = -1;
        Clock::duration took;
        ASSERT_TRUE(TimedPing(p.peer.Ip, 1000, ms, ttl, took));
        EXPECT_EQ(ttl, 0) << "a datagram socket reports no TTL";
        // The reply's own time, a round trip on the lab's link (well under a ms), not the time-out's second.
        EXPECT_LT(ms, 500u);
        // the echo filled the neighbour table
        THWAddr mac;
        ASSERT_TRUE(LookupHWAddr(A(p.peer.Ip), mac));
        EXPECT_EQ(HWAddrToStr(mac, ':'), "B8:27:EB:00:00:10");

        EXPECT_TRUE(TimedPing("fd00:200::10", 1000, ms, ttl, took));
        EXPECT_EQ(ttl, 0);

        // The whole time-out, and not a second one (2 s): past the asked second the program only returns, in well
        // under a ms.
        EXPECT_FALSE(TimedPing("10.200.0.99", 1000, ms, ttl, took));
        EXPECT_GE(took, milliseconds(1000)) << Ms(took) << " ms";
        EXPECT_LT(took, milliseconds(1000 + 500)) << Ms(took) << " ms";
        // No time-out: no wait for a reply, where any wait would take a second or more.
        EXPECT_FALSE(TimedPing("10.200.0.99", 0, ms, ttl, took));
        EXPECT_LT(took, milliseconds(500)) << Ms(took) << " ms";
      },
      WithEnv("PATH=/nonexistent"));
  // separate counters: the first echo of each family carries sequence 1
  EXPECT_TRUE(TLab::WaitFor([&] { return !p.lab->Running(dump); }, 30000))
      << "tcpdump to end after the two echoes: " << captured();
  std::string echoes = captured();
  EXPECT_NE(echoes.find("10.200.0.10: ICMP echo request, id"), std::string::npos) << echoes;
  EXPECT_NE(echoes.find("fd00:200::10: ICMP6, echo request, id"), std::string::npos) << echoes;
  size_t first = echoes.find("echo request"), second = echoes.find("echo request", first + 1);
  ASSERT_NE(second, std::string::npos) << echoes;
  EXPECT_EQ(echoes.substr(echoes.find("seq ", first), 7), "seq 1, ") << echoes;
  EXPECT_EQ(echoes.substr(echoes.find("seq ", second), 7), "seq 1, ") << echoes;
}

// Answers every echo request at once with the wrong sequence number and, when asked, with the right
// one 300 ms later (the delay is the test's point, not a wait); the kernel's own replies are switched off.
const char* const EchoResponder = R"(
import socket, struct, sys, time
def csum(b):
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b + b'\0' * (len(b) % 2)))
    s = (s >> 16) + (s & 0xffff)
    return ~(s + (s >> 16)) & 0xffff
r = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
print('ready', flush=True)
while True:
    pkt, addr = r.recvfrom(2048)
    icmp = pkt[(pkt[0] & 15) * 4:]
    if icmp[0] != 8:
        continue
    ident, seq = struct.unpack('!HH', icmp[4:8])
    def reply(s):
        head = struct.pack('!BBHHH', 0, 0, 0, ident, s & 0xffff)
        head = struct.pack('!BBHHH', 0, 0, csum(head + icmp[8:]), ident, s & 0xffff)
        r.sendto(head + icmp[8:], (addr[0], 0))
    reply(seq + 1)
    if sys.argv[1] == 'late':
        time.sleep(0.3)
        reply(seq)
)";

TEST(LinuxPing, ReplyWithAnotherSequenceIsIgnoredAndTheWaitGoesOn)
{
  SKW_LAB_OR_SKIP(lab0);
  PingLab p = MakePingLab(std::move(lab0));
  p.lab->Sysctl(p.mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  p.lab->Sysctl(p.peer.Ns, "net/ipv4/icmp_echo_ignore_all", "1");
  std::string script = p.lab->WriteFile("responder.py", EchoResponder);
  for (const char* mode : {"late", "never"}) {
    TProcOptions opt;
    opt.Log = p.lab->Scratch() + "/responder-" + mode + ".txt";
    pid_t responder = p.lab->Start(p.peer.Ns, {"/usr/bin/python3", "-I", "-S", "-u", script, mode}, opt);
    ASSERT_TRUE(TLab::WaitFor(
        [&] {
          std::ifstream f(opt.Log);
          std::string line;
          return std::getline(f, line) && line == "ready";
        },
        30000))
        << "the responder to start";
    const bool late = std::string(mode) == "late";
    // The late reply gets a time-out that a responder running late on a loaded machine still meets.
    const uint32_t timeoutMs = late ? 10000 : 1000;
    p.lab->RunIn(p.mon.Ns, [&] {
      uint32_t ms = 0;
      int32_t ttl;
      Clock::duration took;
      bool ok = TimedPing(p.peer.Ip, timeoutMs, ms, ttl, took);
      if (late) {
        EXPECT_TRUE(ok);
        // The right reply leaves 300 ms after the request reached the responder, which was after the call
        // began; the wrong one, sent at once, would have ended the call at once.
        EXPECT_GE(took, milliseconds(300)) << Ms(took) << " ms";
        // The program's own reply time counts from the end of its send, in ms rounded to the nearest: the
        // responder may hold the request a little before that end, so a loaded machine can take some ms off
        // the 300; the wrong reply would read about 0.
        EXPECT_GE(ms, 250u);
        EXPECT_LT(ms, timeoutMs / 2);  // the right reply's time, not the time-out's
      } else {
        EXPECT_FALSE(ok);
        // The whole time-out, counted from before the program's wait, not the first wrong reply.
        EXPECT_GE(took, milliseconds(timeoutMs)) << Ms(took) << " ms";
      }
    });
    p.lab->Stop(responder);
  }
}

TEST(LinuxPing, SystemPingProgramWhenNoSocket)
{
  SKW_LAB_OR_SKIP(lab0);
  PingLab p = MakePingLab(std::move(lab0));
  // ping_group_range stays "1 0": the datagram socket is refused, the real ping program runs
  p.lab->RunIn(p.mon.Ns, [&] {
    LocatePingProgram();
    ASSERT_FALSE(GetPingPath().empty()) << "no ping program on PATH";
    uint32_t ms = 12345;
    int32_t ttl = -1;
    Clock::duration took;
    ASSERT_TRUE(TimedPing(p.peer.Ip, 1000, ms, ttl, took));
    EXPECT_EQ(ttl, 64);  // the program reports the reply's TTL
    // The ping program's own reply time (its whole ms), a round trip on the lab's link, not the time-out's
    // second; its start-up is not in it.
    EXPECT_LT(ms, 500u);
    EXPECT_TRUE(TimedPing("fd00:200::10", 1500, ms, ttl, took));
    EXPECT_EQ(ttl, 64);
    // The ping program's -W 1: an interval timer that it sets after its send, which never ends early. How much
    // longer the call runs is mostly that program's start-up, which bench_ping_lab reports.
    EXPECT_FALSE(TimedPing("10.200.0.99", 1000, ms, ttl, took));
    EXPECT_GE(took, milliseconds(1000)) << Ms(took) << " ms";
  });
}

TEST(LinuxPing, FakeProgramGetsExactArgumentsAndItsOutputDecides)
{
  SKW_LAB_OR_SKIP(lab0);
  PingLab p = MakePingLab(std::move(lab0));
  std::string bin = p.lab->Scratch() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  std::string record = p.lab->Scratch() + "/args";
  // records each argument on its own line; answers for .10 only, exits 1 for anything else
  p.lab->WriteFile("bin/ping",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> " +
                       record +
                       "\n"
                       "eval last=\\${$#}\n"
                       "case \"$last\" in\n"
                       "  10.200.0.10) echo '64 bytes from 10.200.0.10: icmp_seq=1 ttl=63 time=7.9 ms'; exit 0;;\n"
                       "  10.200.0.11) echo 'no reply line here'; exit 0;;\n"
                       "  *) exit 1;;\n"
                       "esac\n",
                   0755);
  p.lab->RunIn(
      p.mon.Ns,
      [&] {
        LocatePingProgram();
        ASSERT_EQ(GetPingPath(), bin + "/ping");
        uint32_t ms = 0;
        int32_t ttl = 0;
        EXPECT_TRUE(PingAddrWithTTL(A("10.200.0.10"), 1500, ms, ttl));
        EXPECT_EQ(ttl, 63);
        EXPECT_EQ(ms, 7u);
        EXPECT_FALSE(PingAddrWithTTL(A("10.200.0.11"), 1000, ms, ttl));  // status 0 but no matching line
        EXPECT_FALSE(PingAddrWithTTL(A("10.200.0.12"), 2000, ms, ttl));  // status 1
        EXPECT_FALSE(PingAddrWithTTL(A("fd00:200::10"), 1000, ms, ttl));
      },
      WithEnv("PATH=" + bin + ":/usr/bin:/bin"));
  std::ifstream f(record);
  std::stringstream got;
  got << f.rdbuf();
  EXPECT_EQ(got.str(),
            "[-4]\n[-c 1]\n[-W 2]\n[10.200.0.10]\n"
            "[-4]\n[-c 1]\n[-W 1]\n[10.200.0.11]\n"
            "[-4]\n[-c 1]\n[-W 2]\n[10.200.0.12]\n"
            "[-6]\n[-c 1]\n[-W 1]\n[fd00:200::10]\n");

  // no program and no socket: every echo fails
  p.lab->RunIn(
      p.mon.Ns,
      [&] {
        LocatePingProgram();
        EXPECT_EQ(GetPingPath(), "");
        uint32_t ms;
        EXPECT_FALSE(PingAddr(A(p.peer.Ip), 1000, ms));
      },
      WithEnv("PATH=/nonexistent"));
}

TEST(LinuxHostNames, ReverseAndForwardThroughAPrivateHostsFile)
{
  SKW_LAB_OR_SKIP(lab);
  TLab::THost mon = lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02");
  TProcOptions opt;
  opt.Binds = {
      {lab->WriteFile("hosts",
                      "127.0.0.1 localhost\n"
                      "10.200.0.10 peer.lab.test peer\n"
                      "10.200.0.11 far.other.test\n"
                      "fd00:200::10 peer6.lab.test\n"
                      "10.200.0.12 bad\xff\xfename.lab.test\n"),
       "/etc/hosts"},
      // the resolver asks only the namespace's own loopback, where nothing listens
      {lab->WriteFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"), "/etc/resolv.conf"}};
  opt.Hostname = "mon.lab.test";
  lab->RunIn(
      mon.Ns,
      [] {
        std::unique_ptr<THostInfo> info = NewHostInfo();
        std::string name = "stale";
        EXPECT_TRUE(info->GetHostName(A("10.200.0.10"), name, false));
        EXPECT_EQ(name, "peer.lab.test");
        EXPECT_TRUE(info->GetHostName(A("10.200.0.10"), name, true));
        EXPECT_EQ(name, "peer");  // own domain dropped
        EXPECT_TRUE(info->GetHostName(A("10.200.0.11"), name, true));
        EXPECT_EQ(name, "far.other.test");  // another domain stays
        EXPECT_TRUE(info->GetHostName(A("fd00:200::10"), name, false));
        EXPECT_EQ(name, "peer6.lab.test");
        EXPECT_TRUE(info->GetHostName(A("10.200.0.12"), name, false));
        EXPECT_EQ(name, "bad\xEF\xBF\xBD\xEF\xBF\xBDname.lab.test");  // shown as text, so always valid UTF-8
        EXPECT_FALSE(info->GetHostName(A("10.200.0.77"), name, true));
        EXPECT_EQ(name, "");  // not the address text

        TIPAddrList list;
        list.Add(A("1.1.1.1"));
        EXPECT_TRUE(info->Resolve("peer.lab.test", atIPv4, list));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(IPAddrToStr(list[0]), "10.200.0.10");
        EXPECT_FALSE(info->Resolve("nothing.lab.test", atIPv4, list));
        EXPECT_TRUE(list.empty());
      },
      opt);
}

}  // namespace
