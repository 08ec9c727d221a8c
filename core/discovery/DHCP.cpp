/*
 * Implements the pending set and the watcher thread. TDhcpPending keeps requests in a list ordered
 * oldest first, with a map from MAC to list position, so replacing, taking the newest and putting
 * back need no search by MAC. The thread's loop waits on the socket and the wake event, which
 * fills the pending set through ReadRequests. It then confirms the newest request by ping or
 * neighbour lookup and runs a neighbour pass. Every find goes through HandOver, which records the
 * MAC in FSeenMACs and runs the handler on the GUI thread.
 */
#include "core/discovery/DHCP.h"

#include "core/discovery/DhcpPacket.h"
#include "net/Deadline.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

void TDhcpPending::Insert(std::list<TRequest>::iterator Before, const TRequest& Request)
{
  // The map stores the new element's position; beyond Capacity the front (oldest) is evicted,
  // which is the inserted request itself when PutBack placed it first in a full set.
  FByMAC[Request.MAC] = FItems.insert(Before, Request);
  if (FItems.size() > Capacity) {
    FByMAC.erase(FItems.front().MAC);
    FItems.pop_front();
  }
}

void TDhcpPending::Add(const TIPAddr& Address, const THWAddr& MAC)
{
  auto known = FByMAC.find(MAC);
  // A MAC's earlier request is removed, keeping one entry per MAC; the new one gets the next Order
  // and goes to the back.
  if (known != FByMAC.end()) {
    FItems.erase(known->second);
    FByMAC.erase(known);
  }
  TRequest request;
  request.Address = Address;
  request.MAC = MAC;
  request.Order = ++FCount;
  Insert(FItems.end(), request);
}

bool TDhcpPending::TakeNewest(TRequest& Request)
{
  if (FItems.empty())
    return false;
  Request = FItems.back();
  FByMAC.erase(Request.MAC);
  FItems.pop_back();
  return true;
}

void TDhcpPending::PutBack(const TRequest& Request)
{
  // A MAC that is present again asked meanwhile, and its newer request wins.
  if (FByMAC.count(Request.MAC))
    return;
  auto before = FItems.end();
  // Walks back past every newer entry; e.g. orders 3, 7, 9 and a request of 5 stop before 7,
  // giving 3, 5, 7, 9.
  while (before != FItems.begin() && std::prev(before)->Order > Request.Order)
    --before;
  Insert(before, Request);
}

TDhcpThread::TDhcpThread(TNewDeviceEvent OnNewDevice) : FOnNewDevice(std::move(OnNewDevice))
{
  FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FSocket >= 0) {
    int on = 1;
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(67);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // A failed bind leaves FSocket at -1; Wait then polls only the wake event.
    if (bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(FSocket);
      FSocket = -1;
    }
  }
  FListenerOpen = FSocket >= 0;
  FNeighbours = NewPhysMap();
  if (FNeighbours)
    FNeighbours->AddrType = atIPv4;
  // Started last, so the thread sees the socket and neighbour map already set.
  Start();
}

TDhcpThread::~TDhcpThread()
{
  // The thread is joined before the socket closes, so it never polls a closed descriptor.
  StopAndJoin();
  if (FSocket >= 0)
    close(FSocket);
}

void TDhcpThread::NotifyNewDevice()
{
  if (FOnNewDevice)
    FOnNewDevice(FoundAddress, FoundMAC);
}

void TDhcpThread::HandOver(const TIPAddr& Address, const THWAddr& MAC)
{
  FoundAddress = Address;
  FoundMAC = MAC;
  // Recorded as seen so that neighbour passes do not report it again.
  FSeenMACs.insert(MAC);
  Synchronize([this] { NotifyNewDevice(); });
}

bool TDhcpThread::Wait(int Ms, bool UntilReceive)
{
  const TDeadline Deadline(Ms);
  for (;;) {
    // The socket and the wake event together: closing a socket does not end a receive.
    pollfd p[2] = {{WakeEvent.Handle(), POLLIN, 0}, {FSocket, POLLIN, 0}};
    int rc = poll(p, FSocket >= 0 ? 2 : 1, Deadline.LeftMs());
    // EINTR retries with the time left; any other poll failure ends the wait as if it had timed
    // out.
    if (rc < 0 && errno != EINTR)
      return true;
    if (rc > 0 && (p[0].revents & POLLIN)) {
      WakeEvent.ResetEvent();
      return false;
    }
    if (rc > 0 && FSocket >= 0 && p[1].revents) {
      ReadRequests();
      if (UntilReceive)
        return true;
    }
    if (Deadline.Passed())
      return true;
  }
}

void TDhcpThread::ReadRequests()
{
  for (int i = 0; i < MaxReadsPerWake; i++) {
    // MSG_DONTWAIT ends the loop once the queue is empty; undecodable datagrams, a zero address
    // and an empty MAC are skipped.
    ssize_t n = recv(FSocket, FBuffer.data(), FBuffer.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return;  // nothing more waits, or a pending error was taken
    TDhcpRequest req;
    if (n == 0 || !DecodeDhcpRequest(FBuffer.data(), std::size_t(n), req))
      continue;
    uint32_t v4;
    std::memcpy(&v4, req.Address.data(), 4);
    THWAddr mac;
    mac.Octets = req.MAC;
    if (v4 != 0 && !mac.IsEmpty())
      FPending.Add(TIPAddr::FromIPv4(v4), mac);
  }
}

void TDhcpThread::Confirm(TDhcpPending::TRequest Request)
{
  while (Request.Attempts < ConfirmAttempts) {
    // Each attempt first waits ConfirmWaitMs, reading new requests meanwhile; a wake ends the
    // confirmation.
    if (Terminated() || !Wait(ConfirmWaitMs, false))
      return;
    Request.Attempts++;
    uint32_t ms;
    // Only private addresses are pinged: a request may name any address.
    bool alive = Request.Address.IsPrivate() && PingAddr(Request.Address, ConfirmPingMs, ms);
    if (!alive) {
      THWAddr found;
      if (LookupHWAddr(Request.Address, found)) {
        // The neighbour table's MAC replaces the one in the request.
        Request.MAC = found;
        alive = true;
      }
    }
    if (alive) {
      HandOver(Request.Address, Request.MAC);
      return;
    }
    // A newer request goes first: requests that nobody answers would otherwise hold a device that has just
    // asked for up to eight seconds each. This one keeps its attempts and goes on once the newer are done.
    if (Request.Attempts < ConfirmAttempts && FPending.HasNewerThan(Request)) {
      FPending.PutBack(Request);
      return;
    }
  }
}

void TDhcpThread::NeighbourPass()
{
  if (!FNeighbours)
    return;
  FNeighbours->Refresh();
  for (const TPhysMapItem& item : *FNeighbours) {
    if (Terminated())
      break;
    if (FSeenMACs.count(item.HWAddr) == 0)
      HandOver(item.IPAddr, item.HWAddr);
  }
}

void TDhcpThread::DoExecute()
{
  // Devices already in the neighbour table are marked seen before the loop, so only newcomers are
  // reported.
  if (FNeighbours) {
    FNeighbours->Refresh();
    for (const TPhysMapItem& item : *FNeighbours)
      FSeenMACs.insert(item.HWAddr);
  }
  while (!Terminated()) {
    // Requests that already wait are confirmed without a pause; a quiet network is looked at every second.
    Wait(FPending.Empty() ? ReceiveWaitMs : 0, true);
    if (Terminated())
      break;
    TDhcpPending::TRequest req;
    if (FPending.TakeNewest(req)) {
      try {
        // A failing confirmation is dropped so that the thread keeps running.
        Confirm(req);
      } catch (...) {
      }
    }
    if (Terminated())
      break;
    NeighbourPass();
  }
}
