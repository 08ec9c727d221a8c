#include "app/rules/SweepCycle.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <glib.h>

#include "app/rules/MainSettings.h"
#include "core/base/DebugLog.h"
#include "core/base/Lang.h"
#include "core/base/ShownText.h"

// ---------------------------------------------------------------------------------------------
// TCustomQueue

void TCustomQueue::Enqueue(const TIPAddr& IP)
{
  if (FHeld.insert(IP).second)
    FItems.push_back(IP);
}

TIPAddr TCustomQueue::Dequeue()
{
  TIPAddr IP = FItems.front();
  FItems.pop_front();
  return IP;
}

void TCustomQueue::ProbeEnded(const TIPAddr& IP) { FHeld.erase(IP); }

void TCustomQueue::Clear()
{
  FItems.clear();
  FHeld.clear();
}

// ---------------------------------------------------------------------------------------------
// TFoundDeviceItem

void TFoundDeviceItem::SetDeviceId(const TDeviceId* Source)
{
  if (Source)
    DeviceId = std::make_unique<TDeviceId>(*Source);
  else
    DeviceId.reset();
}

std::string SweepPlainText(const std::string& Text)
{
  if (g_utf8_validate(Text.data(), static_cast<gssize>(Text.size()), nullptr))
    return Text;
  gchar* Valid = g_utf8_make_valid(Text.data(), static_cast<gssize>(Text.size()));
  std::string Result(Valid);
  g_free(Valid);
  return Result;
}

TDateTime SweepClearSeconds(TDateTime Time)
{
  TDateParts Parts = DecodeDateTime(Time);
  Parts.Second = 0;
  TDateTime Result = Time;
  TryEncodeDateTime(Parts, Result);
  return Result;
}

// ---------------------------------------------------------------------------------------------
// TSweepCycle

namespace {

bool IsBlank(const std::string& Text)
{
  for (unsigned char C : Text)
    if (C > ' ')
      return false;
  return true;
}

bool IsAllOnes(const THWAddr& MAC)
{
  for (auto Octet : MAC.Octets)
    if (Octet != 0xFF)
      return false;
  return true;
}

}  // namespace

TSweepCycle::TSweepCycle(TMainSettings& Settings, ISweepView& View, ISweepAdapters& Adapters,
                         ISweepWorkerFactory& Factory, ISweepStore& Store, TClock Now)
    : FSettings(Settings), FView(View), FAdapters(Adapters), FFactory(Factory), FStore(Store), FNow(std::move(Now))
{}

TSweepCycle::~TSweepCycle()
{
  for (auto* Worker : Workers)
    Worker->Detach();
}

void TSweepCycle::TimerTick()
{
  UpdateStatusBar();
  if (!IsScanScheduled())
    return;
  if (!(FNow() > FSettings.GenNextRescan))
    return;
  // An unavailable adapter leaves the sweep due: it starts on the first tick after it comes back.
  if (!IsAdapterUp())
    return;
  if (IsScanning()) {
    ScheduleNextScan();
    return;
  }
  StartNetworkScan(true);
}

void TSweepCycle::UpdateStatusBar()
{
  UpdateSweepPanels();
  FView.SetStatusText(3, IsAdapterUp() ? ShortText(FSettings.GenIfName) : AdapterMissingText());
}

std::string TSweepCycle::AdapterMissingText() const
{
  if (FSettings.GenIfName.empty())
    return Tr("No network adapter is chosen");
  return FormatTr("Selected network adapter is unavailable: %s", FSettings.GenIfName);
}

void TSweepCycle::UpdateSweepPanels()
{
  if (IsScanning()) {
    FView.SetStatusText(0, StopRequested ? Tr("Stopping...") : Tr("Scanning network..."));
    FView.SetStatusText(2, "");
  } else {
    FView.SetStatusText(0, Tr(!FNote.empty() ? FNote : !FStandingNote.empty() ? FStandingNote : "Idle"));
    if (IsScanScheduled())
      FView.SetStatusText(2, FormatTr("Next scan at %s", ShortTimeToStr(FSettings.GenNextRescan)));
    else
      FView.SetStatusText(2, Tr("Not scheduled"));
  }
  FView.SetStatusHint(0, FStandingNote.empty() ? std::string() : Tr(FStandingNote));
  FView.SetStatusText(1, DeviceCountText());
}

std::string TSweepCycle::DeviceCountText()
{
  // Only looked up: a device forgotten while its row is still listed stays forgotten, and counts as
  // unknown, as its row shows it.
  int Known = 0, Unknown = 0;
  for (const auto* Item : FView.Rows()) {
    const TDeviceItem* Rec = FStore.Find(Item->MAC);
    if (Rec && Rec->Known)
      ++Known;
    else
      ++Unknown;
  }
  return std::to_string(Known) + " / " + std::to_string(Unknown);
}

bool TSweepCycle::IsScanScheduled() const
{
  return std::trunc(FSettings.GenNextRescan) != 0 && FSettings.GenRescanFreq > 0;
}

bool TSweepCycle::IsAdapterUp()
{
  for (const auto& Adapter : FAdapters.List()) {
    if (Adapter.DisplayName != FSettings.GenIfName || Adapter.IPv4Addrs.empty())
      continue;
    return Adapter.IPv4Addrs.front() != 0;
  }
  return false;
}

bool TSweepCycle::FindAdapterIndex(std::size_t& Index) const
{
  for (std::size_t I = 0; I < Adapters.size(); ++I)
    if (Adapters[I].DisplayName == FSettings.GenIfName) {
      Index = I;
      return true;
    }
  return false;
}

void TSweepCycle::ScheduleNextScan()
{
  FSettings.GenNextRescan = SweepClearSeconds(FNow() + static_cast<double>(FSettings.GenRescanFreq) / 1440.0);
}

void TSweepCycle::StartNetworkScan(bool Silent) { StartScan(Silent, TIPAddr{}); }

void TSweepCycle::EnqueueAddress(const TIPAddr& IP)
{
  if (IP.IsNetwork() || IP.IsBroadcast())
    return;
  ScanQueue.Enqueue(IP);
}

void TSweepCycle::StartScan(bool Silent, const TIPAddr& Target)
{
  Adapters = FAdapters.List();
  FView.ClearRows();
  ScanQueue.Clear();
  FFailureShown = false;
  FNote.clear();

  if (!Target.IsEmpty()) {
    // One address from the DHCP watcher: own addresses, gateways and the progress range stay.
    FSweepActive = true;
    FOneAddress = true;
    EnqueueAddress(Target);
    ShowStopButton();
    StartNextWorker();
    UpdateStatusBar();
    return;
  }

  std::size_t Index = 0;
  if (!FindAdapterIndex(Index)) {
    if (!Silent)
      FView.ShowError(AdapterMissingText());
    UpdateStatusBar();
    return;
  }
  const TSweepAdapter& Chosen = Adapters[Index];

  FSweepActive = true;
  FOneAddress = false;
  OwnMAC = Chosen.HWAddr;
  TDeviceItem* NewOwn = nullptr;
  if (!FStore.Find(OwnMAC)) {
    NewOwn = FStore.FindOrAdd(OwnMAC);
    NewOwn->Known = true;
    NewOwn->Info = Tr("This computer");
  }

  OwnAddresses.clear();
  Gateways.clear();
  for (const auto& Adapter : Adapters) {
    for (const auto& Gateway : Adapter.Gateways)
      Gateways.push_back(Gateway);
    for (auto V4 : Adapter.IPv4Addrs)
      OwnAddresses.push_back(TIPAddr::FromIPv4(V4));
    for (const auto& V6 : Adapter.IPv6Addrs)
      OwnAddresses.push_back(TIPAddr::FromIPv6(V6));
  }

  if (!Chosen.IPv4Addrs.empty() && !Chosen.IPv4Masks.empty())
    QueueAdapterAddresses(Chosen);

  DebugLog("sweep: started, " + std::to_string(ScanQueue.Count()) + " addresses queued");
  FView.SetProgressMax(static_cast<int>(ScanQueue.Count()));
  FView.SetProgressPosition(0);
  ShowStopButton();
  StartWorkers(++FSweepNumber, std::max<int64_t>(1, FSettings.GenMaxThreads));
  // Saved once the first workers run: a database write can take a while, the probes need not wait.
  if (NewOwn) {
    try {
      FStore.SaveDevice(*NewOwn);
      FLastWriteFailure.clear();
    } catch (const std::exception& E) {
      ReportWriteFailure(E);
    }
  }
  UpdateStatusBar();
}

void TSweepCycle::StartWorkers(uint64_t Sweep, int64_t Count)
{
  // Thread creation costs a few milliseconds each: a batch per turn of the main loop keeps the
  // window responsive while a sweep starts its workers.
  if (Sweep != FSweepNumber)
    return;
  const int64_t Batch = std::min<int64_t>(Count, WorkerStartBatch);
  for (int64_t I = 0; I < Batch && FSweepActive; ++I)
    StartNextWorker();
  if (Count > Batch && FSweepActive && !StopRequested && !Quitting && !ScanQueue.IsEmpty()) {
    std::weak_ptr<bool> Alive = FAlive;
    FView.Defer([this, Alive, Sweep, Rest = Count - Batch] {
      if (!Alive.expired())
        StartWorkers(Sweep, Rest);
    });
  }
}

void TSweepCycle::QueueAdapterAddresses(const TSweepAdapter& Adapter)
{
  struct TSpan
  {
    uint32_t First, Last;  // host order, inclusive
  };
  std::vector<TSpan> Spans;
  if (CustomRanges.empty()) {
    uint32_t First = 0, Last = 0;
    if (!GetSubnetRange(Adapter.IPv4Addrs.front(), Adapter.IPv4Masks.front(), First, Last))
      return;
    Spans.push_back({IPv4ToHostOrder(First), IPv4ToHostOrder(Last)});
  } else {
    for (const auto& Range : CustomRanges) {
      if (Range.First.AddrType != atIPv4 || Range.Last.AddrType != atIPv4 || !Range.IsValid())
        continue;
      uint32_t First = IPv4ToHostOrder(Range.First.V4), Last = IPv4ToHostOrder(Range.Last.V4);
      if (First > Last)
        continue;
      Spans.push_back({First, Last});
    }
    // Stored ranges without an IPv4 one (by an older version, or by hand): said, not swept as nothing.
    if (Spans.empty()) {
      FNote = "No valid custom IP address ranges found";
      return;
    }
  }

  // Counted as the settings window counts: overlaps twice. Queuing takes each address once.
  uint64_t Total = 0;
  for (const auto& Span : Spans)
    if (Span.Last >= Span.First)
      Total += uint64_t(Span.Last) - Span.First + 1;
  if (Total > MaxSweepAddresses) {
    FNote = "Too large IP address range entered";
    return;
  }
  ScanQueue.Reserve(Total);
  for (const auto& Span : Spans)
    if (Span.Last >= Span.First)
      for (uint64_t H = Span.First; H <= Span.Last; ++H)
        EnqueueAddress(TIPAddr::FromIPv4(HostOrderToIPv4(static_cast<uint32_t>(H))));
}

void TSweepCycle::StartNextWorker()
{
  for (;;) {
    if (StopRequested || Quitting || ScanQueue.IsEmpty()) {
      if (IsScanning() || Quitting || !FSweepActive)
        return;
      EndSweep();
      return;
    }
    const TIPAddr IP = ScanQueue.Dequeue();
    try {
      ISweepWorker* Worker = FFactory.StartWorker(
          IP, FSettings.AdvOnlineRecog,
          [this](ISweepWorker& Done, const TWorkerReport& Report) { WorkerTerminated(Done, Report); });
      Workers.push_back(Worker);
      return;
    } catch (const std::exception& E) {
      // No thread for this address: it counts as probed, and the next one is tried.
      ScanQueue.ProbeEnded(IP);
      ReportFailure(E);
      FView.StepProgress();
    }
  }
}

void TSweepCycle::QueueSighting(const THWAddr& MAC, const TIPAddr& IP)
{
  FPending.push_back({MAC, IP});
  if (FPending.size() > 1)
    return;  // the flush is already due
  std::weak_ptr<bool> Alive = FAlive;
  FView.Defer([this, Alive] {
    if (!Alive.expired())
      FlushSightings();
  });
}

void TSweepCycle::FlushSightings()
{
  if (FPending.empty())
    return;
  std::vector<TSighting> Batch;
  Batch.swap(FPending);
  try {
    FStore.SaveSightings(Batch);
    FLastWriteFailure.clear();
  } catch (const std::exception& E) {
    ReportWriteFailure(E);
  }
}

void TSweepCycle::EndSweep()
{
  DebugLog("sweep: ended");
  FlushSightings();  // the sweep's results are on disk before its alerts and the settings save
  FSweepActive = false;
  StopRequested = false;
  FView.SetProgressPosition(0);
  ShowScanButton();
  try {
    FView.AlertUnknownDevices();
  } catch (const std::exception& E) {
    ReportFailure(E);
  }
  // A one-address sweep leaves a pending schedule as it is: on a LAN where some device renews its lease
  // more often than the interval, moving it each time would keep the scheduled sweep from ever running.
  if (!FOneAddress || !IsScanScheduled())
    ScheduleNextScan();
  try {
    FView.SaveSettings();
  } catch (const std::exception& E) {
    ReportWriteFailure(E);
  }
  UpdateStatusBar();
}

bool TSweepCycle::IsOwnAddress(const TIPAddr& IP) const
{
  return std::find(OwnAddresses.begin(), OwnAddresses.end(), IP) != OwnAddresses.end();
}

bool TSweepCycle::IsGateway(const TIPAddr& IP) const
{
  return std::find(Gateways.begin(), Gateways.end(), IP) != Gateways.end();
}

void TSweepCycle::WorkerTerminated(ISweepWorker& Worker, const TWorkerReport& Report)
{
  FView.StepProgress();

  const bool Own = IsOwnAddress(Report.Address);
  const bool Accepted = (Report.Results != 0 && !Report.MAC.IsEmpty() && !IsAllOnes(Report.MAC)) || Own;
  if (Accepted) {
    try {
      auto Item = std::make_unique<TFoundDeviceItem>();
      Item->IP = Report.Address;
      Item->Name = SweepPlainText(Report.HostName);
      Item->PingTime = Report.PingTime;
      Item->HttpPort = Report.WebPort;
      Item->SetDeviceId(Report.DeviceId);
      Item->MAC = Own ? OwnMAC : Report.MAC;
      const THWAddr MAC = Item->MAC;

      std::string RuleInfo;
      if (FStore.FindRule(MAC, RuleInfo)) {
        TDeviceItem* Rec = FStore.FindOrAdd(MAC);
        Rec->Known = true;
        Rec->Info = RuleInfo;
      }
      if (FSettings.AdvAutoKnownLaa && (MAC.Octets[0] & 2) != 0) {
        TDeviceItem* Rec = FStore.FindOrAdd(MAC);
        Rec->Known = true;
        Rec->Info = Tr("Locally administered address");
      }
      if (!FStore.Find(MAC) && IsGateway(Report.Address)) {
        TDeviceItem* Rec = FStore.FindOrAdd(MAC);
        Rec->Known = true;
        Rec->Info = Tr("Internet gateway");
      }
      TDeviceItem* Rec = FStore.FindOrAdd(MAC);
      if (Item->DeviceId && IsBlank(Rec->Info))
        Rec->Info = SweepPlainText(DescribeDeviceId(*Item->DeviceId));
      Rec->LastSeen = FNow();
      FView.AddRow(std::move(Item));
      QueueSighting(MAC, Report.Address);
    } catch (const std::exception& E) {
      ReportFailure(E);
    }
  }

  Workers.erase(std::remove(Workers.begin(), Workers.end(), &Worker), Workers.end());
  ScanQueue.ProbeEnded(Report.Address);
  // The adapter panel is left to the timer's tick: listing the adapters after each of a burst of
  // reports would hold up the window.
  UpdateSweepPanels();
  StartNextWorker();
}

void TSweepCycle::ShowStopButton() { FView.SetScanFace(true); }

void TSweepCycle::ShowScanButton()
{
  ScanQueue.Clear();
  FView.SetScanFace(false);
}

void TSweepCycle::ScanNowExecute()
{
  if (!IsScanning()) {
    StartNetworkScan(false);
    return;
  }
  StopRequested = true;
  for (auto* Worker : Workers)
    Worker->Terminate();
  UpdateStatusBar();
}

void TSweepCycle::ScanOnStart()
{
  // A due sweep is left to the timer once the window is ready.
  if (IsScanScheduled() && FNow() > FSettings.GenNextRescan)
    return;
  if (IsScanning())
    return;
  StartNetworkScan(false);
}

void TSweepCycle::DhcpNewDevice(const TIPAddr& IP, const THWAddr& MAC)
{
  if (!IP.IsPrivate())
    return;
  if (MAC.IsEmpty() || IsAllOnes(MAC))
    return;
  try {
    if (FStore.FindOrAdd(MAC)->Known)
      return;
  } catch (const std::exception& E) {
    ReportFailure(E);
    return;
  }
  for (const auto* Row : FView.Rows())
    if (Row->IP == IP && Row->MAC == MAC)
      return;
  if (IsScanning()) {
    // The next finished worker picks it up. An address whose probe has ended is queued again: its device
    // may have joined since.
    if (!ScanQueue.Contains(IP))
      EnqueueAddress(IP);
    return;
  }
  StartScan(true, IP);
}

bool TSweepCycle::Shutdown(int TimeoutMs)
{
  FlushSightings();
  Quitting = true;
  for (auto* Worker : Workers) {
    Worker->Detach();
    Worker->Terminate();
  }
  Workers.clear();
  return FFactory.WaitAll(TimeoutMs);
}

bool TSweepCycle::ReportFailure(const std::exception& E)
{
  // One message box per sweep: a failing database would otherwise raise one per worker.
  if (FFailureShown)
    return false;
  FFailureShown = true;
  FView.ShowError(Tr(E.what()));
  return true;
}

void TSweepCycle::ReportWriteFailure(const std::exception& E)
{
  // A write that keeps failing from sweep to sweep (a full disk) is said once, until a write succeeds.
  if (FLastWriteFailure == E.what())
    return;
  if (ReportFailure(E))
    FLastWriteFailure = E.what();
}

std::vector<TSweepAdapter> SweepAdaptersOf(const TIfList& List)
{
  std::vector<TSweepAdapter> Result;
  for (int I = 0; I < List.Count(); ++I) {
    const TIfItem& If = List[I];
    TSweepAdapter A;
    A.DisplayName = If.GetDisplayName();
    A.HWAddr = If.HWAddr;
    A.IPv4Addrs = If.IPv4Addrs;
    A.IPv4Masks = If.IPv4Masks;
    A.IPv6Addrs = If.IPv6Addrs;
    A.Gateways = If.Gateways;
    Result.push_back(std::move(A));
  }
  return Result;
}
