/*
 * Probes one address on a worker thread and leaves what it learns in the worker's fields. Execute
 * pings and looks up the MAC, and stops when neither succeeds. Otherwise it takes a name from the
 * first of NetBIOS, mDNS, SNMP and the host-info lookup that answers. It uses a web page title
 * only when no name was found and the ping was answered, and it ends with the device
 * identification. The UDP probes share TUdpPeer, whose ReceiveUntil lets a probe skip datagrams
 * that are not its answer.
 */
#include "core/discovery/ThreadPool.h"

#include "core/discovery/DnsPacket.h"
#include "core/discovery/HttpBody.h"
#include "core/discovery/HtmlTitle.h"
#include "core/discovery/NetBIOS.h"
#include "core/discovery/NetId.h"
#include "core/discovery/Snmp.h"
#include "net/Deadline.h"

#include <curl/curl.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

// A UDP socket connected to one address and port, closed with the object.
class TUdpPeer
{
public:
  // A failed address conversion, socket or connect leaves FFd at -1, so Send returns false and the
  // probe ends without sending. Connecting the datagram socket also limits receipt to datagrams
  // from this peer.
  TUdpPeer(const TIPAddr& Addr, uint16_t Port)
  {
    TSockInfo to(Addr, Port);
    if (to.SockAddrLen() == 0)
      return;
    FFd = socket(to.SockAddr()->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FFd >= 0 && connect(FFd, to.SockAddr(), to.SockAddrLen()) != 0) {
      close(FFd);
      FFd = -1;
    }
  }
  ~TUdpPeer()
  {
    if (FFd >= 0)
      close(FFd);
  }
  TUdpPeer(const TUdpPeer&) = delete;
  TUdpPeer& operator=(const TUdpPeer&) = delete;

  bool Send(const std::vector<uint8_t>& Data)
  {
    return FFd >= 0 && !Data.empty() && send(FFd, Data.data(), Data.size(), MSG_NOSIGNAL) == ssize_t(Data.size());
  }

  // One datagram before Deadline; -1 on time-out or error (an ICMP refusal ends the wait).
  ssize_t Receive(uint8_t* Buf, std::size_t Size, const TDeadline& Deadline)
  {
    // Polls with the time left; an interrupted poll or recv, or a wake-up with nothing to read
    // (EAGAIN under MSG_DONTWAIT), goes round again until the deadline. An empty datagram returns
    // 0.
    for (;;) {
      pollfd p{FFd, POLLIN, 0};
      int rc = poll(&p, 1, Deadline.LeftMs());
      if (rc < 0 && errno != EINTR)
        return -1;
      if (rc > 0) {
        ssize_t n = recv(FFd, Buf, Size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN))
          return n;
      }
      if (Deadline.Passed())
        return -1;
    }
  }

  // Hands each datagram of the next TimeoutMs to Take, which returns a result to end the wait or
  // nothing to wait for another (an unrelated or malformed answer); false on time-out or error.
  template <class F>
  bool ReceiveUntil(std::vector<uint8_t>& Buf, int TimeoutMs, F Take)
  {
    // One deadline covers the whole wait: with TimeoutMs 1000 and an unrelated datagram at 400 ms,
    // the next Receive waits about 600 ms at most.
    const TDeadline deadline(TimeoutMs);
    for (;;) {
      ssize_t n = Receive(Buf.data(), Buf.size(), deadline);
      if (n < 0)
        return false;
      if (std::optional<bool> done = Take(std::size_t(n)))
        return *done;
      // Else a stream of unrelated datagrams could keep the wait going past its end.
      if (deadline.Passed())
        return false;
    }
  }

private:
  int FFd = -1;
};

uint16_t RandomId() { return uint16_t(g_random_int()); }

}  // namespace

TWorkerThread::TWorkerThread(const TIPAddr& Address_, bool OnlineRecog_) : Address(Address_), OnlineRecog(OnlineRecog_)
{}

TWorkerThread::~TWorkerThread() { StopAndJoin(); }

bool TWorkerThread::ProbeNetBios(std::string& Name)
{
  Name.clear();
  try {
    TUdpPeer peer(Address, 137);
    if (!peer.Send(EncodeNodeStatusRequest()))
      return false;
    std::vector<uint8_t> answer;
    std::vector<uint8_t> buf(2048);
    const TDeadline end(NetBiosMaxMs);
    // Every datagram is appended until a second passes in silence, within the overall bounds.
    for (;;) {
      // Each wait ends at the sooner of one second from now and the overall 3000 ms end, so an
      // answer in pieces may pause up to a second between them but the read never runs past
      // NetBiosMaxMs.
      ssize_t n = peer.Receive(buf.data(), buf.size(), TDeadline::Sooner(TDeadline(NetBiosSilenceMs), end));
      // An empty datagram also stops the loop; whatever was gathered is still decoded.
      if (n <= 0)
        break;
      answer.insert(answer.end(), buf.begin(), buf.begin() + n);
      if (answer.size() >= NetBiosMaxBytes || end.Passed())
        break;
    }
    return DecodeNodeStatusName(answer.data(), answer.size(), Name);
  } catch (...) {
    return false;
  }
}

bool TWorkerThread::ProbeMdns(std::string& Name)
{
  Name.clear();
  std::string reverse = Address.AddrType == atIPv4 ? ReverseLookupName(reinterpret_cast<const uint8_t*>(&Address.V4), 4)
                                                   : ReverseLookupName(Address.V6.u6_addr8, 16);
  uint16_t id = RandomId();
  TUdpPeer peer(Address, 5353);
  if (!peer.Send(EncodeDnsQuery(id, reverse, DnsTypePTR)))
    return false;
  std::vector<uint8_t> buf(9000);
  // A datagram that does not decode as an answer to this id is skipped; a matching answer with no
  // names ends the wait with false; otherwise the first name is taken.
  return peer.ReceiveUntil(buf, MdnsTimeoutMs, [&](std::size_t n) -> std::optional<bool> {
    std::vector<std::string> names;
    if (!DecodeDnsAnswers(buf.data(), n, id, DnsTypePTR, names))
      return std::nullopt;
    if (names.empty())
      return false;
    Name = names.front();
    return true;
  });
}

bool TWorkerThread::ProbeSnmp(std::string& Name)
{
  Name.clear();
  // Masked to 31 bits so the request id is never negative.
  int32_t id = int32_t(g_random_int() & 0x7FFFFFFF);
  TUdpPeer peer(Address, 161);
  if (!peer.Send(EncodeSnmpGet("public", id, SnmpSysNameOid)))
    return false;
  std::vector<uint8_t> buf(65536);
  return peer.ReceiveUntil(buf, SnmpTimeoutMs, [&](std::size_t n) -> std::optional<bool> {
    TSnmpMessage m;
    // A message that fails to decode or carries another request id is ignored and the wait goes
    // on.
    if (!DecodeSnmpMessage(buf.data(), n, m) || m.RequestId != id)
      return std::nullopt;
    // A matching reply with an error status, another PDU type or no bindings ends the probe as
    // failed.
    if (m.ErrorStatus != 0 || m.PduType != SnmpGetResponse || m.Bindings.empty())
      return false;
    for (auto& [oid, value] : m.Bindings)
      if (oid == SnmpSysNameOid) {
        Name = value;
        break;
      }
    return true;
  });
}

namespace {

// One GET; false when there is no complete answer. Code and page are set on success.
bool HttpGet(CURL* h, const std::string& Url, long& Code, std::string& Page)
{
  TBoundedBody page(HttpMaxBytes);
  // The handle is reused for each port, so reset drops the options of the previous request.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // devices are asked directly, never through a proxy
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, HttpConnectTimeoutMs);
  // Ends the request below 1 byte per second for 10000 / 1000 = 10 seconds; the whole request is
  // capped at 3 * 10000 = 30000 ms.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, HttpReadTimeoutMs / 1000);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 3 * HttpReadTimeoutMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBoundedBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &page);
  CURLcode rc = curl_easy_perform(h);
  // page lives only in this call, so the handle must not keep its address.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  // A write error that comes with page.Cut set still counts as an answer, with the part of the
  // body kept.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && page.Cut))
    return false;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &Code);
  Page = std::move(page.Data);
  return true;
}

}  // namespace

bool TWorkerThread::ProbeHttp(std::string& Title)
{
  Title.clear();
  try {
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h)
      return false;
    std::string host = IPAddrToURLStr(Address);
    long code = 0;
    std::string page;
    if (!HttpGet(h.get(), "http://" + host + "/", code, page))
      return false;
    // A 403 or 404 on port 80 makes the probe try 8000 and then 8080. The first accepted code sets
    // WebPort, and code keeps the last answer obtained. A title is read only when that code is
    // 200.
    if (IsAcceptedHttpCode(int(code)))
      WebPort = 80;
    else if (code == 403 || code == 404) {
      for (uint16_t port : {uint16_t(8000), uint16_t(8080)}) {
        page.clear();
        long other = 0;
        if (HttpGet(h.get(), "http://" + host + ":" + std::to_string(port) + "/", other, page)) {
          code = other;
          if (IsAcceptedHttpCode(int(code))) {
            WebPort = port;
            break;
          }
        }
      }
    }
    if (code != 200)
      return false;
    return ReadHtmlTitle(page, Title);
  } catch (...) {
    return false;
  }
}

void TWorkerThread::Execute()
{
  try {
    Results = 0;
    // The first attempt waits 1000 ms for the ping and the second 2000 ms; a reply or a MAC ends
    // the loop.
    for (uint32_t attempt = 1; attempt <= 2; attempt++) {
      if (!Terminated()) {
        uint32_t ms = 0;
        if (PingAddr(Address, attempt * 1000, ms)) {
          PingTime = int32_t(ms);
          Results |= 1 << prPingReply;
        }
      }
      if (!Terminated() && LookupHWAddr(Address, MAC))
        Results |= 1 << prMacFound;
      if (Results != 0)
        break;
    }
    if (Results == 0 || Terminated())
      return;

    {
      std::unique_ptr<THostInfo> hostInfo = NewHostInfo();
      std::string name;
      bool found = false;
      // Each source is tried only while none has answered, in the order NetBIOS, mDNS, SNMP, then
      // the host-info lookup.
      if (!found && !Terminated())
        found = ProbeNetBios(name);
      if (!found && !Terminated())
        found = ProbeMdns(name);
      if (!found && !Terminated())
        found = ProbeSnmp(name);
      if (!found && !Terminated() && hostInfo)
        found = hostInfo->GetHostName(Address, name, true);
      if (found)
        HostName = name;

      // The web title is asked for only after a ping reply, and it becomes HostName only when no
      // name was set.
      if (!Terminated() && Has(prPingReply)) {
        std::string title;
        if (ProbeHttp(title) && HostName.empty())
          HostName = title;
      }
    }

    // No termination test: the identification answers from its caches when it can.
    if (OnlineRecog && GlobalNetId)
      DeviceId = GlobalNetId->Identify(MAC, HostName);
  } catch (...) {
  }
}
