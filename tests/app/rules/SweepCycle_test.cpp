// The sweep cycle driven through doubles: which addresses a sweep queues, how many workers run,
// which rule makes a device known, when the end-of-sweep steps run, what the status bar says.
#include "app/rules/SweepCycle.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "app/rules/MainSettings.h"
#include "tests/app/SweepRowsView.h"

namespace {

// Parse text with the same parsers the cycle uses, so compared values are equal when they name the
// same address.
TIPAddr IP(const std::string& Text) { return StrToIPAddr(Text); }
THWAddr MAC(const std::string& Text) { return StrToHWAddr(Text); }

// Stands in for the main window. It keeps the status text, progress and errors, and counts clears,
// end-of-sweep alerts and settings saves. OnAlert lets a test act at the moment the alerts run.
class TFakeView : public TSweepRowsView
{
public:
  // One string per status panel: the tests read 0 as the state, 1 as the counts, 2 as the next
  // scan and 3 as the adapter.
  std::string Status[4];
  // -1 means the cycle never set the value.
  int ProgressMax = -1, ProgressPos = -1, Cleared = 0;
  bool StopFace = false;
  std::vector<std::string> Errors;
  int Alerts = 0, Saves = 0;
  std::function<void()> OnAlert;

  // Counts clears so a test can tell whether a timer tick started a new sweep.
  void ClearRows() override
  {
    TSweepRowsView::ClearRows();
    ++Cleared;
  }
  void SetStatusText(int Panel, const std::string& Text) override { Status[Panel] = Text; }
  void SetProgressMax(int Max) override { ProgressMax = Max; }
  void SetProgressPosition(int Position) override { ProgressPos = Position; }
  void StepProgress() override { ++ProgressPos; }
  void SetScanFace(bool Stop) override { StopFace = Stop; }
  void ShowError(const std::string& Text) override { Errors.push_back(Text); }
  void AlertUnknownDevices() override
  {
    ++Alerts;
    if (OnAlert)
      OnAlert();
  }
  void SaveSettings() override { ++Saves; }
  // Deferred calls run at once unless a test holds them back.
  bool HoldDeferred = false;
  std::vector<std::function<void()>> Deferred;
  // Runs the call at once by default, so most tests see the whole flow synchronously; with
  // HoldDeferred set, calls wait for RunDeferred.
  void Defer(std::function<void()> Call) override
  {
    if (HoldDeferred)
      Deferred.push_back(std::move(Call));
    else
      Call();
  }
  // Runs calls in first-in, first-out order. Each call is moved out and erased before it runs, so
  // a call that defers more, such as the next batch of workers, is appended safely. It also runs
  // in the same drain, because the loop checks for emptiness again.
  void RunDeferred()
  {
    while (!Deferred.empty()) {
      auto Call = std::move(Deferred.front());
      Deferred.erase(Deferred.begin());
      Call();
    }
  }
};

// Runs nothing; it records Terminate and Detach and keeps the completion callback for the
// factory's Finish.
class TFakeWorker : public ISweepWorker
{
public:
  TIPAddr Address;
  // Called only from TFakeFactory::Finish, which skips it for a detached worker.
  ISweepWorkerFactory::TDone Done;
  bool Terminated = false, Detached = false;
  void Terminate() override { Terminated = true; }
  void Detach() override { Detached = true; }
};

// Stands in for the worker factory. All keeps every worker in start order and survives across
// sweeps. Running lists the workers not yet finished, and MostRunning records the highest
// concurrency seen.
class TFakeFactory : public ISweepWorkerFactory
{
public:
  std::vector<std::unique_ptr<TFakeWorker>> All;
  std::vector<TFakeWorker*> Running;
  std::size_t MostRunning = 0;
  // Each start that throws uses up one of these, and no worker is created for it.
  int FailStarts = 0;  // the next n starts throw

  // The second parameter is ignored by this double.
  ISweepWorker* StartWorker(const TIPAddr& Address, bool, TDone OnDone) override
  {
    if (FailStarts > 0) {
      --FailStarts;
      throw std::runtime_error("Cannot create thread");
    }
    auto W = std::make_unique<TFakeWorker>();
    W->Address = Address;
    W->Done = std::move(OnDone);
    Running.push_back(W.get());
    MostRunning = std::max(MostRunning, Running.size());
    All.push_back(std::move(W));
    return All.back().get();
  }
  // Returns at once, so shutdown never waits on the fake workers.
  bool WaitAll(int) override { return true; }

  // Reports the worker's result on the "GUI thread"; nothing found unless the report says so.
  void Finish(TFakeWorker* W, TWorkerReport Report = {})
  {
    // The report's address is overwritten with the worker's own, so a test cannot report for the
    // wrong address.
    Report.Address = W->Address;
    // The worker leaves Running before its callback runs, so the cycle can start the next worker
    // into the freed slot.
    Running.erase(std::find(Running.begin(), Running.end(), W));
    // A detached worker reports nothing, as after a shutdown.
    if (!W->Detached)
      W->Done(*W, Report);
  }
  // The front of Running is the oldest unfinished worker.
  void FinishFirst(const TWorkerReport& Report = {}) { Finish(Running.front(), Report); }
  void FinishAll()
  {
    // Finishing a worker may start new ones at the back, so this drains the whole queue, not only
    // the workers running when it was called.
    while (!Running.empty())
      FinishFirst();
  }
};

class TFakeAdapters : public ISweepAdapters
{
public:
  std::vector<TSweepAdapter> Items;
  std::vector<TSweepAdapter> List() override { return Items; }
};

// Stands in for the device store. FindRule matches the first six characters of the MAC's
// ToString() against Rules; a test shows that "00:1A:2B:..." matches the key "001A2B". FailSave
// makes every SaveDevice throw.
class TFakeStore : public ISweepStore
{
public:
  std::map<THWAddr, std::unique_ptr<TDeviceItem>> Devices;
  // Looked up by FindRule using the MAC's first six characters.
  std::map<std::string, std::string> Rules;  // first three octets as "AABBCC" -> comment
  std::vector<THWAddr> Saved;
  std::vector<std::pair<THWAddr, TIPAddr>> Activity;
  std::vector<std::size_t> Batches;  // sizes of the sighting batches written
  // When set, SaveDevice throws a database-locked message, which the tests expect to see as the
  // shown error.
  bool FailSave = false;

  TDeviceItem* Find(const THWAddr& M) override
  {
    auto It = Devices.find(M);
    return It == Devices.end() ? nullptr : It->second.get();
  }
  TDeviceItem* FindOrAdd(const THWAddr& M) override
  {
    auto& Slot = Devices[M];
    if (!Slot)
      Slot = std::make_unique<TDeviceItem>(M);
    return Slot.get();
  }
  bool FindRule(const THWAddr& M, std::string& Info) override
  {
    auto It = Rules.find(M.ToString().substr(0, 6));
    Info = It == Rules.end() ? "" : It->second;
    return It != Rules.end();
  }
  void SaveDevice(TDeviceItem& Item) override
  {
    if (FailSave)
      throw std::runtime_error("The database file is locked: database is locked");
    Saved.push_back(Item.MAC);
  }
  void AddActivity(const THWAddr& M, const TIPAddr& A) override { Activity.emplace_back(M, A); }
  // Records each batch's size, then writes through the base implementation, so batching can be
  // seen without changing what is stored.
  void SaveSightings(const std::vector<TSighting>& Sightings) override
  {
    Batches.push_back(Sightings.size());
    ISweepStore::SaveSightings(Sightings);
  }
  // Seeds a record's Known flag and comment before a sweep sees the device.
  TDeviceItem& Add(const std::string& Mac, bool Known, const std::string& Info)
  {
    TDeviceItem* D = FindOrAdd(MAC(Mac));
    D->Known = Known;
    D->Info = Info;
    return *D;
  }
};

// 2026-12-14 12:00:00 as a day count.
constexpr double Noon = 46370.5;

// Every adapter gets the same MAC, so "this computer" is always stored under one address. An empty
// Addr gives an adapter with no IPv4 address, and the gateway is optional.
TSweepAdapter Adapter(const std::string& Name, const std::string& Addr, const std::string& Mask,
                      const std::string& Gateway = "")
{
  TSweepAdapter A;
  A.DisplayName = Name;
  A.HWAddr = MAC("00:15:5D:AA:BB:CC");
  if (!Addr.empty()) {
    A.IPv4Addrs.push_back(StrToIPv4(Addr));
    A.IPv4Masks.push_back(StrToIPv4(Mask));
  }
  if (!Gateway.empty())
    A.Gateways.push_back(IP(Gateway));
  return A;
}

// Results 3 means echo and MAC together; the accept-rules cases use 2 for MAC only and 1 for echo
// only.
TWorkerReport Found(const std::string& Mac, const std::string& Name = "")
{
  TWorkerReport R;
  R.Results = 3;
  R.MAC = MAC(Mac);
  R.PingTime = 2;
  R.HostName = Name;
  return R;
}

// Cycle is declared last, so its collaborators exist before it takes references. The clock lambda
// reads Now on each call, so tests can move time.
class SweepTest : public ::testing::Test
{
protected:
  TMainSettings Settings;
  TFakeView View;
  TFakeAdapters Adapters;
  TFakeFactory Factory;
  TFakeStore Store;
  double Now = Noon;
  TSweepCycle Cycle{Settings, View, Adapters, Factory, Store, [this] { return Now; }};

  // Each test starts with a /24 adapter and a gateway, four workers at most, and a rescan every 30
  // minutes; 30.0 / 1440 is 30 minutes in days.
  void SetUp() override
  {
    Settings.GenIfName = "eth0";
    Settings.GenMaxThreads = 4;
    Settings.GenRescanFreq = 30;
    Adapters.Items.push_back(Adapter("eth0", "10.200.0.10", "255.255.255.0", "10.200.0.1"));
  }
  // A sweep over a few addresses of the LAN.
  void StartSmallSweep(const std::string& Range = "10.200.0.20-10.200.0.25")
  {
    // Splits at the first dash. The range is added to CustomRanges, which replace the subnet, and
    // ranges build up until a test clears them.
    auto Dash = Range.find('-');
    Cycle.CustomRanges.Add(TIPAddrPair::Create(IP(Range.substr(0, Dash)), IP(Range.substr(Dash + 1))));
    Cycle.StartNetworkScan(false);
  }
  // Finishes the running worker for Addr with Report.
  void Report(const std::string& Addr, const TWorkerReport& R)
  {
    // FAIL() inside this void helper records the failure and returns; it does not abort the test.
    for (auto* W : Factory.Running)
      if (W->Address == IP(Addr))
        return Factory.Finish(W, R);
    FAIL() << "no worker runs for " << Addr;
  }
};

// One queue case: the adapter's address and mask, optional custom ranges, the expected number
// queued, the first and last address, and whether the "too large" note appears.
struct TQueueCase
{
  const char* What;
  const char* Addr;
  const char* Mask;
  std::vector<std::pair<const char*, const char*>> Ranges;
  int Count;
  const char* First;
  const char* Last;
  bool TooLarge;
};

// One worker is allowed, so the first address runs and the rest wait in ScanQueue. A /24 queues
// 256 - 2 = 254. A /23 drops the network, broadcast and inner .255 and .0, giving 512 - 4 = 508. A
// /16 drops .0 and .255 from each of 256 blocks, giving 65536 - 512 = 65024. Ranges of 65534 + 100
// addresses exceed 65536 and are refused.
TEST_F(SweepTest, QueuesTheSubnetOrTheRangesWithoutNetworkAndBroadcastAddresses)
{
  const std::vector<TQueueCase> Cases = {
      {"/24", "192.168.1.20", "255.255.255.0", {}, 254, "192.168.1.1", "192.168.1.254", false},
      {"/23 drops .255 and .0 inside", "192.168.1.20", "255.255.254.0", {}, 508, "192.168.0.1", "192.168.1.254", false},
      {"/16 is the largest subnet swept", "10.9.3.3", "255.255.0.0", {}, 65024, "10.9.0.1", "10.9.255.254", false},
      {"/15 is refused", "10.9.3.3", "255.254.0.0", {}, 0, nullptr, nullptr, true},
      {"/8 from a rogue DHCP server", "10.9.3.3", "255.0.0.0", {}, 0, nullptr, nullptr, true},
      {"/32", "10.9.3.3", "255.255.255.255", {}, 1, "10.9.3.3", "10.9.3.3", false},
      {"ranges replace the subnet",
       "10.200.0.10",
       "255.255.255.0",
       {{"10.1.0.1", "10.1.0.3"}, {"10.1.2.1", "10.1.2.4"}},
       7,
       "10.1.0.1",
       "10.1.2.4",
       false},
      {"reversed and mixed ranges are skipped",
       "10.200.0.10",
       "255.255.255.0",
       {{"10.1.0.9", "10.1.0.1"}, {"10.1.0.1", "fd00::1"}, {"10.2.0.1", "10.2.0.2"}},
       2,
       "10.2.0.1",
       "10.2.0.2",
       false},
      {"ranges above 65536 addresses in all",
       "10.200.0.10",
       "255.255.255.0",
       {{"10.1.0.1", "10.1.255.254"}, {"10.2.0.1", "10.2.0.100"}},
       0,
       nullptr,
       nullptr,
       true},
      {"no address on the adapter: ranges ignored", "", "", {{"10.1.0.1", "10.1.0.3"}}, 0, nullptr, nullptr, false},
  };
  Settings.GenMaxThreads = 1;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // An empty address gives an adapter with no IPv4 address, so the custom ranges are ignored and
    // nothing is queued.
    Adapters.Items = {Adapter("eth0", C.Addr, C.Mask)};
    Cycle.CustomRanges.clear();
    for (const auto& [F, L] : C.Ranges)
      Cycle.CustomRanges.Add(TIPAddrPair::Create(IP(F), IP(L)));
    const int AlertsBefore = View.Alerts;
    Cycle.StartNetworkScan(false);
    // ProgressMax equals the number of addresses queued, counting the one started at once.
    EXPECT_EQ(C.Count, View.ProgressMax);
    if (C.Count > 0) {
      ASSERT_EQ(1u, Factory.Running.size());
      EXPECT_EQ(IPAddrToStr(IP(C.First)), IPAddrToStr(Factory.Running[0]->Address));
      const auto& Waiting = Cycle.ScanQueue.Items();
      // With a single address the queue is empty, so the last address is the running one.
      EXPECT_EQ(IPAddrToStr(IP(C.Last)), IPAddrToStr(C.Count == 1 ? Factory.Running[0]->Address : Waiting.back()));
      EXPECT_EQ(C.Count - 1, static_cast<int>(Cycle.ScanQueue.Count()));
      // Emptying the queue leaves only the running worker, so the sweep ends after one report.
      Cycle.ScanQueue.Clear();
      Factory.FinishAll();
    } else {
      EXPECT_TRUE(Factory.Running.empty());
    }
    // Alerts run once per sweep, including a refused or empty one.
    EXPECT_EQ(AlertsBefore + 1, View.Alerts) << "the sweep ends exactly once";
    EXPECT_EQ(C.TooLarge ? "Too large IP address range entered" : "Idle", View.Status[0]);
  }
}

// Each address is probed once a sweep, in the order of its first appearance, however the ranges overlap; a
// DHCP sighting joins the queue unless its address still waits or is being probed. The sweeps run one after
// another over the same addresses: nothing held by one sweep keeps the next from queuing it.
TEST_F(SweepTest, SweepProbesEachAddressOnceAndASightingAgainOnlyAfterItsProbe)
{
  // Each case sets the ranges, how many workers report before an optional DHCP sighting, the
  // expected probe order, the progress maximum and the final state text.
  struct TCase
  {
    const char* What;
    std::vector<std::pair<const char*, const char*>> Ranges;
    int ReportsBefore;                // workers that report before the sighting
    const char* Sighting;             // nullptr for none
    std::vector<std::string> Probed;  // the sweep's probes, in order
    std::size_t Queued;               // the progress bar's maximum
    const char* State;                // the state panel once the sweep has ended
  };
  // Addresses the expected probe lists refer to.
  const std::string A1 = "10.1.0.1", A2 = "10.1.0.2", A3 = "10.1.0.3", A4 = "10.1.0.4", A7 = "10.1.0.7";
  // Overlapping ranges probe one through four once each. A repeated range keeps its first
  // position, giving 7, 1, 2. A sighting of an address still waiting or being probed adds nothing;
  // once that address's probe has ended, it is probed again at the end. ProgressMax stays at the
  // sweep's count, 3.
  const std::vector<TCase> Cases = {
      {"overlapping ranges",
       {{"10.1.0.1", "10.1.0.3"}, {"10.1.0.2", "10.1.0.4"}},
       0,
       nullptr,
       {A1, A2, A3, A4},
       4,
       "Idle"},
      {"a range that repeats another",
       {{"10.1.0.7", "10.1.0.7"}, {"10.1.0.1", "10.1.0.2"}, {"10.1.0.7", "10.1.0.7"}},
       0,
       nullptr,
       {A7, A1, A2},
       3,
       "Idle"},
      {"IPv6-only list: said, and the subnet is not swept",
       {{"fd00::1", "fd00::9"}},
       0,
       nullptr,
       {},
       0,
       "No valid custom IP address ranges found"},
      {"mixed list sweeps its IPv4 range",
       {{"fd00::1", "fd00::9"}, {"10.1.0.1", "10.1.0.2"}},
       0,
       nullptr,
       {A1, A2},
       2,
       "Idle"},
      {"sighting of a waiting address", {{"10.1.0.1", "10.1.0.3"}}, 0, "10.1.0.3", {A1, A2, A3}, 3, "Idle"},
      {"sighting of the address being probed", {{"10.1.0.1", "10.1.0.3"}}, 0, "10.1.0.1", {A1, A2, A3}, 3, "Idle"},
      {"sighting after the address's probe ended",
       {{"10.1.0.1", "10.1.0.3"}},
       1,
       "10.1.0.1",
       {A1, A2, A3, A1},
       3,
       "Idle"},
  };
  Settings.GenMaxThreads = 1;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Cycle.CustomRanges.clear();
    for (const auto& [F, L] : C.Ranges)
      Cycle.CustomRanges.Add(TIPAddrPair::Create(IP(F), IP(L)));
    const int AlertsBefore = View.Alerts;
    // Factory.All keeps workers from earlier cases, so this case's probes are the ones after this
    // index.
    const std::size_t StartedBefore = Factory.All.size();
    Cycle.StartNetworkScan(false);
    EXPECT_EQ(static_cast<int>(C.Queued), View.ProgressMax);
    // With one worker, FinishFirst ends the probe of the first address before the sighting
    // arrives.
    for (int I = 0; I < C.ReportsBefore; ++I)
      Factory.FinishFirst();
    if (C.Sighting)
      Cycle.DhcpNewDevice(IP(C.Sighting), MAC("00:15:5D:00:01:01"));
    Factory.FinishAll();
    std::vector<std::string> Probed;
    for (std::size_t I = StartedBefore; I < Factory.All.size(); ++I)
      Probed.push_back(IPAddrToStr(Factory.All[I]->Address));
    EXPECT_EQ(C.Probed, Probed);
    EXPECT_EQ(AlertsBefore + 1, View.Alerts) << "the sweep ends exactly once";
    EXPECT_EQ(C.State, View.Status[0]);
  }
}

// An adapter with no address queues nothing, so the sweep ends at once: alerts and a settings save
// run, the button returns to its start face, and the next rescan is Now plus 30 minutes.
TEST_F(SweepTest, EmptyQueueEndsTheSweepOnceAtOnce)
{
  Adapters.Items = {Adapter("eth0", "", "")};
  Settings.GenMaxThreads = 256;
  Cycle.StartNetworkScan(false);
  EXPECT_EQ(1, View.Alerts);
  EXPECT_EQ(1, View.Saves);
  EXPECT_FALSE(View.StopFace);
  EXPECT_DOUBLE_EQ(Noon + 30.0 / 1440, Settings.GenNextRescan);
  EXPECT_TRUE(Factory.All.empty());
}

TEST_F(SweepTest, AtMostMaxThreadsRunAndTheSweepEndsAfterTheLastReport)
{
  // Ten addresses with four workers at most.
  StartSmallSweep("10.200.0.20-10.200.0.29");
  EXPECT_EQ(4u, Factory.Running.size());
  EXPECT_TRUE(View.StopFace) << "stop face while sweeping";
  EXPECT_EQ("Scanning network...", View.Status[0]);
  // No alert runs while any worker is still running.
  while (!Factory.Running.empty()) {
    EXPECT_EQ(0, View.Alerts);
    Factory.FinishFirst();
  }
  EXPECT_EQ(4u, Factory.MostRunning);
  EXPECT_EQ(10u, Factory.All.size());
  EXPECT_EQ(10, View.ProgressMax);
  // The progress bar is reset to 0 once the sweep ends.
  EXPECT_EQ(0, View.ProgressPos) << "reset at the end";
  EXPECT_EQ(1, View.Alerts);
  EXPECT_EQ(1, View.Saves);
  EXPECT_FALSE(View.StopFace);
  EXPECT_EQ("Idle", View.Status[0]);
  // 30 minutes after Now.
  EXPECT_EQ("Next scan at 12:30", View.Status[2]);
}

// Workers start in batches of 32, and each further batch waits for a deferred call.
TEST_F(SweepTest, WorkersStartInBatchesAcrossTurnsOfTheMainLoop)
{
  Settings.GenMaxThreads = 40;
  View.HoldDeferred = true;
  StartSmallSweep("10.200.0.1-10.200.0.100");
  // Only the first batch of 32 starts, although 40 are allowed.
  EXPECT_EQ(32u, Factory.Running.size());
  // Finishing one worker starts one in its place, so 32 still run.
  Factory.FinishFirst();  // a report between two batches takes one slot's place only
  // The deferred batch fills up to the limit of 40.
  View.RunDeferred();
  // The count never went above the limit.
  EXPECT_EQ(40u, Factory.Running.size());
  EXPECT_EQ(40u, Factory.MostRunning);

  Factory.FinishAll();
  EXPECT_EQ(1, View.Alerts);
}

// A deferred batch left over from an ended sweep must start nothing in the next sweep.
TEST_F(SweepTest, BatchLeftOverFromAnEndedSweepStartsNothing)
{
  Settings.GenMaxThreads = 40;
  View.HoldDeferred = true;
  StartSmallSweep("10.200.0.1-10.200.0.100");
  // Holds back the first sweep's pending batch call.
  auto Stale = std::move(View.Deferred);
  View.Deferred.clear();
  // Stops the running sweep; finishing its workers then ends it.
  Cycle.ScanNowExecute();
  Factory.FinishAll();
  ASSERT_EQ(1, View.Alerts);

  Cycle.StartNetworkScan(false);
  EXPECT_EQ(32u, Factory.Running.size());
  // Running the stale calls starts nothing; the count stays at 32.
  for (const auto& Call : Stale)
    Call();
  EXPECT_EQ(32u, Factory.Running.size());
  // The new sweep's own deferred batch fills up to 40.
  View.RunDeferred();
  EXPECT_EQ(40u, Factory.Running.size());
}

// Stop during a sweep sets StopRequested and terminates every running worker. Finishing them
// starts nothing new. The end-of-sweep steps still run once, and the stop state and queue are
// cleared afterwards.
TEST_F(SweepTest, StopTerminatesWorkersAndStillEndsWithAlerts)
{
  StartSmallSweep("10.200.0.20-10.200.0.29");
  Report("10.200.0.20", Found("00:15:5D:00:00:20"));
  // While a sweep runs, the same command that starts a sweep asks it to stop.
  Cycle.ScanNowExecute();
  EXPECT_TRUE(Cycle.StopRequested);
  EXPECT_EQ("Stopping...", View.Status[0]);
  for (auto* W : Factory.Running)
    EXPECT_TRUE(W->Terminated);
  const std::size_t Started = Factory.All.size();
  Factory.FinishAll();
  EXPECT_EQ(Started, Factory.All.size()) << "no worker starts after a stop";
  EXPECT_EQ(1, View.Alerts);
  // The device reported before the stop stays in the list.
  EXPECT_EQ(1u, View.Items.size()) << "the device found before the stop stays listed";
  EXPECT_FALSE(Cycle.StopRequested);
  EXPECT_TRUE(Cycle.ScanQueue.IsEmpty());
}

// Shutdown terminates and detaches each running worker and returns true because WaitAll does.
// Detached workers never report, so no end-of-sweep step runs.
TEST_F(SweepTest, QuittingRunsNoEndOfSweepAndDetachesWorkers)
{
  StartSmallSweep();
  auto Running = Factory.Running;
  EXPECT_TRUE(Cycle.Shutdown(100));
  for (auto* W : Running)
    EXPECT_TRUE(W->Detached && W->Terminated);
  EXPECT_FALSE(Cycle.IsScanning());
  // After shutdown, asking for the next worker starts nothing, so the total stays at the four
  // started.
  Cycle.StartNextWorker();
  EXPECT_EQ(0, View.Alerts);
  EXPECT_EQ(4u, Factory.All.size());
}

// The first three starts throw; those addresses are skipped with a single error, and the fourth
// address heads the four running workers.
TEST_F(SweepTest, WorkerThatCannotStartIsSkippedWithOneMessage)
{
  Factory.FailStarts = 3;
  StartSmallSweep("10.200.0.20-10.200.0.29");
  EXPECT_EQ(1u, View.Errors.size());
  EXPECT_EQ(4u, Factory.Running.size());
  EXPECT_EQ(IP("10.200.0.23"), Factory.Running[0]->Address);
  Factory.FinishAll();
  EXPECT_EQ(1, View.Alerts);

  // Every start fails, yet the sweep still ends and adds only one more message.
  Factory.FailStarts = 100;
  StartSmallSweep("10.200.0.40-10.200.0.49");
  EXPECT_EQ(2u, View.Errors.size()) << "one message per sweep";
  EXPECT_EQ(2, View.Alerts) << "a sweep whose workers all fail still ends";
}

// A report is listed only with a usable MAC: not the zero MAC and not all ones. The computer's own
// address is always listed, under the adapter's MAC, whatever the report says. Each listed row
// adds one activity entry with that MAC and address.
TEST_F(SweepTest, AcceptsRealMacsAndOwnAddressesOnly)
{
  struct TCase
  {
    const char* What;
    const char* Addr;
    uint8_t Results;
    const char* Mac;
    bool Listed;
    const char* ListedMac;
  };
  const std::vector<TCase> Cases = {
      {"echo and MAC", "10.200.0.20", 3, "00:15:5D:00:00:20", true, "00:15:5D:00:00:20"},
      {"MAC only", "10.200.0.21", 2, "00:15:5D:00:00:21", true, "00:15:5D:00:00:21"},
      {"echo without MAC", "10.200.0.22", 1, "00:00:00:00:00:00", false, nullptr},
      {"all-ones MAC", "10.200.0.23", 2, "FF:FF:FF:FF:FF:FF", false, nullptr},
      {"nothing found", "10.200.0.24", 0, "00:00:00:00:00:00", false, nullptr},
      {"own address, nothing found", "10.200.0.10", 0, "00:00:00:00:00:00", true, "00:15:5D:AA:BB:CC"},
      {"own address answers with another MAC", "10.200.0.10", 3, "00:15:5D:00:00:99", true, "00:15:5D:AA:BB:CC"},
  };
  // Enough workers that every one-address sweep starts its worker at once.
  Settings.GenMaxThreads = 16;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case sweeps just its own address.
    StartSmallSweep(std::string(C.Addr) + "-" + C.Addr);
    Store.Activity.clear();
    TWorkerReport R;
    R.Results = C.Results;
    R.MAC = MAC(C.Mac);
    Report(C.Addr, R);
    ASSERT_EQ(C.Listed ? 1u : 0u, View.Items.size());
    EXPECT_EQ(1, View.ProgressMax);
    if (C.Listed) {
      EXPECT_EQ(MAC(C.ListedMac), View.Items[0]->MAC);
      ASSERT_EQ(1u, Store.Activity.size());
      EXPECT_EQ(MAC(C.ListedMac), Store.Activity[0].first);
      EXPECT_EQ(IP(C.Addr), Store.Activity[0].second);
    } else {
      EXPECT_TRUE(Store.Activity.empty());
    }
    // Cleared so the next case's one-address range replaces this one instead of adding to it.
    Cycle.CustomRanges.clear();
  }
}

// The listed row copies the worker's findings: a ping time of 0 is kept, the web port becomes
// HttpPort, the host name is made valid UTF-8 with its readable start kept, and the row owns its
// own copy of the identification.
TEST_F(SweepTest, ListedItemCarriesTheWorkersFindings)
{
  StartSmallSweep("10.200.0.20-10.200.0.20");
  TDeviceId Id;
  Id.TypeName = "Printer";
  Id.Brand = "Acme";
  // Contains an invalid UTF-8 byte.
  TWorkerReport R = Found("00:15:5D:00:00:20", std::string("lab\xff-printer"));
  R.PingTime = 0;
  R.WebPort = 8080;
  R.DeviceId = &Id;
  Report("10.200.0.20", R);
  ASSERT_EQ(1u, View.Items.size());
  const TFoundDeviceItem& Item = *View.Items[0];
  EXPECT_EQ(0, Item.PingTime);
  EXPECT_EQ(8080, Item.HttpPort);
  EXPECT_TRUE(g_utf8_validate(Item.Name.c_str(), -1, nullptr)) << "network text is made valid UTF-8";
  EXPECT_EQ(0u, Item.Name.find("lab"));
  ASSERT_NE(nullptr, Item.DeviceId);
  // The row owns a copy, so the local Id going out of scope leaves it intact.
  EXPECT_NE(&Id, Item.DeviceId.get()) << "the row owns a copy";
  EXPECT_EQ("Acme", Item.DeviceId->Brand);
}

// A locally administered MAC, with the option on, makes a device known and beats a matching prefix
// rule. A prefix rule overwrites a stored comment. The gateway rule applies only on a device's
// first sighting. An identification only fills a blank comment, and a gateway comment wins over
// it. Each case stamps LastSeen with Now and saves once.
TEST_F(SweepTest, KnownDeviceRulesApplyInTheirOrder)
{
  struct TCase
  {
    const char* What;
    const char* Addr;
    const char* Mac;
    bool Stored;  // a record exists before the sighting (unknown, comment "old")
    bool Laa;
    bool Identified;  // the worker brings an identification
    bool Known;
    const char* Info;
  };
  const std::vector<TCase> Cases = {
      {"prefix rule overwrites the stored comment", "10.200.0.20", "00:1A:2B:00:00:01", true, false, false, true,
       "Lab printers"},
      {"prefix rule on a new device", "10.200.0.20", "00:1A:2B:00:00:02", false, false, false, true, "Lab printers"},
      {"locally administered, option on", "10.200.0.20", "02:00:00:00:00:03", false, true, false, true,
       "Locally administered address"},
      {"locally administered, option off", "10.200.0.20", "02:00:00:00:00:04", false, false, false, false, ""},
      {"locally administered beats the prefix rule", "10.200.0.20", "02:1A:2B:00:00:05", true, true, false, true,
       "Locally administered address"},
      {"gateway on its first sighting", "10.200.0.1", "00:15:5D:00:00:06", false, false, false, true,
       "Internet gateway"},
      {"gateway already stored stays as it is", "10.200.0.1", "00:15:5D:00:00:07", true, false, false, false, "old"},
      {"identification fills a blank comment", "10.200.0.20", "00:15:5D:00:00:08", false, false, true, false,
       "Printer \xE2\x86\x92 Acme"},
      {"identification keeps a comment", "10.200.0.20", "00:15:5D:00:00:09", true, false, true, false, "old"},
      {"gateway comment is not replaced by the identification", "10.200.0.1", "00:15:5D:00:00:0A", false, false, true,
       true, "Internet gateway"},
  };
  // The second rule matches the locally administered case, showing that the locally administered
  // rule still wins.
  Store.Rules["001A2B"] = "Lab printers";
  Store.Rules["021A2B"] = "Lab phones";
  TDeviceId Id;
  Id.TypeName = "Printer";
  Id.Brand = "Acme";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // A stored record starts unknown, with the comment "old".
    if (C.Stored)
      Store.Add(C.Mac, false, "old");
    Settings.AdvAutoKnownLaa = C.Laa;
    Cycle.CustomRanges.clear();
    StartSmallSweep(std::string(C.Addr) + "-" + C.Addr);
    TWorkerReport R = Found(C.Mac);
    if (C.Identified)
      R.DeviceId = &Id;
    // Cleared just before the report so only the device's own save is counted.
    Store.Saved.clear();
    Report(C.Addr, R);
    const TDeviceItem* D = Store.Find(MAC(C.Mac));
    ASSERT_NE(nullptr, D);
    EXPECT_EQ(C.Known, D->Known);
    EXPECT_EQ(C.Info, D->Info);
    EXPECT_DOUBLE_EQ(Noon, D->LastSeen);
    EXPECT_EQ(std::vector<THWAddr>{MAC(C.Mac)}, Store.Saved);
  }
}

// The computer's own record is created as known with a fixed comment when the first sweep starts.
// An existing record, even an unknown one with another comment, is left alone and not saved again.
TEST_F(SweepTest, ThisComputerIsStoredOnceAsKnown)
{
  StartSmallSweep();
  Factory.FinishAll();
  const TDeviceItem* Own = Store.Find(MAC("00:15:5D:AA:BB:CC"));
  ASSERT_NE(nullptr, Own);
  EXPECT_TRUE(Own->Known);
  EXPECT_EQ("This computer", Own->Info);
  // One save only: the own record. FinishAll reports nothing found for the other addresses.
  EXPECT_EQ(1u, Store.Saved.size());

  Store.Add("00:15:5D:AA:BB:CC", false, "renamed");
  Store.Saved.clear();
  StartSmallSweep();
  EXPECT_EQ("renamed", Store.Find(MAC("00:15:5D:AA:BB:CC"))->Info) << "an existing record is left alone";
  EXPECT_TRUE(Store.Saved.empty());
}

// An adapter without a MAC stores the computer under the zero MAC, and its row has an empty MAC.
TEST_F(SweepTest, AdapterWithoutMacStoresThisComputerUnderTheZeroMac)
{
  Adapters.Items[0].HWAddr = THWAddr{};
  StartSmallSweep("10.200.0.10-10.200.0.10");
  // An empty report, yet the own address is listed anyway.
  Report("10.200.0.10", TWorkerReport{});
  const TDeviceItem* Own = Store.Find(THWAddr{});
  ASSERT_NE(nullptr, Own);
  EXPECT_TRUE(Own->Known);
  EXPECT_EQ("This computer", Own->Info);
  ASSERT_EQ(1u, View.Items.size());
  EXPECT_TRUE(View.Items[0]->MAC.IsEmpty());
}

// A failing save is reported once. Each report still lists its row and starts the next worker, and
// the sweep ends with alerts, a settings save and a later rescan.
TEST_F(SweepTest, StoreFailureIsShownOnceAndTheSweepGoesOn)
{
  StartSmallSweep("10.200.0.20-10.200.0.29");
  Store.FailSave = true;
  Report("10.200.0.20", Found("00:15:5D:00:00:20"));
  Report("10.200.0.21", Found("00:15:5D:00:00:21"));
  ASSERT_EQ(1u, View.Errors.size());
  EXPECT_EQ("The database file is locked: database is locked", View.Errors[0]);
  // Still four running, because each failed report started the next worker.
  EXPECT_EQ(4u, Factory.Running.size()) << "each failed report still started the next worker";
  EXPECT_EQ(2u, View.Items.size());
  Factory.FinishAll();
  EXPECT_EQ(1, View.Alerts);
  EXPECT_EQ(1, View.Saves);
  EXPECT_TRUE(Settings.GenNextRescan > Noon);
}

// A save error is reported once across sweeps until a write succeeds, then reported again on the
// next failure.
TEST_F(SweepTest, FailureThatLastsIsSaidOnceUntilAWriteSucceeds)
{
  auto Sweep = [this] {
    Cycle.CustomRanges.clear();
    StartSmallSweep("10.200.0.20-10.200.0.21");
    Report("10.200.0.20", Found("00:15:5D:00:00:20"));
    Factory.FinishAll();
  };
  Store.FailSave = true;  // the disk is full
  for (int I = 0; I < 3; ++I)
    Sweep();
  EXPECT_EQ(1u, View.Errors.size()) << "three sweeps on a full disk, one message";
  EXPECT_EQ(3, View.Alerts) << "the cycle goes on";

  Store.FailSave = false;  // space returns
  Sweep();
  EXPECT_EQ(MAC("00:15:5D:00:00:20"), Store.Saved.back());
  // The successful write reset the once-only flag, so this failure is reported again.
  Store.FailSave = true;  // and runs out again: said again
  Sweep();
  EXPECT_EQ(2u, View.Errors.size());
}

// Results found within one main-loop turn are listed at once but written together later, in a
// single deferred batch.
TEST_F(SweepTest, ResultsOfOneTurnAreWrittenTogetherAndBeforeTheSweepEnds)
{
  View.HoldDeferred = true;  // the deferred write waits for the end of the main loop's turn
  StartSmallSweep("10.200.0.20-10.200.0.27");
  // The computer's own record is saved synchronously when the sweep starts.
  const std::size_t Own = Store.Saved.size();  // this computer, saved as the sweep starts
  Report("10.200.0.20", Found("00:15:5D:00:00:20"));
  Report("10.200.0.21", Found("00:15:5D:00:00:21"));
  // Nothing was found, so this report is neither listed nor written.
  Report("10.200.0.22", TWorkerReport{});  // nothing found: nothing to write
  Report("10.200.0.23", Found("00:15:5D:00:00:23"));
  EXPECT_EQ(Own, Store.Saved.size()) << "nothing written within the turn";
  EXPECT_EQ(3u, View.Items.size()) << "the list shows them at once";
  View.RunDeferred();
  // One batch of three: the twentieth, twenty-first and twenty-third devices.
  EXPECT_EQ(std::vector<std::size_t>{3}, Store.Batches);
  EXPECT_EQ(3u, Store.Activity.size());

  // The last results of a sweep are on disk before its alerts and its settings save.
  std::size_t SavedAtAlert = 0;
  // Records how many saves exist at the moment the alerts run.
  View.OnAlert = [&] { SavedAtAlert = Store.Saved.size(); };
  Report("10.200.0.24", Found("00:15:5D:00:00:24"));
  Factory.FinishAll();
  EXPECT_EQ(1, View.Alerts);
  // The twenty-fourth device's result was written before the alerts ran.
  EXPECT_EQ(Own + 4, SavedAtAlert);

  // Quitting writes what is waiting.
  Cycle.CustomRanges.clear();
  StartSmallSweep("10.200.0.30-10.200.0.31");
  Report("10.200.0.30", Found("00:15:5D:00:00:30"));
  // Shutdown writes the waiting result at once.
  Cycle.Shutdown(0);
  EXPECT_EQ(Own + 5, Store.Saved.size());
  View.RunDeferred();
  // The deferred batch call left over from that turn writes nothing again.
  EXPECT_EQ(Own + 5, Store.Saved.size()) << "written once";
}

TEST_F(SweepTest, FailingAlertStillSchedulesAndSaves)
{
  // The alert throws; the error is shown, and the settings save and the rescan schedule still
  // happen.
  View.OnAlert = [] { throw std::runtime_error("Cannot run player"); };
  StartSmallSweep();
  Factory.FinishAll();
  EXPECT_EQ(std::vector<std::string>{"Cannot run player"}, View.Errors);
  EXPECT_EQ(1, View.Saves);
  EXPECT_DOUBLE_EQ(Noon + 30.0 / 1440, Settings.GenNextRescan);
}

// A DHCP sighting while idle empties the list and starts a one-address sweep without changing
// ProgressMax. That sweep ends with alerts like any other.
TEST_F(SweepTest, DhcpSightingWhileIdleSweepsThatAddressOnly)
{
  StartSmallSweep();
  Report("10.200.0.20", Found("00:15:5D:00:00:20"));
  Factory.FinishAll();
  ASSERT_EQ(1u, View.Items.size());
  const int Max = View.ProgressMax;

  // The address is outside the earlier range.
  Cycle.DhcpNewDevice(IP("10.200.0.77"), MAC("00:15:5D:00:00:77"));
  EXPECT_TRUE(View.Items.empty()) << "the list is emptied";
  ASSERT_EQ(1u, Factory.Running.size());
  EXPECT_EQ(IP("10.200.0.77"), Factory.Running[0]->Address);
  EXPECT_EQ(Max, View.ProgressMax) << "the range stays";
  Report("10.200.0.77", Found("00:15:5D:00:00:77"));
  EXPECT_EQ(1u, View.Items.size());
  EXPECT_EQ(2, View.Alerts);

  // The broadcast address of a sighting queues nothing but still ends a sweep.
  Cycle.DhcpNewDevice(IP("10.200.0.255"), MAC("00:15:5D:00:00:78"));
  // The /24 broadcast address queues nothing, yet it still empties the list and ends a sweep,
  // raising the alerts to 3.
  EXPECT_TRUE(View.Items.empty());
  EXPECT_EQ(3, View.Alerts);
}

// Each ignored sighting leaves the list, the workers and the alert count unchanged.
TEST_F(SweepTest, DhcpSightingsThatAreIgnored)
{
  Store.Add("00:15:5D:00:00:01", true, "known");
  StartSmallSweep("10.200.0.20-10.200.0.20");
  Report("10.200.0.20", Found("00:15:5D:00:00:20"));
  const int Alerts = View.Alerts;
  struct TCase
  {
    const char* What;
    const char* Addr;
    const char* Mac;
  };
  // Cases: an address outside the private ranges, a zero MAC, an all-ones MAC, a device already
  // known, and one already listed.
  for (const TCase& C : std::vector<TCase>{{"public address", "8.8.8.8", "00:15:5D:00:00:30"},
                                           {"no MAC", "10.200.0.30", "00:00:00:00:00:00"},
                                           {"all-ones MAC", "10.200.0.30", "FF:FF:FF:FF:FF:FF"},
                                           {"known device", "10.200.0.31", "00:15:5D:00:00:01"},
                                           {"already listed", "10.200.0.20", "00:15:5D:00:00:20"}}) {
    SCOPED_TRACE(C.What);
    Cycle.DhcpNewDevice(IP(C.Addr), MAC(C.Mac));
    EXPECT_EQ(1u, View.Items.size());
    EXPECT_TRUE(Factory.Running.empty());
    EXPECT_EQ(Alerts, View.Alerts);
  }
  // No record is created for an ignored public address.
  EXPECT_EQ(nullptr, Store.Find(MAC("00:15:5D:00:00:30"))) << "no record for an ignored public address";
}

// A sighting during a sweep joins its queue at most once. No worker starts for it, and an address
// still waiting is not added again.
TEST_F(SweepTest, DhcpSightingDuringASweepJoinsItsQueueOnce)
{
  StartSmallSweep("10.200.0.20-10.200.0.25");
  Cycle.DhcpNewDevice(IP("10.200.0.90"), MAC("00:15:5D:00:00:90"));
  Cycle.DhcpNewDevice(IP("10.200.0.90"), MAC("00:15:5D:00:00:90"));
  Cycle.DhcpNewDevice(IP("10.200.0.24"), MAC("00:15:5D:00:00:24"));  // still queued
  // Six addresses with four running leaves two waiting, plus the sighting's address, for three.
  EXPECT_EQ(3u, Cycle.ScanQueue.Count());
  EXPECT_EQ(4u, Factory.Running.size()) << "no worker starts for a sighting";
  Factory.FinishAll();
  // Six range probes plus the sighting's one probe; the sighting's address comes last.
  ASSERT_EQ(7u, Factory.All.size());
  EXPECT_EQ(IP("10.200.0.90"), Factory.All.back()->Address);
  EXPECT_EQ(1, View.Alerts);
}

TEST_F(SweepTest, DeviceFirstSeenByDhcpNeverGetsTheGatewayRule)
{
  // The sighting creates the record, so the later sweep is not this device's first sighting and
  // the gateway rule never applies.
  Cycle.DhcpNewDevice(IP("10.200.0.1"), MAC("00:15:5D:00:00:01"));
  StartSmallSweep("10.200.0.1-10.200.0.1");
  Report("10.200.0.1", Found("00:15:5D:00:00:01"));
  EXPECT_FALSE(Store.Find(MAC("00:15:5D:00:00:01"))->Known);
}

// Panel 0 shows the state, panel 1 the counts, panel 2 the next scan and panel 3 the adapter.
TEST_F(SweepTest, StatusBarPanels)
{
  // 31 minutes after Now.
  Settings.GenNextRescan = Noon + 31.0 / 1440;
  Cycle.UpdateStatusBar();
  EXPECT_EQ("Idle", View.Status[0]);
  EXPECT_EQ("0 / 0", View.Status[1]);
  EXPECT_EQ("Next scan at 12:31", View.Status[2]);
  EXPECT_EQ("eth0", View.Status[3]);

  Store.Add("00:15:5D:00:00:21", true, "");
  StartSmallSweep();
  // The next-scan panel is blank while sweeping.
  EXPECT_EQ("", View.Status[2]);
  Report("10.200.0.20", Found("00:15:5D:00:00:20"));
  Report("10.200.0.21", Found("00:15:5D:00:00:21"));
  Report("10.200.0.22", Found("00:15:5D:00:00:22"));
  // With one known and two unknown rows, the panel reads "1 / 2".
  EXPECT_EQ("1 / 2", View.Status[1]);

  // A frequency of 0 leaves the next sweep unscheduled.
  Settings.GenRescanFreq = 0;
  Factory.FinishAll();
  EXPECT_EQ("Not scheduled", View.Status[2]);

  // An address of 0 counts as no address, so the adapter is unavailable.
  Adapters.Items[0].IPv4Addrs = {0};
  Cycle.UpdateStatusBar();
  EXPECT_EQ("Selected network adapter is unavailable: eth0", View.Status[3]);
  Adapters.Items.clear();
  Cycle.UpdateStatusBar();
  EXPECT_EQ("Selected network adapter is unavailable: eth0", View.Status[3]);
}

// A hand-edited database may hold megabytes in GenIfName: the status bar shows a cut name, and no name at
// all is said in words rather than as "unavailable: " with nothing after it.
TEST_F(SweepTest, StatusBarCutsTheAdapterNameAndSaysWhenNoneIsChosen)
{
  // A name of 5 << 20, that is 5242880, characters is cut to 255 characters plus a fixed marker.
  Settings.GenIfName = std::string(5 << 20, 'x');
  Cycle.UpdateStatusBar();
  EXPECT_EQ("Selected network adapter is unavailable: " + std::string(255, 'x') + "\xE2\x80\xA6", View.Status[3]);
  // The missing-adapter error shows the same cut text as the panel.
  Cycle.ScanNowExecute();
  EXPECT_EQ(View.Status[3], View.Errors.back());

  // The name is cut even when an adapter with that name exists.
  Settings.GenIfName = std::string(300, 'e');
  Adapters.Items = {Adapter(Settings.GenIfName, "10.200.0.10", "255.255.255.0")};
  Cycle.UpdateStatusBar();
  EXPECT_EQ(std::string(255, 'e') + "\xE2\x80\xA6", View.Status[3]) << "a name that is there";

  // An empty name is reported in words instead of an unavailable message with nothing after it.
  Settings.GenIfName = "";
  Cycle.UpdateStatusBar();
  EXPECT_EQ("No network adapter is chosen", View.Status[3]);
}

// An idle note replaces "Idle" until the next sweep starts, and it is not shown again after that
// sweep.
TEST_F(SweepTest, IdleNoteIsSaidUntilTheNextSweepStarts)
{
  Cycle.SetIdleNote("Too large IP address range entered");
  EXPECT_EQ("Too large IP address range entered", View.Status[0]);
  Cycle.UpdateStatusBar();
  EXPECT_EQ("Too large IP address range entered", View.Status[0]) << "ticks keep it";
  StartSmallSweep();
  EXPECT_EQ("Scanning network...", View.Status[0]);
  Factory.FinishAll();
  EXPECT_EQ("Idle", View.Status[0]) << "said once: gone after the sweep";
}

TEST_F(SweepTest, AdapterCheckTakesTheFirstNameMatchWithAnIPv4Address)
{
  // The first adapter has no IPv4 address and is skipped. The second is the first match with an
  // address, and because that address is 0, the check fails, even though a third adapter has a
  // real address.
  Adapters.Items = {Adapter("eth0", "", ""), Adapter("eth0", "0.0.0.0", "255.0.0.0"),
                    Adapter("eth0", "10.0.0.1", "255.0.0.0")};
  EXPECT_FALSE(Cycle.IsAdapterUp()) << "the second decides: its first address is 0";
  Adapters.Items.erase(Adapters.Items.begin() + 1);
  EXPECT_TRUE(Cycle.IsAdapterUp());
  // Name matching is case-sensitive.
  Settings.GenIfName = "ETH0";
  EXPECT_FALSE(Cycle.IsAdapterUp()) << "names match case-sensitively";
}

TEST_F(SweepTest, TimerStartsADueSweepOnlyWhenTheAdapterIsUp)
{
  // Nothing is scheduled in the default settings, so the tick starts nothing.
  Cycle.TimerTick();
  EXPECT_TRUE(Factory.All.empty()) << "nothing scheduled";

  // One minute overdue, with the adapter down.
  Settings.GenNextRescan = Noon - 1.0 / 1440;
  Adapters.Items[0].IPv4Addrs = {0};
  Cycle.TimerTick();
  EXPECT_TRUE(Factory.All.empty());
  // The adapter is down, so nothing starts and the time stays overdue.
  EXPECT_DOUBLE_EQ(Noon - 1.0 / 1440, Settings.GenNextRescan) << "the sweep stays due";

  // The adapter is back, so the same overdue time now starts a sweep.
  Adapters.Items = {Adapter("eth0", "10.200.0.10", "255.255.255.0")};
  Cycle.TimerTick();
  EXPECT_EQ(4u, Factory.Running.size());
  EXPECT_TRUE(View.Errors.empty());

  // Due again while the sweep runs: only the next time moves on.
  Now = Noon + 45.5 / 1440;  // 12:45:30
  // Due again while a sweep runs, with Now set to 12:45:30 in the comment's terms.
  Settings.GenNextRescan = Noon;
  const int Cleared = View.Cleared;
  // No new sweep starts, because the list is not cleared.
  Cycle.TimerTick();
  EXPECT_EQ(Cleared, View.Cleared);
  EXPECT_EQ("13:15", ShortTimeToStr(Settings.GenNextRescan));
  // Now plus 30 minutes is 13:15:30; the seconds are dropped, giving Noon plus 75 minutes.
  EXPECT_NEAR(Noon + 75.0 / 1440, Settings.GenNextRescan, 1e-9) << "seconds set to 0";
}

TEST_F(SweepTest, MissingAdapterIsReportedUnlessSilent)
{
  Settings.GenIfName = "wlan9";
  // The silent start reports nothing.
  Cycle.StartNetworkScan(true);
  EXPECT_TRUE(View.Errors.empty());
  // A manual start reports the missing adapter.
  Cycle.ScanNowExecute();
  EXPECT_EQ(std::vector<std::string>{"Selected network adapter is unavailable: wlan9"}, View.Errors);
  Settings.GenIfName = "";
  // An empty adapter name is reported in words.
  Cycle.ScanOnStart();
  EXPECT_EQ("No network adapter is chosen", View.Errors.back());
  EXPECT_EQ(0, View.Alerts) << "no sweep, no end-of-sweep steps";

  // The switch leaves a due sweep to the timer.
  Settings.GenIfName = "eth0";
  // Half a day overdue.
  Settings.GenNextRescan = Noon - 0.5;
  // A start-up scan leaves the overdue sweep to the timer, so no worker starts.
  Cycle.ScanOnStart();
  EXPECT_TRUE(Factory.All.empty());
}

TEST(SweepTimeTest, ClearSecondsKeepsMilliseconds)
{
  // 12:34:56.789
  const double T = Noon + (34 * 60 + 56.789) / 86400.0;
  const double Cleared = SweepClearSeconds(T);
  // Whole seconds are dropped and the fraction is kept: 56.789 s becomes 0.789 s.
  EXPECT_NEAR(Noon + (34 * 60 + 0.789) / 86400.0, Cleared, 1e-9);
  EXPECT_EQ("12:34", ShortTimeToStr(Cleared));
  // The whole-day part of Noon formats as the start of the day, and one second before the next day
  // formats as the last minute.
  EXPECT_EQ("00:00", ShortTimeToStr(46370.0));
  EXPECT_EQ("23:59", ShortTimeToStr(46370.0 + 86399.0 / 86400));
}

// The device manager forgets a device whose row the main list still shows: the status bar's count, on
// every tick, only looks it up, so that it stays forgotten, and counts it as unknown, as its row shows it.
TEST_F(SweepTest, CountingARowOfAForgottenDeviceLeavesItForgotten)
{
  // The twenty-first device is known; the twentieth has no record until the sweep creates one.
  Store.Add("00:15:5D:00:00:21", true, "");
  StartSmallSweep("10.200.0.20-10.200.0.21");
  Report("10.200.0.20", Found("00:15:5D:00:00:20"));
  Report("10.200.0.21", Found("00:15:5D:00:00:21"));
  ASSERT_EQ(2u, View.Items.size());
  // The erased record belonged to the unknown row.
  Store.Devices.erase(MAC("00:15:5D:00:00:20"));
  // Each tick recounts the status bar.
  for (int Tick = 0; Tick < 4; ++Tick)
    Cycle.TimerTick();
  // The row without a record still counts as unknown, and the ticks do not recreate its record.
  EXPECT_EQ("1 / 1", View.Status[1]);
  EXPECT_EQ(nullptr, Store.Find(MAC("00:15:5D:00:00:20")));
}

// Only a full sweep, a due tick during a one-address sweep, a sighting that joins a full sweep, or
// accepting the settings moves GenNextRescan to Now plus 30 minutes. A one-address sweep alone
// leaves a pending or overdue time untouched and sets a time only when none is pending.
TEST_F(SweepTest, OnlyFullSweepsDueTicksAndTheSettingsMoveThePendingSchedule)
{
  // Pending is 10 minutes ahead, Due is 1 minute overdue, and Moved is 30 minutes ahead.
  const double Pending = Noon + 10.0 / 1440, Due = Noon - 1.0 / 1440, Moved = Noon + 30.0 / 1440;
  struct TCase
  {
    const char* What;
    double Before;
    std::function<void()> Run;
    double After;
  };
  // Each sighting is of a device new on the LAN: one already listed would be ignored.
  int Host = 70;
  // Captures Host by reference, and copies of this lambda share it, so each sighting in every case
  // gets a new address and MAC.
  auto Sighting = [this, &Host] {
    const std::string N = std::to_string(Host++);
    Cycle.DhcpNewDevice(IP("10.200.0." + N), MAC("00:15:5D:00:00:" + N));
  };
  auto DhcpSweep = [this, Sighting] {
    Sighting();
    EXPECT_EQ(1u, Factory.Running.size()) << "a one-address sweep";
    Factory.FinishAll();
  };
  auto FullSweep = [this] {
    StartSmallSweep("10.200.0.20-10.200.0.21");
    Factory.FinishAll();
  };
  // A sighting followed by a stop leaves the pending time untouched.
  const std::vector<TCase> Cases = {
      {"one-address sweep, sweep pending", Pending, DhcpSweep, Pending},
      {"one-address sweep, sweep due", Due, DhcpSweep, Due},
      {"one-address sweep, nothing pending", 0, DhcpSweep, Moved},
      {"one-address sweep stopped", Pending,
       [this, Sighting] {
         Sighting();
         Cycle.ScanNowExecute();
         Factory.FinishAll();
       },
       Pending},
      {"sighting that joins a full sweep", Pending,
       [this, Sighting] {
         StartSmallSweep("10.200.0.20-10.200.0.21");
         Sighting();
         Factory.FinishAll();
       },
       Moved},
      {"full sweep", Pending, FullSweep, Moved},
      {"due tick during a one-address sweep", Due,
       [this, Sighting] {
         Sighting();
         Cycle.TimerTick();
         Factory.FinishAll();
       },
       Moved},
      {"settings accepted", Pending, [this] { Cycle.ScheduleNextScan(); }, Moved},
  };
  // The cases run in order on one fixture, so each must end idle for the next one.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Cycle.CustomRanges.clear();
    // Each case starts from its own scheduled time.
    Settings.GenNextRescan = C.Before;
    C.Run();
    // No worker may still be running when a case ends.
    EXPECT_TRUE(Factory.Running.empty());
    EXPECT_DOUBLE_EQ(C.After, Settings.GenNextRescan);
  }
}

}  // namespace
