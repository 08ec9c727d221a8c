#pragma once
// The probe worker: one thread examines one address and leaves its findings in its fields.
//
// Usage (GUI thread):
//   auto* w = new TWorkerThread(address, onlineRecog);   // suspended
//   w->OnTerminate = [this](TThread* t) { WorkerTerminated(static_cast<TWorkerThread*>(t)); };
//   w->FreeOnTerminate = true;
//   w->Start();
// In the handler read Results, MAC, Address, HostName, PingTime, WebPort and a copy of *DeviceId;
// the worker (and its DeviceId) is deleted right after the handler returns. To stop a sweep call
// Terminate() on each running worker; at quit also clear OnTerminate first.
#include "core/base/Common.h"
#include "core/base/Thread.h"
#include "net/NetUtil.h"

#include <cstdint>
#include <memory>
#include <string>

enum TProbeResult : uint8_t
{
  prPingReply = 0,
  prMacFound = 1
};
// A set of TProbeResult: bit (1 << value).
using TProbeResults = uint8_t;

constexpr int NetBiosSilenceMs = 1000;
constexpr int NetBiosMaxMs = 3000;
constexpr std::size_t NetBiosMaxBytes = 64 * 1024;
constexpr int MdnsTimeoutMs = 1000;
constexpr int SnmpTimeoutMs = 1000;
constexpr long HttpConnectTimeoutMs = 1000;
constexpr long HttpReadTimeoutMs = 10000;
constexpr std::size_t HttpMaxBytes = 1024 * 1024;

class TWorkerThread : public TThread
{
public:
  TWorkerThread(const TIPAddr& Address, bool OnlineRecog);
  ~TWorkerThread() override;

  TIPAddr Address;
  THWAddr MAC;
  std::string HostName;
  uint16_t WebPort = 0;
  int32_t PingTime = -1;
  std::unique_ptr<TDeviceId> DeviceId;
  bool OnlineRecog;
  TProbeResults Results = 0;

  bool Has(TProbeResult R) const { return (Results >> R) & 1; }

  // Each asks the device at Address; true with the text when it answered.
  bool ProbeNetBios(std::string& Name);
  bool ProbeMdns(std::string& Name);
  bool ProbeSnmp(std::string& Name);
  // Also sets WebPort.
  bool ProbeHttp(std::string& Title);

protected:
  void Execute() override;
};
