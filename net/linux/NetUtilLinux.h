// Linux forms of the network platform classes, and the parsers they use (public for tests and fuzzers).
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/NetUtil.h"

// ---------------------------------------------------------------------------------------------
// Adapters: getifaddrs and /proc/net/route
// ---------------------------------------------------------------------------------------------

class TPlatformIfItem : public TIfItem
{
public:
  using TIfItem::TIfItem;
  // Wireless-extensions query of the network name; empty for wired adapters.
  std::string GetSSID() const override;
};

class TPlatformIfList : public TIfList
{
public:
  // Filled at once.
  TPlatformIfList() { Update(); }
  // Running, non-loopback adapters in the order their names first occur; IPv4 default gateways.
  void Update() override;

protected:
  std::unique_ptr<TIfItem> NewItem(const std::string& name) override { return std::make_unique<TPlatformIfItem>(name); }
};

// "Ethernet (eth0)", "Wireless LAN (wlan0)" or empty, by the name's prefix.
std::string AdapterDescription(const std::string& name);

// The IPv4 default gateways of the text of /proc/net/route: (interface, gateway in network
// order) per default route with the gateway flag, in file order. A line whose fields are not
// hexadecimal ends the reading; what was read before stays.
std::vector<std::pair<std::string, uint32_t>> ParseDefaultGateways(const std::string& routeText);

// At most maxBytes of a file (a /proc table); empty when it cannot be read.
std::string ReadSmallFile(const char* path, size_t maxBytes);

// ---------------------------------------------------------------------------------------------
// Neighbour table over rtnetlink, host names through the resolver
// ---------------------------------------------------------------------------------------------

class TPlatformPhysMap : public TPhysMap
{
public:
  // Dumps the kernel's table of AddrType; reads every datagram until the end of the dump.
  void Update() override;
};

// The 28-byte dump request for a family (AF_INET or AF_INET6).
std::vector<uint8_t> BuildNeighbourRequest(uint8_t family);

enum class TNeighbourWalk
{
  More,  // every message was a neighbour: the dump goes on in the next datagram
  Done,  // the end of the dump, an error message or another message type was met
  Bad,   // a length did not fit the buffer; the entries before it were kept
};

// Walks one received datagram of neighbour messages and appends each entry that is reachable,
// stale, delayed or being probed, unicast, and has an address and a non-zero MAC. The address
// family comes from the address attribute's length. Never reads outside data[0, len).
TNeighbourWalk ParseNeighbourMessages(const uint8_t* data, size_t len, std::vector<TPhysMapItem>& out);

class TPlatformHostInfo : public THostInfo
{
public:
  // getnameinfo with a name required; the name is trimmed and made valid UTF-8.
  bool GetHostName(const TIPAddr& addr, std::string& name, bool shortName) override;
  bool Resolve(const std::string& name, TAddrType family, TIPAddrList& list) override;
};

// ---------------------------------------------------------------------------------------------
// Ping: ICMP datagram socket, or the system ping program when no such socket can be opened
// ---------------------------------------------------------------------------------------------

class TPlatformPing : public TPing
{
public:
  class TICMPSender
  {
  public:
    bool PingIPv4(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl);
    bool PingIPv6(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl);
    // Runs the ping program found at start-up.
    bool PingExternal(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl);
    static timeval MsToTimeval(uint32_t ms);

  private:
    bool PingSocket(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl);
  };

  TPlatformPing() : Sender(std::make_unique<TICMPSender>()) {}
  // A time-out of 0 gives false at once; the TTL is 0 on the socket path.
  bool Ping(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl) override;
  bool GetHWAddr(const TIPAddr& addr, THWAddr& mac) override;

  std::unique_ptr<TICMPSender> Sender;
};

// The 72-byte echo request: type 8 (IPv4) or 128 (IPv6), sequence = the low 16 bits of seq,
// payload A..Z, A..Z, A..L; checksum and identifier are the kernel's.
std::vector<uint8_t> BuildEchoRequest(bool ipv6, uint32_t seq);
// True when the first 8 bytes are an echo reply (type 0 or 129, code 0) with the request's sequence.
bool IsEchoReply(const uint8_t* reply, size_t len, const std::vector<uint8_t>& request, bool ipv6);
// The arguments given to the ping program, each one item: "-4"/"-6", "-c 1", "-W <s>", address.
std::vector<std::string> ExternalPingArgs(const TIPAddr& addr, uint32_t timeoutMs);
// The first line matching icmp_seq=N ttl=N time=N gives the TTL and the whole milliseconds.
bool ParsePingOutput(const std::string& output, int32_t& ttl, uint32_t& replyMs);

// The full path of the first regular file of that name on PATH, or empty.
std::string FindInPath(const std::string& name);
// Finds "ping" on PATH; runs at start-up, and tests run it again after changing PATH.
void LocatePingProgram();
const std::string& GetPingPath();

// Soft limit of open files: the smaller of the hard limit and 10240.
rlim_t OpenFilesSoftLimit(rlim_t hard);
// Applies it to the process (done once at start-up).
void SetOpenFilesLimit();
