// The live forms of the sweep's seams: probe worker threads, the adapter list, the device store,
// the prefix rules and the program database.
#include "app/desktop/SweepLive.h"

#include <condition_variable>
#include <mutex>

#include "core/data/Database.h"
#include "core/data/PartialMatch.h"
#include "core/discovery/ThreadPool.h"
#include "net/Deadline.h"

// ---------------------------------------------------------------------------------------------
// Live seams

namespace {

// Lists the current network adapters in the sweep's form.
class TLiveAdapters final : public ISweepAdapters
{
public:
  std::vector<TSweepAdapter> List() override { return SweepAdaptersOf(*NewIfList()); }
};

// Passes each call to the global device dictionary, prefix list or database.
class TLiveStore final : public ISweepStore
{
public:
  TDeviceItem* Find(const THWAddr& MAC) override { return DeviceDict()->Find(MAC); }
  TDeviceItem* FindOrAdd(const THWAddr& MAC) override { return DeviceDict()->FindOrAdd(MAC); }
  bool FindRule(const THWAddr& MAC, std::string& Info) override { return PartialList()->FindRule(MAC, Info); }
  void SaveDevice(TDeviceItem& Item) override { GetDatabase()->SaveDevice(Item); }
  void AddActivity(const THWAddr& MAC, const TIPAddr& IP) override { GetDatabase()->AddActivity(MAC, IP); }
  // One commit, and so one wait for the disk, per sighting instead of two.
  void SaveSighting(TDeviceItem& Item, const TIPAddr& IP) override
  {
    TDatabase* Db = GetDatabase();
    TTransaction T(*Db);
    Db->SaveDevice(Item);
    Db->AddActivity(Item.MAC, IP);
    T.Commit();
  }
  // A sighting whose MAC is no longer in the device dictionary is skipped. All the rest are
  // written inside one transaction.
  void SaveSightings(const std::vector<TSighting>& Sightings) override
  {
    TDatabase* Db = GetDatabase();
    TTransaction T(*Db);
    for (const auto& S : Sightings)
      if (TDeviceItem* Rec = DeviceDict()->Find(S.MAC)) {
        Db->SaveDevice(*Rec);
        Db->AddActivity(Rec->MAC, S.IP);
      }
    T.Commit();
  }
};

}  // namespace

std::unique_ptr<ISweepAdapters> NewSweepAdapters() { return std::make_unique<TLiveAdapters>(); }
std::unique_ptr<ISweepStore> NewSweepStore() { return std::make_unique<TLiveStore>(); }

namespace {

// Probe workers still inside their body, so that quitting can wait for them.
struct TRunningCount
{
  std::mutex Lock;
  std::condition_variable Changed;
  int Running = 0;
};

// Wraps a probe thread so the sweep sees it as an ISweepWorker and its exit is counted.
class TSweepWorkerThread final : public TWorkerThread, public ISweepWorker
{
public:
  TSweepWorkerThread(const TIPAddr& Address, bool OnlineRecog, std::shared_ptr<TRunningCount> Count)
      : TWorkerThread(Address, OnlineRecog), FCount(std::move(Count))
  {}

  void Terminate() override { TThread::Terminate(); }
  // With OnTerminate cleared, the sweep's done callback is no longer called for this worker.
  void Detach() override { OnTerminate = nullptr; }

  // Copies the probe's findings into a plain report, narrowing Results to eight bits.
  TWorkerReport Report() const
  {
    TWorkerReport R;
    R.Address = Address;
    R.MAC = MAC;
    R.Results = static_cast<uint8_t>(Results);
    R.HostName = HostName;
    R.PingTime = PingTime;
    R.WebPort = WebPort;
    R.DeviceId = DeviceId.get();
    return R;
  }

protected:
  void Execute() override
  {
    // Exceptions are swallowed so the count below is always lowered; otherwise WaitAll would wait
    // out its whole timeout.
    try {
      TWorkerThread::Execute();
    } catch (...) {
    }
    std::lock_guard<std::mutex> Guard(FCount->Lock);
    --FCount->Running;
    FCount->Changed.notify_all();
  }

private:
  std::shared_ptr<TRunningCount> FCount;
};

class TLiveWorkerFactory final : public ISweepWorkerFactory
{
public:
  ISweepWorker* StartWorker(const TIPAddr& Address, bool OnlineRecog, TDone OnDone) override
  {
    auto* Worker = new TSweepWorkerThread(Address, OnlineRecog, FCount);
    // The callback gets both the worker and a report built when the thread ends.
    Worker->OnTerminate = [OnDone = std::move(OnDone)](TThread* Thread) {
      auto* Done = static_cast<TSweepWorkerThread*>(Thread);
      OnDone(*Done, Done->Report());
    };
    Worker->FreeOnTerminate = true;
    {
      // Counted before Start, so the thread's own decrement can never come first and push Running
      // below zero.
      std::lock_guard<std::mutex> Guard(FCount->Lock);
      ++FCount->Running;
    }
    // If the thread cannot start, the count is restored, the worker is deleted and the exception
    // is passed on.
    try {
      Worker->Start();
    } catch (...) {
      {
        std::lock_guard<std::mutex> Guard(FCount->Lock);
        --FCount->Running;
      }
      delete Worker;
      throw;
    }
    return Worker;
  }

  bool WaitAll(int TimeoutMs) override
  {
    std::unique_lock<std::mutex> Guard(FCount->Lock);
    // Returns true as soon as no worker is left in its body, or false once the timeout has passed
    // with some still running.
    return FCount->Changed.wait_until(Guard, TDeadline(TimeoutMs).End(), [this] { return FCount->Running == 0; });
  }

private:
  // Shared with every worker, so the count stays valid for a worker that outlives the factory.
  std::shared_ptr<TRunningCount> FCount = std::make_shared<TRunningCount>();
};

}  // namespace

std::unique_ptr<ISweepWorkerFactory> NewSweepWorkerFactory() { return std::make_unique<TLiveWorkerFactory>(); }
