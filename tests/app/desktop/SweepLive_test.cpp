// The live probe-worker factory in a namespace LAN: reports reach the GUI thread's main context, and
// quitting stops running workers and waits for them within a bound. The sweep cycle with live workers
// against real peers: each peer once, whatever the ranges, and a peer that joins during the sweep.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "app/desktop/SweepLive.h"
#include "app/rules/MainSettings.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "tests/app/SweepRowsView.h"
#include "tests/lab/Lab.h"
#include "tests/lab/MainContext.h"

namespace {

using TClock = std::chrono::steady_clock;

// The threads of this process.
int TaskCount()
{
  int Count = 0;
  for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/task"))
    ++Count;
  return Count;
}

TEST(SweepLiveTest, ReportsComeThroughTheMainContextAndQuitWaitsWithinABound)
{
  SKW_LAB_OR_SKIP(Lab);
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", TLab::VendorMac(2));
  const auto Peer = Lab->AddHost("peer", "10.200.0.9/24", TLab::VendorMac(9));
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  // Reverse lookups end at once: no name server inside the lab.
  TProcOptions Opt;
  Opt.Binds = {
      {Lab->WriteFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"), "/etc/resolv.conf"}};
  Lab->RunIn(
      Mon.Ns,
      [&] {
        auto Factory = NewSweepWorkerFactory();
        std::vector<TWorkerReport> Reports;
        auto Keep = [&](ISweepWorker&, const TWorkerReport& R) { Reports.push_back(R); };

        // One live peer and one silent address, to the end.
        const auto Started = TClock::now();
        Factory->StartWorker(StrToIPAddr(Peer.Ip), false, Keep);
        Factory->StartWorker(StrToIPAddr("10.200.0.77"), false, Keep);
        // Seconds of time-outs are ahead of the silent address: still running a tenth of a second after its
        // worker was started shows that the wait is for it. Counted from before the start, so that a slow
        // start of the workers does not eat into those seconds.
        const auto Look =
            std::chrono::ceil<std::chrono::milliseconds>(Started + std::chrono::milliseconds(100) - TClock::now());
        EXPECT_FALSE(Factory->WaitAll(int(std::max<long long>(0, Look.count()))))
            << "the silent address takes its time-outs";
        EXPECT_TRUE(Factory->WaitAll(int(LoopBound.count()))) << "the two workers to end";
        EXPECT_TRUE(Reports.empty()) << "reports run on the main context only";
        ASSERT_TRUE(LoopUntil([&] { return Reports.size() >= 2; }, LoopBound)) << "the two reports";
        ASSERT_EQ(2u, Reports.size());
        for (const auto& R : Reports) {
          if (R.Address == StrToIPAddr(Peer.Ip)) {
            EXPECT_EQ(3, R.Results) << "echo reply and MAC";
            EXPECT_EQ(StrToHWAddr(Peer.Mac), R.MAC);
            EXPECT_GE(R.PingTime, 0);
          } else {
            EXPECT_EQ(0, R.Results);
            EXPECT_EQ(-1, R.PingTime);
          }
        }

        // Quit: detached workers on silent addresses stop after their current step and never report.
        Reports.clear();
        const int Threads = TaskCount();  // the two workers have ended: their reports ran, and freed them
        std::vector<ISweepWorker*> Running;
        for (int I = 20; I < 28; ++I)
          Running.push_back(Factory->StartWorker(StrToIPAddr("10.200.0." + std::to_string(I)), false, Keep));
        for (auto* W : Running) {
          W->Detach();
          W->Terminate();
        }
        // How soon they end (the echo under way, within its second, against three seconds for both attempts)
        // is a figure of bench_app_quit_lab: no bound on it both clears a second by ten times and stays within
        // half of three.
        EXPECT_TRUE(Factory->WaitAll(int(LoopBound.count()))) << "the stopped workers to end";
        // A worker is counted out just before its thread posts the completion that frees and joins it: once
        // the threads are gone, those completions are all there to run, and no finished thread is left
        // unjoined at exit.
        ASSERT_TRUE(LoopUntil([&] { return TaskCount() <= Threads; }, LoopBound)) << "the workers' threads to end";
        DispatchReady();
        EXPECT_TRUE(Reports.empty());
      },
      Opt);
}

// The rows, and the devices the end-of-sweep alert counts as unknown.
class TAlertRowsView : public TSweepRowsView
{
public:
  int Alerts = 0;
  std::vector<std::string> Alerted;  // "address MAC" of each unknown row at the last alert

  bool Lists(const std::string& Ip) const
  {
    return std::any_of(Items.begin(), Items.end(), [&](const auto& I) { return IPAddrToStr(I->IP) == Ip; });
  }
  void ShowError(const std::string& Text) override { ADD_FAILURE() << Text; }
  void AlertUnknownDevices() override
  {
    ++Alerts;
    Alerted.clear();
    for (const auto& I : Items)
      if (const TDeviceItem* Rec = DeviceDict()->Find(I->MAC); !Rec || !Rec->Known)
        Alerted.push_back(IPAddrToStr(I->IP) + " " + I->MAC.ToString());
  }
};

// Live workers, except for one address whose worker only reports when the test says so: a slow silent
// address that keeps the sweep running for as long as the test needs.
class THoldingFactory : public ISweepWorkerFactory
{
public:
  THoldingFactory(ISweepWorkerFactory& Inner, const TIPAddr& Held) : FInner(Inner), FHeld(Held) {}
  std::map<std::string, int> Starts;  // per address
  std::map<std::string, int> Ended;

  ISweepWorker* StartWorker(const TIPAddr& Address, bool OnlineRecog, TDone OnDone) override
  {
    const std::string Ip = IPAddrToStr(Address);
    ++Starts[Ip];
    TDone Count = [this, Ip, OnDone](ISweepWorker& W, const TWorkerReport& R) {
      ++Ended[Ip];
      OnDone(W, R);
    };
    if (!(Address == FHeld))
      return FInner.StartWorker(Address, OnlineRecog, Count);
    FRelease = [this, Count] {
      TWorkerReport Silent;
      Silent.Address = FHeld;
      Count(FStub, Silent);
    };
    return &FStub;
  }
  bool WaitAll(int TimeoutMs) override { return FInner.WaitAll(TimeoutMs); }
  void Release() { FRelease(); }

private:
  struct TStub : ISweepWorker
  {
    void Terminate() override {}
    void Detach() override {}
  } FStub;
  ISweepWorkerFactory& FInner;
  TIPAddr FHeld;
  std::function<void()> FRelease;
};

// Two overlapping ranges over three peers list each once and count each once in the alert; a peer whose
// address was probed before it joined and asked DHCP is probed again and listed in that same sweep.
TEST(SweepLiveTest, OverlappingRangesListEachPeerOnceAndAPeerThatJoinsLaterInTheSameSweep)
{
  SKW_LAB_OR_SKIP(Lab);
  const auto Mon = Lab->AddHost("mon", "10.200.0.2/24", TLab::VendorMac(2));
  std::vector<TLab::THost> Peers;
  for (unsigned I = 21; I <= 24; ++I)
    Peers.push_back(Lab->AddHost("p" + std::to_string(I), "10.200.0." + std::to_string(I) + "/24", TLab::VendorMac(I)));
  const TLab::THost& Late = Peers.back();
  Lab->Ip(Late.Ns, "addr del " + Late.Cidr + " dev eth0");  // not on the LAN yet
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  TProcOptions Opt;
  Opt.Binds = Lab->NoNameServerBinds();
  const std::string Db = Lab->Scratch() + "/Skeldwatch.DB";
  Lab->RunIn(
      Mon.Ns,
      [&] {
        SetDatabase(OpenDatabase(Db));
        TMainSettings Settings;
        Settings.GenIfName = "Ethernet (eth0)";
        Settings.GenMaxThreads = 64;
        Settings.AdvOnlineRecog = false;
        TAlertRowsView View;
        auto Adapters = NewSweepAdapters();
        auto Live = NewSweepWorkerFactory();
        THoldingFactory Workers(*Live, StrToIPAddr("10.200.0.25"));
        auto Store = NewSweepStore();
        TSweepCycle Cycle(Settings, View, *Adapters, Workers, *Store, [] { return Now(); });
        Cycle.CustomRanges = {TIPAddrPair::Create(StrToIPAddr("10.200.0.21"), StrToIPAddr("10.200.0.24")),
                              TIPAddrPair::Create(StrToIPAddr("10.200.0.22"), StrToIPAddr("10.200.0.25"))};

        Cycle.StartNetworkScan(false);
        ASSERT_TRUE(LoopUntil([&] { return Workers.Ended[Late.Ip] == 1; }, LoopBound))
            << "the probe of the late peer's address to end";
        EXPECT_FALSE(View.Lists(Late.Ip));
        ASSERT_TRUE(Cycle.IsScanning());

        // The peer joins and asks DHCP for its address; the sighting as the watcher hands it over.
        Lab->Ip(Late.Ns, "addr add " + Late.Cidr + " dev eth0");
        Lab->WaitAddressesUsable(Late.Ns, {Late.Ip});
        Cycle.DhcpNewDevice(StrToIPAddr(Late.Ip), StrToHWAddr(Late.Mac));
        Workers.Release();
        ASSERT_TRUE(LoopUntil([&] { return View.Alerts > 0; }, LoopBound)) << "the end of the sweep";

        EXPECT_EQ(1, View.Alerts);
        std::vector<std::string> Expected;
        for (const auto& P : Peers) {
          SCOPED_TRACE(P.Ip);
          EXPECT_EQ(P.Ip == Late.Ip ? 2 : 1, Workers.Starts[P.Ip]) << "probes";
          Expected.push_back(P.Ip + " " + StrToHWAddr(P.Mac).ToString());
        }
        std::vector<std::string> Listed;
        for (const auto* Row : View.Rows())
          Listed.push_back(IPAddrToStr(Row->IP) + " " + Row->MAC.ToString());
        std::sort(Listed.begin(), Listed.end());
        std::sort(View.Alerted.begin(), View.Alerted.end());
        EXPECT_EQ(Expected, Listed) << "one row per peer";
        EXPECT_EQ(Expected, View.Alerted) << "each unknown device once";
        Cycle.Shutdown(int(LoopBound.count()));
        DeviceListFinalize();
        SetDatabase(nullptr);
      },
      Opt);
}

}  // namespace

// A sighting is saved whole or not at all: a device row without its activity would count as seen
// in the device manager but be missing from the activity window.
TEST(SweepLiveStoreTest, SightingIsSavedWholeOrNotAtAll)
{
  char Dir[] = "/tmp/skw-sighting-XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  const std::string File = std::string(Dir) + "/Skeldwatch.DB";
  SetDatabase(OpenDatabase(File));
  ASSERT_EQ(GetDatabase()->FileName(), File);
  auto Store = NewSweepStore();
  TDeviceItem Seen(StrToHWAddr("00:1B:21:00:00:01"));
  Seen.LastSeen = Now();
  Store->SaveSighting(Seen, StrToIPAddr("10.200.0.9"));

  TDeviceItem Lost(StrToHWAddr("00:1B:21:00:00:02"));
  Lost.LastSeen = Now();
  GetDatabase()->Execute("ALTER TABLE ACTIVITY RENAME TO ACTIVITY_GONE");
  EXPECT_ANY_THROW(Store->SaveSighting(Lost, StrToIPAddr("10.200.0.10")));
  GetDatabase()->Execute("ALTER TABLE ACTIVITY_GONE RENAME TO ACTIVITY");

  auto Count = [](const std::string& Sql) {
    GetDatabase()->GetTable(Sql);
    return GetDatabase()->GetTableCell(1);
  };
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), "1");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ACTIVITY"), "1");
  SetDatabase(nullptr);
  std::filesystem::remove_all(Dir);
}

// The sightings of one turn of the main loop go to disk in one transaction: all of them, or none when
// one fails; a device dropped from the store meanwhile is skipped.
TEST(SweepLiveStoreTest, SightingsOfOneTurnAreSavedInOneTransaction)
{
  char Dir[] = "/tmp/skw-sightings-XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  SetDatabase(OpenDatabase(std::string(Dir) + "/Skeldwatch.DB"));
  auto Store = NewSweepStore();
  std::vector<TSighting> Batch;
  for (int I = 1; I <= 3; ++I) {
    const THWAddr Mac = StrToHWAddr("00:1B:21:00:01:0" + std::to_string(I));
    DeviceDict()->FindOrAdd(Mac)->LastSeen = Now();
    Batch.push_back({Mac, StrToIPAddr("10.200.0." + std::to_string(I))});
  }
  Batch.push_back({StrToHWAddr("00:1B:21:00:01:09"), StrToIPAddr("10.200.0.9")});  // not in the store
  auto Count = [](const std::string& Sql) {
    GetDatabase()->GetTable(Sql);
    return GetDatabase()->GetTableCell(1);
  };

  GetDatabase()->Execute("ALTER TABLE ACTIVITY RENAME TO ACTIVITY_GONE");
  EXPECT_ANY_THROW(Store->SaveSightings(Batch));
  GetDatabase()->Execute("ALTER TABLE ACTIVITY_GONE RENAME TO ACTIVITY");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), "0") << "a failed batch leaves no part behind";

  Store->SaveSightings(Batch);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), "3");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ACTIVITY"), "3");
  EXPECT_EQ(Count("SELECT IPADDR FROM ACTIVITY WHERE HWADDR='00:1B:21:00:01:02'"), "10.200.0.2");
  DeviceListFinalize();
  SetDatabase(nullptr);
  std::filesystem::remove_all(Dir);
}
