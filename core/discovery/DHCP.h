#pragma once
// The DHCP watcher: listens on UDP 67 for client requests, confirms the requesting device, and after
// every receive re-reads the IPv4 neighbour table; each find is handed to the GUI thread.
//
// Usage (GUI thread):
//   FDhcp = std::make_unique<TDhcpThread>([this](const TIPAddr& a, const THWAddr& m) { DhcpNewDevice(a, m); });
//   ...
//   FDhcp.reset();   // terminates, wakes any wait at once, joins
// The handler runs on the GUI thread while the watcher waits for it; a watcher that is being
// destroyed gives up a hand-off that has not started, so the destructor cannot deadlock.
#include "core/base/Thread.h"
#include "net/NetUtil.h"

#include <functional>
#include <memory>
#include <unordered_set>

using TNewDeviceEvent = std::function<void(const TIPAddr& Address, const THWAddr& MAC)>;

class TDhcpThread : public TWaitableThread
{
public:
  static constexpr int ReceiveWaitMs = 1000;
  static constexpr int ConfirmAttempts = 4;
  static constexpr int ConfirmWaitMs = 1000;
  static constexpr uint32_t ConfirmPingMs = 1000;

  // Starts at once. When port 67 cannot be bound (an ordinary user without the capability to bind
  // low ports, or the port is taken) the neighbour passes go on alone; ListenerOpen tells the caller.
  explicit TDhcpThread(TNewDeviceEvent OnNewDevice);
  ~TDhcpThread() override;

  // Whether the listener on UDP port 67 is open; fixed once the constructor returns.
  bool ListenerOpen() const { return FListenerOpen; }

  // The device being handed over; read by the handler's call on the GUI thread.
  THWAddr FoundMAC;
  TIPAddr FoundAddress;

protected:
  void DoExecute() override;

private:
  void NotifyNewDevice();
  void HandOver(const TIPAddr& Address, const THWAddr& MAC);
  void HandleDatagram(const uint8_t* Data, std::size_t Size);
  void NeighbourPass();

  int FSocket = -1;
  bool FListenerOpen = false;
  TNewDeviceEvent FOnNewDevice;
  std::unordered_set<THWAddr> FSeenMACs;
  std::unique_ptr<TPhysMap> FNeighbours;
};
