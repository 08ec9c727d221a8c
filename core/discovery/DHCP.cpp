#include "core/discovery/DHCP.h"

#include "core/discovery/DhcpPacket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    if (bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(FSocket);
      FSocket = -1;
    }
  }
  FListenerOpen = FSocket >= 0;
  FNeighbours = NewPhysMap();
  if (FNeighbours)
    FNeighbours->AddrType = atIPv4;
  Start();
}

TDhcpThread::~TDhcpThread()
{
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
  FSeenMACs.insert(MAC);
  Synchronize([this] { NotifyNewDevice(); });
}

void TDhcpThread::HandleDatagram(const uint8_t* Data, std::size_t Size)
{
  TDhcpRequest req;
  if (!DecodeDhcpRequest(Data, Size, req))
    return;
  uint32_t v4;
  std::memcpy(&v4, req.Address.data(), 4);
  THWAddr mac;
  mac.Octets = req.MAC;
  if (v4 == 0 || mac.IsEmpty())
    return;
  TIPAddr address = TIPAddr::FromIPv4(v4);
  for (int attempt = 0; attempt < ConfirmAttempts; attempt++) {
    if (Terminated() || WakeEvent.WaitFor(ConfirmWaitMs) == TEvent::wrSignaled)
      return;
    uint32_t ms;
    // Only private addresses are pinged: a request may name any address.
    bool alive = address.IsPrivate() && PingAddr(address, ConfirmPingMs, ms);
    if (!alive) {
      THWAddr found;
      if (LookupHWAddr(address, found)) {
        mac = found;
        alive = true;
      }
    }
    if (alive) {
      HandOver(address, mac);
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
  if (FNeighbours) {
    FNeighbours->Refresh();
    for (const TPhysMapItem& item : *FNeighbours)
      FSeenMACs.insert(item.HWAddr);
  }
  std::vector<uint8_t> buf(2048);
  while (!Terminated()) {
    // Wait on the socket and the wake event together: closing a socket does not end a receive.
    pollfd p[2] = {{WakeEvent.Handle(), POLLIN, 0}, {FSocket, POLLIN, 0}};
    int rc = poll(p, FSocket >= 0 ? 2 : 1, ReceiveWaitMs);
    if (Terminated())
      break;
    if (rc > 0 && (p[0].revents & POLLIN))
      WakeEvent.ResetEvent();
    if (rc > 0 && FSocket >= 0 && (p[1].revents & POLLIN)) {
      ssize_t n = recv(FSocket, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) {
        try {
          HandleDatagram(buf.data(), std::size_t(n));
        } catch (...) {
        }
      }
    }
    if (Terminated())
      break;
    NeighbourPass();
  }
}
