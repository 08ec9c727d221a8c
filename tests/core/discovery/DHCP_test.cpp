// The DHCP watcher with doubles for ping, neighbour lookup and neighbour table, inside a network
// namespace of the test's own; requests are sent to its port 67 over that namespace's loopback. And the
// set of requests that wait for their confirmation, on its own.
#include "core/discovery/DHCP.h"
#include "tests/lab/MainContext.h"
#include "tests/lab/Peers.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

using namespace std::chrono;

namespace {

struct TWorld
{
  std::mutex Lock;
  std::vector<TPhysMapItem> Table;
  std::vector<std::string> Pinged;
  bool PingAnswers = true;
  std::string SilentPrefix;  // addresses that never answer, whatever PingAnswers says
  std::atomic<int> Refreshes{0};
};
TWorld* World = nullptr;

class TFakePing : public TPing
{
public:
  bool Ping(const TIPAddr& a, uint32_t, uint32_t& ms, int32_t&) override
  {
    std::lock_guard<std::mutex> g(World->Lock);
    World->Pinged.push_back(IPAddrToStr(a));
    ms = 1;
    return World->PingAnswers && (World->SilentPrefix.empty() || IPAddrToStr(a).rfind(World->SilentPrefix, 0) != 0);
  }
  bool GetHWAddr(const TIPAddr& a, THWAddr& mac) override
  {
    std::lock_guard<std::mutex> g(World->Lock);
    for (auto& e : World->Table)
      if (e.IPAddr == a) {
        mac = e.HWAddr;
        return true;
      }
    return false;
  }
};

class TFakeMap : public TPhysMap
{
public:
  void Update() override
  {
    std::lock_guard<std::mutex> g(World->Lock);
    World->Refreshes++;
    for (auto& e : World->Table)
      AddItem(e.IPAddr, e.HWAddr);
  }
};

std::vector<uint8_t> Request(uint8_t type, std::array<uint8_t, 4> requested, std::array<uint8_t, 6> mac)
{
  std::vector<uint8_t> p(236 + 14, 0);
  p[0] = 1;
  p[1] = 1;
  p[2] = 6;
  std::copy(mac.begin(), mac.end(), p.begin() + 28);
  const uint8_t options[] = {0x63, 0x82, 0x53, 0x63, 53, 1, type, 50, 4};
  std::copy(std::begin(options), std::end(options), p.begin() + 236);
  std::copy(requested.begin(), requested.end(), p.begin() + 245);
  p[249] = 255;
  return p;
}

void SendTo67(const std::vector<uint8_t>& p)
{
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(67);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

struct TSeen
{
  std::string Address;
  std::string MAC;
  milliseconds At;
  bool OnGuiThread;
};

class DhcpWatcher : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { InNs = EnterPrivateNetns(); }
  void SetUp() override
  {
    if (!InNs)
      GTEST_SKIP() << "needs root for a network namespace";
    World = &W;
    SetPingFactory([] { return std::make_unique<TFakePing>(); });
    SetPhysMapFactory([] { return std::make_unique<TFakeMap>(); });
    Start = steady_clock::now();
  }
  void TearDown() override { World = nullptr; }
  std::unique_ptr<TDhcpThread> Watch()
  {
    pthread_t gui = pthread_self();
    return std::make_unique<TDhcpThread>([this, gui](const TIPAddr& a, const THWAddr& m) {
      Seen.push_back({IPAddrToStr(a), HWAddrToStr(m, ':'), duration_cast<milliseconds>(steady_clock::now() - Start),
                      bool(pthread_equal(pthread_self(), gui))});
    });
  }
  void AddNeighbour(const char* ip, const char* mac)
  {
    std::lock_guard<std::mutex> g(W.Lock);
    W.Table.push_back({TIPAddr::FromString(ip), StrToHWAddr(mac)});
  }

  static inline bool InNs = false;
  TNetFactoryScope Factories;
  TWorld W;
  std::vector<TSeen> Seen;
  steady_clock::time_point Start;
};

// Requests as (MAC number, last octet of the address).
using TRequests = std::vector<std::pair<int, int>>;

TRequests Distinct(int First, int Count)
{
  TRequests R;
  for (int I = First; I < First + Count; ++I)
    R.emplace_back(I, I % 250 + 1);
  return R;
}

TRequests operator+(TRequests A, const TRequests& B)
{
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TRequests Reversed(TRequests R)
{
  std::reverse(R.begin(), R.end());
  return R;
}

THWAddr NumberedMAC(int N)
{
  THWAddr M;
  M.Octets = {0x00, 0x15, 0x5d, 0x00, uint8_t(N >> 8), uint8_t(N)};
  return M;
}

}  // namespace

TEST(DhcpPending, KeepsTheLatestRequestOfEachMacAndTheNewestFirst)
{
  struct TCase
  {
    const char* Name;
    TRequests Added;
    int PutBackAfter;  // with this many added, the newest is taken out and put back after the rest
    TRequests Taken;
  };
  const TCase Cases[] = {
      {"newest first", {{1, 1}, {2, 2}, {3, 3}}, -1, {{3, 3}, {2, 2}, {1, 1}}},
      {"a MAC's latest request replaces its earlier one", {{1, 1}, {2, 2}, {1, 9}}, -1, {{1, 9}, {2, 2}}},
      {"beyond 256 the oldest is dropped", Distinct(0, 257), -1, Reversed(Distinct(1, 256))},
      {"a MAC that asks again is young again", Distinct(0, 256) + TRequests{{0, 77}, {500, 1}}, -1,
       TRequests{{500, 1}, {0, 77}} + Reversed(Distinct(2, 254))},
      {"put back behind the newer ones", Distinct(0, 5), 3, Reversed(Distinct(3, 2)) + Reversed(Distinct(0, 3))},
      {"not put back when its MAC asked again", Distinct(0, 3) + TRequests{{2, 99}}, 3, {{2, 99}, {1, 2}, {0, 1}}},
      {"not put back as the oldest of a full set", Distinct(0, 257), 1, Reversed(Distinct(1, 256))},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDhcpPending Pending;
    TDhcpPending::TRequest Out;
    for (std::size_t I = 0; I < C.Added.size(); ++I) {
      if (int(I) == C.PutBackAfter) {
        ASSERT_TRUE(Pending.TakeNewest(Out));
      }
      Pending.Add(TIPAddr::FromIPv4(htonl(0x0ac80000u | uint32_t(C.Added[I].second))), NumberedMAC(C.Added[I].first));
    }
    if (C.PutBackAfter >= 0) {
      EXPECT_TRUE(Pending.HasNewerThan(Out));
      Pending.PutBack(Out);
    }
    TRequests Taken;
    while (Pending.TakeNewest(Out))
      Taken.emplace_back(Out.MAC.Octets[4] << 8 | Out.MAC.Octets[5], int(ntohl(Out.Address.V4) & 0xff));
    EXPECT_EQ(Taken, C.Taken);
  }
}

TEST_F(DhcpWatcher, RequestIsConfirmedAndHandedOverDiscoverIsNot)
{
  auto w = Watch();
  PumpMainContext(milliseconds(100));
  SendTo67(Request(1, {10, 200, 0, 50}, {0, 0x15, 0x5d, 9, 9, 9}));  // DHCPDISCOVER
  SendTo67(Request(3, {0, 0, 0, 0}, {0, 0x15, 0x5d, 8, 8, 8}));      // no address at all
  SendTo67(Request(3, {10, 200, 0, 77}, {0, 0x15, 0x5d, 1, 2, 3}));
  PumpMainContext(milliseconds(1600));
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Address, "10.200.0.77");
  EXPECT_EQ(Seen[0].MAC, "00:15:5D:01:02:03");
  EXPECT_TRUE(Seen[0].OnGuiThread);
  EXPECT_GE(Seen[0].At.count(), 1000);  // the confirmation waits a second before its ping
  {
    std::lock_guard<std::mutex> g(W.Lock);
    EXPECT_EQ(W.Pinged, std::vector<std::string>{"10.200.0.77"});
  }
  // A renewal is reported again: the request path does not consult the seen MACs.
  SendTo67(Request(3, {10, 200, 0, 77}, {0, 0x15, 0x5d, 1, 2, 3}));
  PumpMainContext(milliseconds(1500));
  EXPECT_EQ(Seen.size(), 2u);
}

TEST_F(DhcpWatcher, DeviceAskingAfterAFloodIsConfirmedNext)
{
  // A thousand requests from as many MACs that nobody answers: more than the socket's queue and the
  // pending set hold, and four seconds of attempts each. Then a device that answers asks.
  W.SilentPrefix = "10.200.1.";
  auto w = Watch();
  PumpMainContext(milliseconds(100));
  for (int i = 0; i < 1000; ++i)
    SendTo67(Request(3, {10, 200, 1, uint8_t(i % 250 + 1)}, {0x02, 0, 0, 1, uint8_t(i >> 8), uint8_t(i)}));
  // The flood's newest request is under its first attempt now.
  PumpMainContext(milliseconds(1300));
  const auto asked = duration_cast<milliseconds>(steady_clock::now() - Start);
  SendTo67(Request(3, {10, 200, 0, 60}, {0, 0x15, 0x5d, 0, 0, 60}));
  auto end = steady_clock::now() + seconds(6);
  while (Seen.empty() && steady_clock::now() < end)
    PumpMainContext(milliseconds(20));
  ASSERT_EQ(Seen.size(), 1u) << "the device's request waits behind the flood, or was dropped with the full queue";
  EXPECT_EQ(Seen[0].Address, "10.200.0.60");
  EXPECT_EQ(Seen[0].MAC, "00:15:5D:00:00:3C");
  // The attempt under way ends within a second, then the device's own second of waiting: the flood's
  // remaining attempts come after it.
  EXPECT_LT((Seen[0].At - asked).count(), 2500);
}

TEST_F(DhcpWatcher, PublicAddressIsNotPingedButTheTableMayConfirmIt)
{
  W.PingAnswers = false;
  auto w = Watch();
  PumpMainContext(milliseconds(100));
  SendTo67(Request(3, {8, 8, 4, 4}, {0, 0x15, 0x5d, 4, 4, 4}));
  PumpMainContext(milliseconds(1300));
  AddNeighbour("8.8.4.4", "00:15:5d:04:04:05");  // the table's MAC replaces the request's
  PumpMainContext(milliseconds(1500));
  {
    std::lock_guard<std::mutex> g(W.Lock);
    EXPECT_TRUE(W.Pinged.empty());
  }
  ASSERT_GE(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Address, "8.8.4.4");
  EXPECT_EQ(Seen[0].MAC, "00:15:5D:04:04:05");
  // The neighbour path does not report it again: the MAC is seen.
  PumpMainContext(milliseconds(1200));
  EXPECT_EQ(Seen.size(), 1u);
}

TEST_F(DhcpWatcher, NeighbourTableBaselineIsSilentNewEntryReportedOnce)
{
  AddNeighbour("10.200.0.1", "00:00:0c:00:00:01");
  auto w = Watch();
  PumpMainContext(milliseconds(300));
  AddNeighbour("10.200.0.20", "b8:27:eb:00:00:20");
  PumpMainContext(milliseconds(2500));
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Address, "10.200.0.20");
  EXPECT_EQ(Seen[0].MAC, "B8:27:EB:00:00:20");
  EXPECT_GE(W.Refreshes.load(), 3);  // one pass per second at least
}

TEST_F(DhcpWatcher, TerminationDuringConfirmationReturnsAtOnce)
{
  W.PingAnswers = false;
  auto w = Watch();
  PumpMainContext(milliseconds(100));
  SendTo67(Request(3, {10, 200, 0, 99}, {0, 0x15, 0x5d, 9, 9, 9}));
  PumpMainContext(milliseconds(1500));  // inside the second of four confirmation waits
  auto t0 = steady_clock::now();
  w.reset();
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 200);
  EXPECT_TRUE(Seen.empty());
}

TEST_F(DhcpWatcher, DestroyingWhileAHandOffWaitsDoesNotDeadlock)
{
  auto w = Watch();
  PumpMainContext(milliseconds(200));
  AddNeighbour("10.200.0.30", "b8:27:eb:00:00:30");
  // The GUI thread does not run its loop: the hand-off waits, and destruction must still end it.
  std::this_thread::sleep_for(milliseconds(1500));
  auto t0 = steady_clock::now();
  w.reset();
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 200);
  PumpMainContext(milliseconds(50));
  EXPECT_TRUE(Seen.empty());
}
