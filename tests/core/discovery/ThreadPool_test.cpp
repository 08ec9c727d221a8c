// The worker's order of tests, time-outs and termination points, with doubles for the ping, the
// neighbour table and the host-name lookup. The name probes go to a network namespace of the test's
// own in which the probed address has no route, so they fail at once.
#include "core/discovery/NetId.h"
#include "core/discovery/ThreadPool.h"
#include "tests/lab/MainContext.h"
#include "tests/lab/Peers.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

struct TScript
{
  std::mutex Lock;
  std::vector<std::string> Calls;
  int PingRepliesFromAttempt = 0;  // 0: never
  int MacFromAttempt = 0;
  std::string ReverseName;
  bool ReverseAnswers = false;
  int Attempt = 0;
  std::function<void()> OnHostInfo;  // runs when the name lookup object is made
  std::function<void()> OnPing;      // runs inside each echo, as the quit would come during its wait
  void Log(const std::string& s)
  {
    std::lock_guard<std::mutex> g(Lock);
    Calls.push_back(s);
  }
};

TScript* Script = nullptr;

class TFakePing : public TPing
{
public:
  bool Ping(const TIPAddr&, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl) override
  {
    int attempt = ++Script->Attempt;
    Script->Log("ping " + std::to_string(timeoutMs));
    if (Script->OnPing)
      Script->OnPing();
    if (Script->PingRepliesFromAttempt && attempt >= Script->PingRepliesFromAttempt) {
      replyMs = 7;
      ttl = 64;
      return true;
    }
    return false;
  }
  bool GetHWAddr(const TIPAddr&, THWAddr& mac) override
  {
    Script->Log("lookup");
    if (Script->MacFromAttempt && Script->Attempt >= Script->MacFromAttempt) {
      mac = StrToHWAddr("00:15:5d:01:02:03");
      return true;
    }
    return false;
  }
};

class TFakeHostInfo : public THostInfo
{
public:
  bool GetHostName(const TIPAddr&, std::string& name, bool shortName) override
  {
    Script->Log(shortName ? "reverse short" : "reverse long");
    name = Script->ReverseName;
    return Script->ReverseAnswers;
  }
  bool Resolve(const std::string&, TAddrType, TIPAddrList&) override { return false; }
};

class WorkerLogic : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { InNs = EnterPrivateNetns(); }
  void SetUp() override
  {
    if (!InNs)
      GTEST_SKIP() << "needs root for a network namespace";
    Script = &S;
    SetPingFactory([] { return std::make_unique<TFakePing>(); });
    SetHostInfoFactory([] {
      if (Script->OnHostInfo)
        Script->OnHostInfo();
      Script->Log("hostinfo");
      return std::make_unique<TFakeHostInfo>();
    });
  }
  void TearDown() override
  {
    GlobalNetId.reset();
    Script = nullptr;
  }
  // Runs a worker through the GUI-thread completion, as the main window does.
  void Run(TWorkerThread& w)
  {
    std::atomic<bool> done{false};
    w.OnTerminate = [&](TThread*) { done = true; };
    w.Start();
    // A worker that never ended would hold the test for good; the doubles answer at once, the name probes
    // fail at once.
    ASSERT_TRUE(LoopUntil([&] { return done.load(); }, LoopBound)) << "the worker's completion on this thread";
    w.WaitFor();
  }
  std::vector<std::string> Calls() { return S.Calls; }

  static inline bool InNs = false;
  TNetFactoryScope Factories;
  TScript S;
  TIPAddr Silent = TIPAddr::FromString("10.200.0.9");
};

}  // namespace

TEST_F(WorkerLogic, SilentAddressTriesTwiceThenStops)
{
  TWorkerThread w(Silent, true);
  Run(w);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ping 1000", "lookup", "ping 2000", "lookup"}));
  EXPECT_EQ(w.Results, 0);
  EXPECT_EQ(w.PingTime, -1);
  EXPECT_EQ(w.HostName, "");
  EXPECT_EQ(w.WebPort, 0);
  EXPECT_FALSE(w.DeviceId);
}

TEST_F(WorkerLogic, LivenessAttempts)
{
  struct TCase
  {
    const char* What;
    int Ping, Mac;
    std::vector<std::string> Calls;
    TProbeResults Results;
    int32_t PingTime;
  } cases[] = {
      {"first echo answers, lookup still runs", 1, 1, {"ping 1000", "lookup", "hostinfo", "reverse short"}, 3, 7},
      {"only the table knows it", 0, 1, {"ping 1000", "lookup", "hostinfo", "reverse short"}, 2, -1},
      {"second echo answers", 2, 0, {"ping 1000", "lookup", "ping 2000", "lookup", "hostinfo", "reverse short"}, 1, 7},
  };
  for (auto& c : cases) {
    S.Calls.clear();
    S.Attempt = 0;
    S.PingRepliesFromAttempt = c.Ping;
    S.MacFromAttempt = c.Mac;
    TWorkerThread w(Silent, false);
    Run(w);
    EXPECT_EQ(Calls(), c.Calls) << c.What;
    EXPECT_EQ(w.Results, c.Results) << c.What;
    EXPECT_EQ(w.PingTime, c.PingTime) << c.What;
    EXPECT_EQ(w.MAC.IsEmpty(), c.Mac == 0) << c.What;
  }
}

TEST_F(WorkerLogic, ReverseNameIsTheLastSourceAndEmptyAnswerCounts)
{
  S.MacFromAttempt = 1;
  S.ReverseAnswers = true;
  S.ReverseName = "nas";
  TWorkerThread w(Silent, false);
  Run(w);
  EXPECT_EQ(w.HostName, "nas");
  EXPECT_EQ(w.WebPort, 0);  // no echo reply: no web probe
}

TEST_F(WorkerLogic, TerminationPoints)
{
  {
    // Before the first attempt: nothing is asked.
    TWorkerThread w(Silent, true);
    S.PingRepliesFromAttempt = 1;
    w.Terminate();
    Run(w);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(w.Results, 0);
  }
  {
    // During the first echo of a silent address, as a quit stops the sweep: neither the neighbour lookup nor
    // the second echo (two more seconds) follows.
    S.Calls.clear();
    S.Attempt = 0;
    S.PingRepliesFromAttempt = 0;
    TWorkerThread w(Silent, true);
    S.OnPing = [&] { w.Terminate(); };
    Run(w);
    S.OnPing = nullptr;
    EXPECT_EQ(Calls(), std::vector<std::string>{"ping 1000"});
    EXPECT_EQ(w.Results, 0);
  }
  {
    // During the name probes: the rest of the chain and the web probe are skipped, the
    // identification still runs (here from the cache).
    S.Calls.clear();
    S.Attempt = 0;
    S.PingRepliesFromAttempt = 1;
    S.MacFromAttempt = 1;
    S.ReverseAnswers = true;
    S.ReverseName = "never";
    TPeerDir dir("worker");
    GlobalNetId = std::make_unique<TNetId>(dir.File("c.DBM"), TServices());
    GlobalNetId->StoreResult(StrToHWAddr("00:15:5d:01:02:03"), TDeviceId{"NAS", "", "", "", "", dsLive});
    TWorkerThread w(Silent, true);
    S.OnHostInfo = [&] { w.Terminate(); };
    Run(w);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ping 1000", "lookup", "hostinfo"}));
    EXPECT_EQ(w.HostName, "");
    ASSERT_TRUE(w.DeviceId);
    EXPECT_EQ(w.DeviceId->Kind, "NAS");

    // Online recognition off: no identification.
    S.OnHostInfo = nullptr;
    TWorkerThread off(Silent, false);
    Run(off);
    EXPECT_FALSE(off.DeviceId);
  }
}
