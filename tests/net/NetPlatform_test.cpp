// Platform classes, factories and the Linux parsers, without touching the network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "net/NetUtil.h"
#include "net/linux/NetUtilLinux.h"

namespace {

// Shorthand for parsing the address literals in the tables below.
TIPAddr A(const char* text) { return StrToIPAddr(text); }
// Turns pairs of hex digits into bytes; a final odd digit is ignored, since the loop needs two
// characters left.
std::vector<uint8_t> Hex(const std::string& hex)
{
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

TEST(PlatformClasses, IfListFindOrAddIsCaseSensitive)
{
  TIfList list;
  TIfItem* upper = list.FindOrAdd("ETH0");
  TIfItem* eth0 = list.FindOrAdd("eth0");
  EXPECT_NE(upper, eth0);
  EXPECT_EQ(eth0->Name, "eth0");
  EXPECT_EQ(list.FindOrAdd("eth0"), eth0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Find("eth1"), nullptr);
  EXPECT_EQ(eth0->GetDisplayName(), "eth0");
  eth0->Description = "Ethernet (eth0)";
  EXPECT_EQ(eth0->GetDisplayName(), "Ethernet (eth0)");
  // On a plain TIfList, Refresh drops the entries added by hand and adds none.
  list.Refresh();
  EXPECT_EQ(list.Count(), 0);
}

TEST(PlatformClasses, PhysMapDropsEmptyEntries)
{
  struct TFixed : TPhysMap
  {
    // Feeds four pairs, but only the first survives: entries with an unspecified IPv4 or IPv6
    // address or an all-zero MAC are dropped.
    void Update() override
    {
      AddItem(A("10.0.0.1"), StrToHWAddr("00:00:0c:01:02:03"));
      AddItem(A("0.0.0.0"), StrToHWAddr("00:00:0c:01:02:04"));
      AddItem(A("::"), StrToHWAddr("00:00:0c:01:02:05"));
      AddItem(A("10.0.0.2"), ZeroHWAddr);
    }
  } map;
  map.Refresh();
  // Were the map not cleared, the second Refresh would hold the valid entry twice.
  map.Refresh();  // refresh empties before it refills
  ASSERT_EQ(map.Count(), 1);
  EXPECT_EQ(IPAddrToStr(map[0].IPAddr), "10.0.0.1");
}

TEST(PlatformClasses, SockInfoLayout)
{
  // sockaddr_in is 16 bytes: family 2 (AF_INET) in host byte order, low byte first here, then the
  // port in network order, then the four address bytes.
  TSockInfo v4(A("10.0.0.1"), 0);
  ASSERT_EQ(v4.SockAddrLen(), 16u);
  const auto* b = reinterpret_cast<const uint8_t*>(v4.SockAddr());
  EXPECT_EQ(std::vector<uint8_t>(b, b + 16), (std::vector<uint8_t>{2, 0, 0, 0, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // sockaddr_in6 is 28 bytes: family 10 (AF_INET6), then port 80 in network order as bytes 0 and
  // 80, then four bytes of flow info. The 16 address bytes follow at offsets 8 to 23, so fe80::1
  // begins with 0xFE at 8 and ends with 1 at 23.
  TSockInfo v6(A("fe80::1"), 80);
  ASSERT_EQ(v6.SockAddrLen(), 28u);
  b = reinterpret_cast<const uint8_t*>(v6.SockAddr());
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{10, 0, 0, 80, 0, 0, 0, 0}));
  EXPECT_EQ(b[8], 0xFE);
  EXPECT_EQ(b[23], 1);
  TIPAddr other = A("10.0.0.1");
  // An address type outside the known ones gives an empty sockaddr of length 0.
  other.AddrType = static_cast<TAddrType>(5);
  EXPECT_EQ(TSockInfo(other, 0).SockAddrLen(), 0u);
}

// A ping double that answers for one address and records what it was asked.
struct TFakePing : TPing
{
  // Counts constructions, to show how many objects the calls through the factory make.
  static inline int Created = 0;
  TFakePing() { Created++; }
  bool Ping(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl) override
  {
    if (addr != A("10.200.0.7") || timeoutMs < 5)
      return false;
    replyMs = 3;
    ttl = 64;
    return true;
  }
  bool GetHWAddr(const TIPAddr& addr, THWAddr& mac) override
  {
    if (addr != A("10.200.0.7"))
      return false;
    mac = StrToHWAddr("b8:27:eb:00:00:07");
    return true;
  }
};

TEST(Factories, DoublesReplaceAndScopeRestores)
{
  {
    // The scope puts the platform factories back when it ends, which the checks after the block
    // rely on.
    TNetFactoryScope scope;
    SetPingFactory([] { return std::make_unique<TFakePing>(); });
    SetIfListFactory([] {
      auto l = std::make_unique<TIfList>();
      l->FindOrAdd("lab0")->IPv4Addrs.push_back(A("10.200.0.1").V4);
      return l;
    });
    // These factories return null, and the New* calls below hand that null result to the caller.
    SetPhysMapFactory([]() -> std::unique_ptr<TPhysMap> { return nullptr; });
    SetHostInfoFactory([]() -> std::unique_ptr<THostInfo> { return nullptr; });

    uint32_t ms = 0;
    EXPECT_TRUE(PingAddr(A("10.200.0.7"), 1000, ms));
    EXPECT_EQ(ms, 3u);
    EXPECT_FALSE(PingAddr(A("10.200.0.8"), 1000, ms));
    THWAddr mac = StrToHWAddr("01:01:01:01:01:01");
    EXPECT_FALSE(LookupHWAddr(A("10.200.0.8"), mac));
    // A failed lookup leaves the MAC as it was.
    EXPECT_EQ(mac.ToString(), "010101010101");  // untouched on failure
    EXPECT_TRUE(LookupHWAddr(A("10.200.0.7"), mac));
    EXPECT_EQ(mac.ToString(), "B827EB000007");
    // Two PingAddr and two LookupHWAddr calls made four objects, so each call asks the factory for
    // a new one.
    EXPECT_EQ(TFakePing::Created, 4);  // one object per call
    auto list = NewIfList();
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ((*list)[0].Name, "lab0");
    EXPECT_FALSE(NewPhysMap());
    EXPECT_FALSE(NewHostInfo());
  }
  // the Linux forms are back
  EXPECT_NE(dynamic_cast<TPlatformPhysMap*>(NewPhysMap().get()), nullptr);
  EXPECT_NE(dynamic_cast<TPlatformHostInfo*>(NewHostInfo().get()), nullptr);
  EXPECT_NE(dynamic_cast<TPlatformIfList*>(NewIfList().get()), nullptr);
  // The platform neighbour map starts with IPv4 as its address type.
  EXPECT_EQ(NewPhysMap()->AddrType, atIPv4);
}

TEST(Ping, ZeroTimeoutReturnsAtOnceAndOtherFamiliesFail)
{
  TPlatformPing ping;
  uint32_t ms = 77;
  int32_t ttl = 5;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ping.Ping(A("127.0.0.1"), 0, ms, ttl));
  // Ends at once, a call of some us, and not after a wait that 0 might be taken for: no limit, or the ping
  // program's whole seconds; either is a second or more.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  TIPAddr other = A("127.0.0.1");
  other.AddrType = static_cast<TAddrType>(9);
  // An unknown address family fails without writing the reply time.
  EXPECT_FALSE(ping.Ping(other, 1000, ms, ttl));
  EXPECT_EQ(ms, 77u);
}

// ---------------------------------------------------------------------------------------------

TEST(Adapters, Descriptions)
{
  struct Case
  {
    const char *name, *want;
  } cases[] = {
      {"eth0", "Ethernet (eth0)"},
      {"enp3s0", "Ethernet (enp3s0)"},
      {"wlan0", "Wireless LAN (wlan0)"},
      {"wlp2s0", "Wireless LAN (wlp2s0)"},
      {"docker0", ""},
      {"Eth1", ""},
      {"e", ""},
      {"", ""},
  };
  // Names like eth0 and enp3s0 are Ethernet and wlan0 and wlp2s0 are Wireless LAN. Other names, a
  // different case, a single letter or an empty name give no description.
  for (const Case& c : cases)
    EXPECT_EQ(AdapterDescription(c.name), c.want) << c.name;
}

TEST(Adapters, DefaultGatewaysFromRouteText)
{
  // The header line of /proc/net/route; the parser skips the first line whatever it holds, as the
  // case without a header shows.
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  using G = std::vector<std::pair<std::string, uint32_t>>;
  const uint32_t gw = A("192.168.1.1").V4;
  struct Case
  {
    std::string text;
    G want;
  } cases[] = {
      {header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", G{{"eth0", gw}}},
      {header + "eth0\t00000000\t0101A8C0\t0001\t0\t0\t100\t00000000\t0\t0\t0\n", G{}},  // no gateway flag
      {header + "eth0\t0000A8C0\t0101A8C0\t0003\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", G{}},  // not a default route
      {header + "  eth1 00000000   0101A8C0 3\r\n", G{{"eth1", gw}}},                    // blanks and CR
      {header + "eth0\t00000000\t0101A8C0\n", G{}},                                      // too few parts
      {header + "eth0 00000000 0101A8C0 0003\neth0 00000000 0101A8C0 0003\n", G{{"eth0", gw}, {"eth0", gw}}},
      // a field that is not hexadecimal ends the reading; what came before stays
      {header + "eth0 00000000 0101A8C0 0003\neth1 0000000G 0101A8C0 0003\neth2 00000000 0101A8C0 0003\n",
       G{{"eth0", gw}}},
      {header + "eth0 00000000 10101A8C0 0003\n", G{}},  // above 32 bits
      {"eth0 00000000 0101A8C0 0003\n", G{}},            // the first line is always the header
      {"", G{}},
  };
  // Flags 0003 has the up and gateway bits, while 0001 lacks the gateway bit. A line counts only
  // with destination 00000000, at least four fields and a gateway that fits in 32 bits. Blanks or
  // tabs both separate the fields, and duplicate routes are all kept.
  for (const Case& c : cases)
    EXPECT_EQ(ParseDefaultGateways(c.text), c.want) << c.text;
}

// Files longer than one read and the cap; the cap is a limit, not the size of what comes back.
TEST(NetPlatform, ReadSmallFileReadsWholeFilesUpToItsCap)
{
  const std::string Dir = ::testing::TempDir();
  std::string Long;
  // Long grows to at least 10000 bytes, more than one 4096-byte read, so the caps of 5000 and 4096
  // cut it.
  for (int I = 0; Long.size() < 10000; ++I)
    Long += std::to_string(I) + "\n";
  const struct
  {
    std::string text;
    size_t cap;
    std::string want;
  } cases[] = {
      {"", 4096, ""},
      {"eth0 00000000\n", 4096, "eth0 00000000\n"},
      {Long, 1 << 20, Long},
      {Long, 5000, Long.substr(0, 5000)},
      {Long, 4096, Long.substr(0, 4096)},
  };
  for (const auto& c : cases) {
    const std::string File = Dir + "/small-file";
    std::ofstream(File, std::ios::binary) << c.text;
    const std::string Got = ReadSmallFile(File.c_str(), c.cap);
    EXPECT_EQ(Got, c.want) << c.text.size() << " bytes, cap " << c.cap;
    // Capacity must stay near what was read (at most twice it, or 64 bytes), so a 1 MB cap on a
    // 10000-byte file does not allocate 1 MB.
    EXPECT_LE(Got.capacity(), std::max<size_t>(2 * c.want.size(), 64)) << "a buffer the size of the cap";
  }
  // A file that cannot be opened reads as empty.
  EXPECT_EQ(ReadSmallFile((Dir + "/no-such-file").c_str(), 4096), "");
}

// ---------------------------------------------------------------------------------------------

// A dump captured from a namespace: 10.200.9.5 REACHABLE, 10.200.9.4 in no state (no MAC),
// 10.200.9.3 PERMANENT, 10.200.9.2 STALE, then the end-of-dump message.
const char* const CapturedDump =
    "4c0000001c0002000000000036510000020000000300000002000001080001000ac809050a000200000c29aabbcc0000"
    "0800040000000000140003009a0000009a0000009a00000001000000400000001c000200000000003651000002000000"
    "0300000000000001080001000ac809040800040000000000140003000d1800009d0000009d000000000000004c000000"
    "1c0002000000000036510000020000000300000080000001080001000ac809030a00020000155d0a0b0c000008000400"
    "0000000014000300a2000000a2000000a2000000000000004c0000001c00020000000000365100000200000003000000"
    "04000001080001000ac809020a000200b827eb010203000008000400000000001400030015180000a5000000a5000000"
    "000000001400000003000200000000003651000000000000";

// One RTM_NEWNEIGH message with the given state, type and attributes.
std::vector<uint8_t> NeighMsg(uint16_t state, uint8_t type,
                              const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& attrs,
                              uint16_t msgType = RTM_NEWNEIGH)
{
  // Builds the 16-byte netlink header plus the 12-byte ndmsg, then appends each attribute as a
  // 4-byte length/type header and its payload. Each attribute is padded to a multiple of 4, while
  // the length field keeps the unpadded size: a 6-byte MAC has length 10 and takes 12 bytes.
  std::vector<uint8_t> m(28, 0);
  for (const auto& [t, payload] : attrs) {
    uint16_t len = static_cast<uint16_t>(4 + payload.size());
    size_t at = m.size();
    m.resize(at + ((len + 3) & ~3u), 0);
    std::memcpy(&m[at], &len, 2);
    std::memcpy(&m[at + 2], &t, 2);
    std::memcpy(&m[at + 4], payload.data(), payload.size());
  }
  // The total length, message type, family (always AF_INET), state and type go at offsets 0, 4,
  // 16, 24 and 27 of the two headers, in host byte order as netlink uses.
  uint32_t total = static_cast<uint32_t>(m.size());
  std::memcpy(&m[0], &total, 4);
  std::memcpy(&m[4], &msgType, 2);
  m[16] = AF_INET;
  std::memcpy(&m[24], &state, 2);
  m[27] = type;
  return m;
}
std::vector<uint8_t> Bytes(const TIPAddr& a)
{
  // The raw address bytes as stored: 4 for IPv4, 16 otherwise.
  return a.AddrType == atIPv4 ? std::vector<uint8_t>((uint8_t*)&a.V4, (uint8_t*)&a.V4 + 4)
                              : std::vector<uint8_t>(a.V6.u6_addr8, a.V6.u6_addr8 + 16);
}
const std::vector<uint8_t> Mac1 = {0x00, 0x00, 0x0c, 0x01, 0x02, 0x03};

std::vector<std::string> Listed(const std::vector<TPhysMapItem>& items)
{
  std::vector<std::string> r;
  for (const auto& i : items)
    r.push_back(IPAddrToStr(i.IPAddr) + " " + HWAddrToStr(i.HWAddr, ':'));
  return r;
}

TEST(Neighbours, RequestBytes)
{
  // The IPv4 request is checked byte for byte; for IPv6 only the family byte at offset 16 is
  // checked, 10 being AF_INET6.
  EXPECT_EQ(BuildNeighbourRequest(AF_INET), Hex("1c0000001e0001010000000000000000020000000000000000000000"));
  EXPECT_EQ(BuildNeighbourRequest(AF_INET6)[16], 10);
}

TEST(Neighbours, CapturedDump)
{
  std::vector<uint8_t> dump = Hex(CapturedDump);
  std::vector<TPhysMapItem> items;
  // The dump ends with its end-of-dump message, so the walk reports Done. Only two of its four
  // entries are listed.
  EXPECT_EQ(ParseNeighbourMessages(dump.data(), dump.size(), items), TNeighbourWalk::Done);
  EXPECT_EQ(Listed(items), (std::vector<std::string>{"10.200.9.5 00:0C:29:AA:BB:CC", "10.200.9.2 B8:27:EB:01:02:03"}));
  // every cut of it stays inside the buffer and keeps only whole entries
  for (size_t cut = 0; cut < dump.size(); cut++) {
    std::vector<uint8_t> part(dump.begin(), dump.begin() + cut);
    std::vector<TPhysMapItem> got;
    ParseNeighbourMessages(part.data(), part.size(), got);
    EXPECT_LE(got.size(), 2u);
  }
}

TEST(Neighbours, StatesTypesAndAttributes)
{
  // NeighMsg always writes AF_INET as the family, so the IPv6 case is told apart only by its
  // 16-byte address.
  const auto dst4 = Bytes(A("10.200.0.9")), dst6 = Bytes(A("fe80::9"));
  struct Case
  {
    const char* what;
    std::vector<uint8_t> msg;
    std::vector<std::string> want;
  } cases[] = {
      {"reachable",
       NeighMsg(NUD_REACHABLE, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}),
       {"10.200.0.9 00:00:0C:01:02:03"}},
      {"stale",
       NeighMsg(NUD_STALE, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}),
       {"10.200.0.9 00:00:0C:01:02:03"}},
      {"delay",
       NeighMsg(NUD_DELAY, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}),
       {"10.200.0.9 00:00:0C:01:02:03"}},
      {"probe",
       NeighMsg(NUD_PROBE, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}),
       {"10.200.0.9 00:00:0C:01:02:03"}},
      {"ipv6 from the length",
       NeighMsg(NUD_STALE, RTN_UNICAST, {{NDA_DST, dst6}, {NDA_LLADDR, Mac1}}),
       {"fe80::9 00:00:0C:01:02:03"}},
      {"incomplete", NeighMsg(NUD_INCOMPLETE, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}), {}},
      {"failed", NeighMsg(NUD_FAILED, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}), {}},
      {"noarp", NeighMsg(NUD_NOARP, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}), {}},
      {"permanent", NeighMsg(NUD_PERMANENT, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}), {}},
      {"two states", NeighMsg(NUD_STALE | NUD_REACHABLE, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}), {}},
      {"not unicast", NeighMsg(NUD_STALE, RTN_MULTICAST, {{NDA_DST, dst4}, {NDA_LLADDR, Mac1}}), {}},
      {"no MAC", NeighMsg(NUD_STALE, RTN_UNICAST, {{NDA_DST, dst4}}), {}},
      {"zero MAC", NeighMsg(NUD_STALE, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, std::vector<uint8_t>(6, 0)}}), {}},
      {"short MAC",
       NeighMsg(NUD_STALE, RTN_UNICAST, {{NDA_DST, dst4}, {NDA_LLADDR, {0xb8, 0x27}}}),
       {"10.200.0.9 B8:27:00:00:00:00"}},
      {"odd address length", NeighMsg(NUD_STALE, RTN_UNICAST, {{NDA_DST, {10, 0, 0}}, {NDA_LLADDR, Mac1}}), {}},
      {"other attributes skipped",
       NeighMsg(NUD_STALE, RTN_UNICAST,
                {{NDA_CACHEINFO, std::vector<uint8_t>(16, 7)},
                 {NDA_LLADDR, Mac1},
                 {NDA_PROBES, {1, 2, 3}},
                 {NDA_DST, dst4}}),
       {"10.200.0.9 00:00:0C:01:02:03"}},
  };
  // Only one state out of REACHABLE, STALE, DELAY and PROBE, on a unicast entry with a non-zero
  // MAC, is listed. A short MAC is padded with zeros, a 3-byte address drops the entry, and other
  // attributes are skipped in any order. No message carries an end-of-dump, so each walk reports
  // More.
  for (const Case& c : cases) {
    std::vector<TPhysMapItem> items;
    EXPECT_EQ(ParseNeighbourMessages(c.msg.data(), c.msg.size(), items), TNeighbourWalk::More) << c.what;
    EXPECT_EQ(Listed(items), c.want) << c.what;
  }
}

TEST(Neighbours, DamagedLengthsEndTheWalkInsideTheBuffer)
{
  const auto good = NeighMsg(NUD_STALE, RTN_UNICAST, {{NDA_DST, Bytes(A("10.200.0.9"))}, {NDA_LLADDR, Mac1}});
  // Overwrites a 16-bit length at a byte offset; offset 28 is the first attribute's length, just
  // after the two headers.
  auto withLen = [&](size_t at, uint16_t len) {
    auto m = good;
    std::memcpy(&m[at], &len, 2);
    return m;
  };
  // Overwrites nlmsg_len, the message's first four bytes.
  auto setMsgLen = [&](std::vector<uint8_t> m, uint32_t len) {
    std::memcpy(&m[0], &len, 4);
    return m;
  };
  std::vector<uint8_t> two = good;
  two.insert(two.end(), good.begin(), good.end());
  struct Case
  {
    const char* what;
    std::vector<uint8_t> data;
    TNeighbourWalk walk;
    size_t listed;
  } cases[] = {
      {"two messages", two, TNeighbourWalk::More, 2},
      {"message longer than the buffer", setMsgLen(good, 4096), TNeighbourWalk::Bad, 0},
      {"message shorter than its header", setMsgLen(good, 8), TNeighbourWalk::Bad, 0},
      {"message without neighbour part", setMsgLen(good, 20), TNeighbourWalk::Bad, 0},
      {"attribute length 0", withLen(28, 0), TNeighbourWalk::More, 0},
      {"attribute length 3", withLen(28, 3), TNeighbourWalk::More, 0},
      {"attribute past the message", withLen(28, 200), TNeighbourWalk::More, 0},
      {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 10), TNeighbourWalk::Bad, 0},
      {"end of dump", NeighMsg(0, 0, {}, NLMSG_DONE), TNeighbourWalk::Done, 0},
      {"error", NeighMsg(0, 0, {}, NLMSG_ERROR), TNeighbourWalk::Done, 0},
      {"empty", {}, TNeighbourWalk::More, 0},
  };
  // A message length past the buffer, under the 16-byte header or under the 28 bytes with the
  // ndmsg makes the walk Bad with nothing listed, and so does a header cut short. An attribute
  // length under 4 or past the message drops only that entry. NLMSG_DONE and NLMSG_ERROR end the
  // walk as Done, and an empty buffer asks for More.
  for (const Case& c : cases) {
    std::vector<TPhysMapItem> items;
    EXPECT_EQ(ParseNeighbourMessages(c.data.data(), c.data.size(), items), c.walk) << c.what;
    EXPECT_EQ(items.size(), c.listed) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(Ping, EchoRequestAndReplyMatching)
{
  // The request is an 8-byte ICMP header plus 64 payload bytes of the alphabet repeated, 72 in
  // all. Only the low 16 bits of the sequence 0x10001 are sent, as bytes 0 and 1 at offsets 6 and
  // 7.
  auto req = BuildEchoRequest(false, 0x10001);
  ASSERT_EQ(req.size(), 72u);
  EXPECT_EQ(std::vector<uint8_t>(req.begin(), req.begin() + 8), (std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(std::string(req.begin() + 8, req.end()),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL");
  // For IPv6 the type is 128 and the sequence 0x1234 is written high byte first.
  auto req6 = BuildEchoRequest(true, 0x1234);
  EXPECT_EQ(req6[0], 128);
  EXPECT_EQ(req6[6], 0x12);
  EXPECT_EQ(req6[7], 0x34);

  struct Case
  {
    std::vector<uint8_t> reply;
    bool v6, match;
  } cases[] = {
      {{0, 0, 0xAB, 0xCD, 0x55, 0x66, 0, 1}, false, true},  // checksum and identifier are not looked at
      {{0, 0, 0, 0, 0, 0, 0, 2}, false, false},             // another sequence number
      {{8, 0, 0, 0, 0, 0, 0, 1}, false, false},             // a request, not a reply
      {{0, 1, 0, 0, 0, 0, 0, 1}, false, false},             // code not 0
      {{129, 0, 0, 0, 0, 0, 0, 1}, false, false},
      {{129, 0, 0, 0, 0, 0, 0, 1}, true, true},
      {{0, 0, 0, 0, 0, 0, 0}, false, false},  // too short
  };
  // A reply matches when it is at least 8 bytes long, with type 0 (129 for IPv6), code 0 and the
  // request's sequence number.
  for (const Case& c : cases)
    EXPECT_EQ(IsEchoReply(c.reply.data(), c.reply.size(), req, c.v6), c.match)
        << int(c.reply[0]) << "/" << c.reply.size();
}

TEST(Ping, ExternalArguments)
{
  using V = std::vector<std::string>;
  // -W is in whole seconds rounded up: 1500 ms gives 2, and 1 ms gives 1. Each option and its
  // value form one argument.
  EXPECT_EQ(ExternalPingArgs(A("10.0.0.1"), 1000), (V{"-4", "-c 1", "-W 1", "10.0.0.1"}));
  EXPECT_EQ(ExternalPingArgs(A("10.0.0.1"), 1500), (V{"-4", "-c 1", "-W 2", "10.0.0.1"}));
  EXPECT_EQ(ExternalPingArgs(A("10.0.0.1"), 2000), (V{"-4", "-c 1", "-W 2", "10.0.0.1"}));
  EXPECT_EQ(ExternalPingArgs(A("fe80::1"), 1), (V{"-6", "-c 1", "-W 1", "fe80::1"}));
}

TEST(Ping, ExternalOutput)
{
  struct Case
  {
    const char* out;
    bool ok;
    int32_t ttl;
    uint32_t ms;
  } cases[] = {
      {"PING 10.0.0.1 (10.0.0.1) 56(84) bytes of data.\n64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n",
       true, 64, 0},
      {"64 bytes from 10.0.0.1: icmp_seq=1 ttl=128 time=12.7 ms", true, 128, 12},
      {"64 bytes from 10.0.0.1: icmp_seq=1\tttl=5  time=1000 ms\r\n", true, 5, 1000},
      {"icmp_seq=x icmp_seq=2 ttl=9 time=3", true, 9, 3},  // matches anywhere in the line
      {"a\nicmp_seq=1 ttl=1 time=1\nicmp_seq=2 ttl=2 time=2\n", true, 1, 1},
      {"PING 10.0.0.1 (10.0.0.1) 56(84) bytes of data.\n\n--- 10.0.0.1 ping statistics ---\n1 packets transmitted, 0 "
       "received",
       false, 0, 0},
      {"icmp_seq=1 ttl=64\ntime=1", false, 0, 0},  // split over lines
      {"icmp_seq=1ttl=64 time=1", false, 0, 0},
      {"icmp_seq=1 ttl=99999999999 time=1", false, 0, 0},
      {"", false, 0, 0},
  };
  // ttl and time come from the first line that holds icmp_seq=, ttl= and time= separated by
  // blanks, and the time keeps only its whole ms, so 12.7 gives 12. Fields run together, fields
  // split over lines or a ttl too large for int32 give no match.
  for (const Case& c : cases) {
    int32_t ttl = -1;
    uint32_t ms = 999;
    EXPECT_EQ(ParsePingOutput(c.out, ttl, ms), c.ok) << c.out;
    if (c.ok) {
      EXPECT_EQ(ttl, c.ttl) << c.out;
      EXPECT_EQ(ms, c.ms) << c.out;
    }
  }
}

TEST(Ping, MsToTimeval)
{
  // 2500 ms splits into 2 s and 500000 µs; a value under a second stays wholly in tv_usec.
  timeval tv = TPlatformPing::TICMPSender::MsToTimeval(2500);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
  tv = TPlatformPing::TICMPSender::MsToTimeval(999);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 999000);
}

TEST(StartUp, OpenFilesLimit)
{
  // A hard limit of 4096 is kept as it is; 1048576 and no limit are both brought down to 10240.
  EXPECT_EQ(OpenFilesSoftLimit(4096), 4096u);
  EXPECT_EQ(OpenFilesSoftLimit(1048576), 10240u);
  EXPECT_EQ(OpenFilesSoftLimit(RLIM_INFINITY), 10240u);
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(lim.rlim_cur, OpenFilesSoftLimit(lim.rlim_max));  // applied before main
}

TEST(StartUp, FindInPath)
{
  // A fresh mkdtemp directory keeps the cases apart from the programs installed on the machine.
  char tmpl[] = "/tmp/skwpathXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/a/tool").c_str(), 0755), 0);  // a folder of that name does not count
  ASSERT_EQ(mkdir((dir + "/b").c_str(), 0755), 0);
  // The file gets no execute bit, yet the cases below expect it to be found, and the symlink to it
  // too.
  std::ofstream(dir + "/b/tool") << "not executable";
  ASSERT_EQ(symlink((dir + "/b/tool").c_str(), (dir + "/b/link").c_str()), 0);
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  struct Case
  {
    std::string path, name, want;
  } cases[] = {
      {dir + "/a:" + dir + "/b", "tool", dir + "/b/tool"},
      {dir + "/a/::" + dir + "/b//", "tool", dir + "/b/tool"},
      {dir + "/b", "link", dir + "/b/link"},
      {dir + "/a", "tool", ""},
      {"", "tool", ""},
  };
  // Empty PATH entries and doubled or trailing slashes still give the clean path. A directory
  // named tool is passed over, and an empty PATH finds nothing.
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(FindInPath(c.name), c.want) << c.path;
  }
  // PATH is put back and the temporary tree removed, so later tests see the old search path.
  setenv("PATH", saved.c_str(), 1);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
