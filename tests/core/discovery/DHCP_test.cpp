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
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono;

namespace {

struct TWorld
{
  std::mutex Lock;
  std::vector<TPhysMapItem> Table;
  std::vector<std::string> Pinged;
  std::vector<steady_clock::time_point> PingedAt;     // parallel to Pinged
  std::vector<steady_clock::time_point> RefreshedAt;  // each read of the neighbour table
  bool PingAnswers = true;
  std::string SilentPrefix;  // addresses that never answer, whatever PingAnswers says
  std::atomic<int> Refreshes{0};
  // Runs on the watcher's thread with Lock held, after each ping ("ping") and MAC lookup ("lookup"): a test
  // acts at that step of the program, not at a moment it guesses.
  std::function<void(const std::string& Step, const std::string& Address)> OnStep;
};
TWorld* World = nullptr;

class TFakePing : public TPing
{
public:
  bool Ping(const TIPAddr& a, uint32_t, uint32_t& ms, int32_t&) override
  {
    std::lock_guard<std::mutex> g(World->Lock);
    const std::string address = IPAddrToStr(a);
    World->Pinged.push_back(address);
    World->PingedAt.push_back(steady_clock::now());
    ms = 1;
    if (World->OnStep)
      World->OnStep("ping", address);
    return World->PingAnswers && (World->SilentPrefix.empty() || address.rfind(World->SilentPrefix, 0) != 0);
  }
  bool GetHWAddr(const TIPAddr& a, THWAddr& mac) override
  {
    std::lock_guard<std::mutex> g(World->Lock);
    for (auto& e : World->Table)
      if (e.IPAddr == a) {
        mac = e.HWAddr;
        return true;
      }
    if (World->OnStep)
      World->OnStep("lookup", IPAddrToStr(a));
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
    World->RefreshedAt.push_back(steady_clock::now());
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
  steady_clock::duration At;  // from Start, unrounded: a lower bound compares durations
  bool OnGuiThread;
  // The watcher waits for the hand-off, so these are where it stood: the table reads and pings made so far.
  int Refreshes;
  std::size_t Pings;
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
      std::lock_guard<std::mutex> g(W.Lock);
      Seen.push_back({IPAddrToStr(a), HWAddrToStr(m, ':'), steady_clock::now() - Start,
                      bool(pthread_equal(pthread_self(), gui)), W.Refreshes.load(), W.Pinged.size()});
    });
  }
  void AddNeighbour(const char* ip, const char* mac)
  {
    std::lock_guard<std::mutex> g(W.Lock);
    W.Table.push_back({TIPAddr::FromString(ip), StrToHWAddr(mac)});
  }
  std::size_t PingCount()
  {
    std::lock_guard<std::mutex> g(W.Lock);
    return W.Pinged.size();
  }
  // Runs the main context (so hand-offs go through) until the watcher has read the neighbour table N times.
  ::testing::AssertionResult WaitForRefreshes(int N)
  {
    if (LoopUntil([&] { return W.Refreshes >= N; }, LoopBound))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited for read " << N << " of the neighbour table; " << W.Refreshes
                                         << " came";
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
  auto w = Watch();  // its socket is bound once it is made: what is sent now waits there
  Start = steady_clock::now();
  SendTo67(Request(1, {10, 200, 0, 50}, {0, 0x15, 0x5d, 9, 9, 9}));  // DHCPDISCOVER
  SendTo67(Request(3, {0, 0, 0, 0}, {0, 0x15, 0x5d, 8, 8, 8}));      // no address at all
  SendTo67(Request(3, {10, 200, 0, 77}, {0, 0x15, 0x5d, 1, 2, 3}));
  ASSERT_TRUE(LoopUntil([&] { return !Seen.empty(); }, LoopBound)) << "the request's hand-off";
  EXPECT_EQ(Seen[0].Address, "10.200.0.77");
  EXPECT_EQ(Seen[0].MAC, "00:15:5D:01:02:03");
  EXPECT_TRUE(Seen[0].OnGuiThread);
  // The confirmation waits a second before its ping; Start was taken before the requests were sent.
  EXPECT_GE(Seen[0].At, milliseconds(TDhcpThread::ConfirmWaitMs));
  // The three came together and were read together; one taken as a request would be confirmed before the
  // second neighbour pass after the hand-off, and so pinged by then.
  ASSERT_TRUE(WaitForRefreshes(Seen[0].Refreshes + 2));
  {
    std::lock_guard<std::mutex> g(W.Lock);
    EXPECT_EQ(W.Pinged, std::vector<std::string>{"10.200.0.77"});
  }
  EXPECT_EQ(Seen.size(), 1u);
  // A renewal is reported again: the request path does not consult the seen MACs.
  SendTo67(Request(3, {10, 200, 0, 77}, {0, 0x15, 0x5d, 1, 2, 3}));
  ASSERT_TRUE(LoopUntil([&] { return Seen.size() >= 2; }, LoopBound)) << "the renewal's hand-off";
  EXPECT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[1].Address, "10.200.0.77");
}

TEST_F(DhcpWatcher, DeviceAskingAfterAFloodIsConfirmedNext)
{
  // A thousand requests from as many MACs that nobody answers: more than the socket's queue and the
  // pending set hold, and four seconds of attempts each. Then a device that answers asks.
  W.SilentPrefix = "10.201.";
  std::atomic<bool> FloodSent{false};
  bool Asked = false;
  std::size_t PingsWhenAsked = 0;
  std::map<std::string, int> Attempts;
  // The device asks in the first attempt of a flood request that starts once the whole flood is in: a
  // watcher that let that request run its course would ping it three more times before the device.
  W.OnStep = [&](const std::string& Step, const std::string& Address) {
    if (Step != "ping" || Address.rfind("10.201.", 0) != 0 || ++Attempts[Address] != 1 || !FloodSent || Asked)
      return;
    SendTo67(Request(3, {10, 200, 0, 60}, {0, 0x15, 0x5d, 0, 0, 60}));
    Asked = true;
    PingsWhenAsked = W.Pinged.size();
  };
  auto w = Watch();
  for (int i = 0; i < 1000; ++i)
    SendTo67(Request(3, {10, 201, uint8_t(i >> 8), uint8_t(i)}, {0x02, 0, 0, 1, uint8_t(i >> 8), uint8_t(i)}));
  FloodSent = true;
  ASSERT_TRUE(LoopUntil(
      [&] {
        std::lock_guard<std::mutex> g(W.Lock);
        return Asked;
      },
      LoopBound))
      << "a first confirmation attempt of a flood request after the whole flood was sent";
  ASSERT_TRUE(LoopUntil([&] { return !Seen.empty(); }, LoopBound))
      << "the device's hand-off: its request waits behind the flood, or was dropped with the full queue";
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Address, "10.200.0.60");
  EXPECT_EQ(Seen[0].MAC, "00:15:5D:00:00:3C");
  // The attempt under way ends (its next ping, when the request came after its ping), then the device's own
  // second of waiting and its ping: the flood's remaining attempts come after it.
  std::lock_guard<std::mutex> g(W.Lock);
  ASSERT_GE(Seen[0].Pings, PingsWhenAsked + 1);
  EXPECT_EQ(W.Pinged[Seen[0].Pings - 1], "10.200.0.60");
  EXPECT_LE(Seen[0].Pings - 1 - PingsWhenAsked, 1u) << "flood pings between the device's request and its hand-off";
}

TEST_F(DhcpWatcher, PublicAddressIsNotPingedButTheTableMayConfirmIt)
{
  W.PingAnswers = false;
  // The neighbour turns up in the table after the first attempt found nothing there.
  W.OnStep = [&](const std::string& Step, const std::string& Address) {
    if (Step == "lookup" && Address == "8.8.4.4" && W.Table.empty())
      W.Table.push_back(
          {TIPAddr::FromString("8.8.4.4"), StrToHWAddr("00:15:5d:04:04:05")});  // replaces the request's MAC
  };
  auto w = Watch();
  SendTo67(Request(3, {8, 8, 4, 4}, {0, 0x15, 0x5d, 4, 4, 4}));
  ASSERT_TRUE(LoopUntil([&] { return !Seen.empty(); }, LoopBound)) << "the hand-off of 8.8.4.4";
  {
    std::lock_guard<std::mutex> g(W.Lock);
    EXPECT_TRUE(W.Pinged.empty());
  }
  EXPECT_EQ(Seen[0].Address, "8.8.4.4");
  EXPECT_EQ(Seen[0].MAC, "00:15:5D:04:04:05");
  // The neighbour path does not report it again: the MAC is seen. The pass after the confirmation would; the
  // watcher reads the table a second time only once that pass's hand-offs have run.
  ASSERT_TRUE(WaitForRefreshes(Seen[0].Refreshes + 2));
  EXPECT_EQ(Seen.size(), 1u);
}

TEST_F(DhcpWatcher, NeighbourTableBaselineIsSilentNewEntryReportedOnce)
{
  AddNeighbour("10.200.0.1", "00:00:0c:00:00:01");
  auto w = Watch();
  ASSERT_TRUE(WaitForRefreshes(1));  // the baseline
  AddNeighbour("10.200.0.20", "b8:27:eb:00:00:20");
  ASSERT_TRUE(LoopUntil([&] { return !Seen.empty(); }, LoopBound)) << "the new neighbour's hand-off";
  EXPECT_EQ(Seen[0].Address, "10.200.0.20");
  EXPECT_EQ(Seen[0].MAC, "B8:27:EB:00:00:20");
  // Reported once: the next pass would report it again, and its hand-offs run before the pass after it.
  ASSERT_TRUE(WaitForRefreshes(Seen[0].Refreshes + 2));
  EXPECT_EQ(Seen.size(), 1u);
  // One pass per second on a quiet network: the receive wait of a second, then the pass. A watcher that
  // passed every other second would leave two seconds between reads; half a second past the wait lies well
  // between that and the ms a pass takes. A single pass may start late under load; the quickest of those
  // since the baseline does not.
  std::lock_guard<std::mutex> g(W.Lock);
  steady_clock::duration quickest = hours(1);
  for (std::size_t i = 1; i < W.RefreshedAt.size(); ++i)
    quickest = std::min(quickest, W.RefreshedAt[i] - W.RefreshedAt[i - 1]);
  EXPECT_LT(quickest, milliseconds(TDhcpThread::ReceiveWaitMs + TDhcpThread::ReceiveWaitMs / 2))
      << "the quickest of " << W.RefreshedAt.size() - 1
      << " gaps between reads of the neighbour table: " << Ms(quickest) << " ms";
}

TEST_F(DhcpWatcher, TerminationDuringConfirmationReturnsAtOnce)
{
  W.PingAnswers = false;
  auto w = Watch();
  SendTo67(Request(3, {10, 200, 0, 99}, {0, 0x15, 0x5d, 9, 9, 9}));
  ASSERT_TRUE(LoopUntil([&] { return PingCount() >= 1; }, LoopBound)) << "the first confirmation attempt's ping";
  // Inside the second of four confirmation waits (or a later one, if this thread ran late).
  const auto t0 = steady_clock::now();
  w.reset();
  const auto returned = steady_clock::now();
  std::lock_guard<std::mutex> g(W.Lock);
  // Each wait starts right after a ping and lasts a second unless termination ends it: a destruction that
  // waited it out would return a second after the last ping. This thread may come to it late on a loaded
  // machine, so the destruction is held to half of what was left of that second when it began, which is
  // many times the wake-up and the join.
  const auto left = W.PingedAt.back() + milliseconds(TDhcpThread::ConfirmWaitMs) - t0;
  EXPECT_LT(returned - t0, left / 2) << "the destruction waited out the confirmation wait: it took "
                                     << Ms(returned - t0) << " ms of the " << Ms(left) << " ms left of it";
  EXPECT_TRUE(Seen.empty());
}

TEST_F(DhcpWatcher, DestroyingWhileAHandOffWaitsDoesNotDeadlock)
{
  auto w = Watch();
  ASSERT_TRUE(WaitForRefreshes(1));  // the baseline, without the new neighbour
  DispatchReady();                   // whatever earlier tests left on the main context
  AddNeighbour("10.200.0.30", "b8:27:eb:00:00:30");
  // The GUI thread does not run its loop: the hand-off waits, and destruction must still end it.
  const auto end = steady_clock::now() + LoopBound;
  while (!g_main_context_pending(nullptr) && steady_clock::now() < end)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(g_main_context_pending(nullptr)) << "waited for the new neighbour's hand-off to be posted";
  auto t0 = steady_clock::now();
  w.reset();
  // A watcher still waiting for the hand-off would never end; giving it up takes no wait of its own, not
  // even the second of the watcher's receive wait: half of that second rules such a wait out.
  const auto took = steady_clock::now() - t0;
  EXPECT_LT(took, milliseconds(TDhcpThread::ReceiveWaitMs / 2))
      << "the destruction waited for the hand-off or a wait of the watcher: " << Ms(took) << " ms";
  DispatchReady();
  EXPECT_TRUE(Seen.empty()) << "the dropped hand-off ran";
}
