#pragma once
// The DHCP watcher: listens on UDP 67 for client requests, confirms the requesting devices one at a
// time, newest first, and after every pass re-reads the IPv4 neighbour table; each find is handed to
// the GUI thread. Every wait of the watcher, those between confirmation attempts included, reads all
// waiting requests off the socket into a bounded set, so that a flood of requests nobody answers
// neither fills the receive queue (which would drop a device's request) nor holds the newest back.
//
// Usage (GUI thread):
//   FDhcp = std::make_unique<TDhcpThread>([this](const TIPAddr& a, const THWAddr& m) { DhcpNewDevice(a, m); });
//   ...
//   FDhcp.reset();   // terminates, wakes its waits at once (an echo under way runs to its end), joins
// The handler runs on the GUI thread while the watcher waits for it; a watcher that is being
// destroyed gives up a hand-off that has not started, so the destructor cannot deadlock.
#include "core/base/Thread.h"
#include "net/NetUtil.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The requests that wait for their confirmation, one per MAC, in the order they came: a MAC's latest
// request replaces its earlier one and, beyond Capacity, the oldest is dropped. A flood of requests from
// random MACs then costs a fixed amount of memory and never hides the newest request behind a backlog.
class TDhcpPending
{
public:
  static constexpr std::size_t Capacity = 256;
  struct TRequest
  {
    TIPAddr Address;
    THWAddr MAC;
    int Attempts = 0;    // confirmation attempts already made
    uint64_t Order = 0;  // when it came, counted in requests
  };

  void Add(const TIPAddr& Address, const THWAddr& MAC);
  // Takes out the newest request; false when none waits.
  bool TakeNewest(TRequest& Request);
  // Whether a request came after Request was taken out.
  bool HasNewerThan(const TRequest& Request) const { return !FItems.empty() && FItems.back().Order > Request.Order; }
  // Puts back a request that was taken out, in its place by age; dropped when its MAC asked again meanwhile
  // or when it would be the oldest of a full set.
  void PutBack(const TRequest& Request);
  bool Empty() const { return FItems.empty(); }
  std::size_t Count() const { return FItems.size(); }

private:
  void Insert(std::list<TRequest>::iterator Before, const TRequest& Request);

  std::list<TRequest> FItems;  // oldest first
  std::unordered_map<THWAddr, std::list<TRequest>::iterator> FByMAC;
  uint64_t FCount = 0;
};

using TNewDeviceEvent = std::function<void(const TIPAddr& Address, const THWAddr& MAC)>;

class TDhcpThread : public TWaitableThread
{
public:
  static constexpr int ReceiveWaitMs = 1000;
  static constexpr int ConfirmAttempts = 4;
  static constexpr int ConfirmWaitMs = 1000;
  static constexpr uint32_t ConfirmPingMs = 1000;
  // Datagrams read at one wake-up at most: a flood faster than the reads must not hold the watcher there.
  static constexpr int MaxReadsPerWake = 1024;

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
  // Waits up to Ms on the wake event and the socket together, reading every request that arrives into
  // FPending; with UntilReceive the wait ends at the first datagrams read. False when the event ended it.
  bool Wait(int Ms, bool UntilReceive);
  void ReadRequests();
  void Confirm(TDhcpPending::TRequest Request);
  void NeighbourPass();

  int FSocket = -1;
  std::vector<uint8_t> FBuffer = std::vector<uint8_t>(2048);
  TDhcpPending FPending;
  bool FListenerOpen = false;
  TNewDeviceEvent FOnNewDevice;
  std::unordered_set<THWAddr> FSeenMACs;
  std::unique_ptr<TPhysMap> FNeighbours;
};
