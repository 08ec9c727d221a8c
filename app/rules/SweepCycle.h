// The sweep cycle of the main window: the address queue, the running probe workers, the known-device
// rules and the end of a sweep. Nothing here touches GTK: the window drives it through ISweepView and
// the outside world comes in through small interfaces, so tests run it with doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/Common.h"
#include "core/base/DateTime.h"
#include "core/data/DeviceList.h"
#include "net/NetUtil.h"

class TMainSettings;

// Addresses waiting for a worker, and those a worker is probing. An address is held once: queuing it
// again while it waits or is probed does nothing, so overlapping ranges probe it once. Once its probe has
// ended it may be queued again, so that a device that asks DHCP after its address was probed is probed in
// the same sweep.
class TCustomQueue
{
public:
  void Enqueue(const TIPAddr& IP);
  // The first waiting address; it stays held until ProbeEnded.
  TIPAddr Dequeue();
  void ProbeEnded(const TIPAddr& IP);
  void Reserve(std::size_t N) { FHeld.reserve(N); }
  void Clear();
  // Waiting, or being probed.
  bool Contains(const TIPAddr& IP) const { return FHeld.count(IP) != 0; }
  std::size_t Count() const { return FItems.size(); }
  bool IsEmpty() const { return FItems.empty(); }
  const std::deque<TIPAddr>& Items() const { return FItems; }

private:
  std::deque<TIPAddr> FItems;
  std::unordered_set<TIPAddr> FHeld;
};

// One accepted result: one row of the main list, owned by that row.
class TFoundDeviceItem
{
public:
  THWAddr MAC{};
  TIPAddr IP{};
  int32_t PingTime = -1;
  std::string Name;
  uint16_t HttpPort = 0;
  std::unique_ptr<TDeviceId> DeviceId;

  void SetDeviceId(const TDeviceId* Source);
};

// What a finished probe worker found, read on the GUI thread after its body ended.
struct TWorkerReport
{
  TIPAddr Address{};
  THWAddr MAC{};
  uint8_t Results = 0;  // bit 0: echo reply, bit 1: MAC found in the neighbour table
  std::string HostName;
  int32_t PingTime = -1;
  uint16_t WebPort = 0;
  const TDeviceId* DeviceId = nullptr;  // the worker's own; copied, never kept
};

// A running probe worker as the cycle sees it.
class ISweepWorker
{
public:
  virtual ~ISweepWorker() = default;
  virtual void Terminate() = 0;  // stop before the next probe step
  virtual void Detach() = 0;     // never call back
};

class ISweepWorkerFactory
{
public:
  using TDone = std::function<void(ISweepWorker&, const TWorkerReport&)>;
  virtual ~ISweepWorkerFactory() = default;
  // Starts a worker on Address; OnDone runs later on the GUI thread. Throws when no thread can be made.
  virtual ISweepWorker* StartWorker(const TIPAddr& Address, bool OnlineRecog, TDone OnDone) = 0;
  // Waits until every started worker has ended, at most TimeoutMs; true when none is left.
  virtual bool WaitAll(int TimeoutMs) = 0;
};

// One network adapter as the sweep needs it.
struct TSweepAdapter
{
  std::string DisplayName;
  THWAddr HWAddr{};
  std::vector<uint32_t> IPv4Addrs;  // network order
  std::vector<uint32_t> IPv4Masks;  // parallel to IPv4Addrs
  std::vector<TIn6_addr> IPv6Addrs;
  TIPAddrList Gateways;
};

class ISweepAdapters
{
public:
  virtual ~ISweepAdapters() = default;
  // A fresh list of the running adapters.
  virtual std::vector<TSweepAdapter> List() = 0;
};

// One accepted result waiting to be written: the device's MAC and the address it was seen at.
struct TSighting
{
  THWAddr MAC{};
  TIPAddr IP{};
};

// The device store, the prefix rules and the database, as far as the sweep uses them.
class ISweepStore
{
public:
  virtual ~ISweepStore() = default;
  virtual TDeviceItem* Find(const THWAddr& MAC) = 0;
  virtual TDeviceItem* FindOrAdd(const THWAddr& MAC) = 0;
  virtual bool FindRule(const THWAddr& MAC, std::string& Info) = 0;
  virtual void SaveDevice(TDeviceItem& Item) = 0;
  virtual void AddActivity(const THWAddr& MAC, const TIPAddr& IP) = 0;
  // One sighting: the device row and this hour's activity row, saved together.
  virtual void SaveSighting(TDeviceItem& Item, const TIPAddr& IP)
  {
    SaveDevice(Item);
    AddActivity(Item.MAC, IP);
  }
  // Several sightings, each saved from its device's record as it is now; a device no longer stored is
  // skipped.
  virtual void SaveSightings(const std::vector<TSighting>& Sightings)
  {
    for (const auto& S : Sightings)
      if (TDeviceItem* Rec = Find(S.MAC))
        SaveSighting(*Rec, S.IP);
  }
};

// The window as the sweep sees it.
class ISweepView
{
public:
  virtual ~ISweepView() = default;
  virtual void ClearRows() = 0;  // frees the rows' items
  virtual void AddRow(std::unique_ptr<TFoundDeviceItem> Item) = 0;
  // In the order the list shows them (its sort order): the alerts list the devices as the user sees them.
  virtual std::vector<const TFoundDeviceItem*> Rows() const = 0;
  virtual void SetStatusText(int Panel, const std::string& Text) = 0;
  // The hint shown over a panel (its tooltip); empty for none.
  virtual void SetStatusHint(int /*Panel*/, const std::string& /*Text*/) {}
  virtual void SetProgressMax(int Max) = 0;  // minimum 0
  virtual void SetProgressPosition(int Position) = 0;
  virtual void StepProgress() = 0;
  // The scan command's faces: stop ("Stop Now", picture 4) or scan ("Scan Now", picture 0).
  virtual void SetScanFace(bool StopFace) = 0;
  virtual void ShowError(const std::string& Text) = 0;  // error message box
  virtual void AlertUnknownDevices() = 0;
  virtual void SaveSettings() = 0;
  // Runs Call on a later turn of the main loop.
  virtual void Defer(std::function<void()> Call) = 0;
};

// The adapters of a list as the sweep and the settings window see them.
std::vector<TSweepAdapter> SweepAdaptersOf(const TIfList& List);

class TSweepCycle
{
public:
  using TClock = std::function<TDateTime()>;

  TSweepCycle(TMainSettings& Settings, ISweepView& View, ISweepAdapters& Adapters, ISweepWorkerFactory& Factory,
              ISweepStore& Store, TClock Now);
  ~TSweepCycle();

  // Largest number of addresses one sweep queues: a rogue DHCP server can hand out a /8.
  static constexpr uint64_t MaxSweepAddresses = 65536;
  // Workers started per turn of the main loop when a sweep begins.
  static constexpr int64_t WorkerStartBatch = 32;

  // Run state.
  std::vector<ISweepWorker*> Workers;
  TCustomQueue ScanQueue;
  std::vector<TSweepAdapter> Adapters;
  THWAddr OwnMAC{};
  TIPAddrList Gateways;
  TIPAddrList OwnAddresses;
  TIPAddrPairList CustomRanges;  // the user's ranges; when empty the subnet is swept
  bool StopRequested = false;
  bool Quitting = false;

  void TimerTick();  // the 500 ms tick once the window is ready
  void UpdateStatusBar();
  std::string DeviceCountText();
  bool IsScanScheduled() const;
  bool IsScanning() const { return !Workers.empty(); }
  bool IsAdapterUp();
  bool FindAdapterIndex(std::size_t& Index) const;
  void ScheduleNextScan();
  void StartScan(bool Silent, const TIPAddr& Target);
  void StartNetworkScan(bool Silent);
  void EnqueueAddress(const TIPAddr& IP);
  void StartNextWorker();
  void WorkerTerminated(ISweepWorker& Worker, const TWorkerReport& Report);
  void ShowStopButton();
  void ShowScanButton();
  void ScanNowExecute();  // acScanNow: start a sweep, or stop the running one
  void ScanOnStart();     // the "scan" switch
  void DhcpNewDevice(const TIPAddr& IP, const THWAddr& MAC);
  // Quit: no end-of-sweep steps any more; running workers are told to stop and awaited (bounded).
  bool Shutdown(int TimeoutMs);
  // Writes the accepted results still waiting, in one transaction. Results that arrive in one turn of
  // the main loop wait for its end: a burst of them then costs one wait for the disk, not one each.
  void FlushSightings();

  // Why the last sweep queued nothing (English, shown translated while idle), else empty.
  const std::string& SweepNote() const { return FNote; }
  // A note (English) shown in place of "Idle" until the next sweep starts: said once, not on every tick.
  void SetIdleNote(const std::string& English)
  {
    FNote = English;
    UpdateSweepPanels();
  }
  // A state that lasts beyond sweeps (English; empty when it is over): shown in place of "Idle" when no
  // sweep note is, and whole, as the state panel's hint, during sweeps too, since the panel may cut it.
  void SetStandingNote(const std::string& English)
  {
    FStandingNote = English;
    UpdateSweepPanels();
  }

private:
  TMainSettings& FSettings;
  ISweepView& FView;
  ISweepAdapters& FAdapters;
  ISweepWorkerFactory& FFactory;
  ISweepStore& FStore;
  TClock FNow;
  bool FSweepActive = false;  // between StartScan and the end-of-sweep steps
  bool FOneAddress = false;   // the sweep was started for one address by the DHCP watcher
  uint64_t FSweepNumber = 0;  // counts full sweeps; a deferred batch of an older one is dropped
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  std::vector<TSighting> FPending;  // accepted results of this turn of the main loop, not yet written
  bool FFailureShown = false;       // a store failure was shown in this sweep
  std::string FLastWriteFailure;    // the last write failure shown, until a write succeeds again
  std::string FNote;
  std::string FStandingNote;

  void QueueAdapterAddresses(const TSweepAdapter& Adapter);
  void StartWorkers(uint64_t Sweep, int64_t Count);
  void EndSweep();
  void UpdateSweepPanels();                     // panels 0 to 2
  std::string AdapterMissingText() const;       // panel 3 and the message when the adapter is not there
  bool ReportFailure(const std::exception& E);  // false when a failure was shown in this sweep already
  void ReportWriteFailure(const std::exception& E);
  void QueueSighting(const THWAddr& MAC, const TIPAddr& IP);
  bool IsOwnAddress(const TIPAddr& IP) const;
  bool IsGateway(const TIPAddr& IP) const;
};

// The time with its seconds field set to 0 (milliseconds kept).
TDateTime SweepClearSeconds(TDateTime Time);

// Network text made safe to show: valid UTF-8, shown as plain text.
std::string SweepPlainText(const std::string& Text);
