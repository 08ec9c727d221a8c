/*
 * Implements the Linux network platform classes on plain system interfaces. getifaddrs and
 * /proc/net/route fill the adapter list, and an rtnetlink dump fills the neighbour map from IP to
 * MAC. getnameinfo and getaddrinfo resolve names, and ICMP datagram sockets send pings; when such
 * a socket cannot be opened, a spawned ping program is used instead. Each parsing step is a free
 * function fed raw bytes or text, so it can be run alone. Every blocking wait polls against a
 * TDeadline, and a static object finds the ping program and sets the open-files soft limit before
 * main runs.
 */
#include "net/linux/NetUtilLinux.h"

#include "net/Deadline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/route.h>
#include <linux/rtnetlink.h>
#include <linux/wireless.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it at scope exit. A negative value means none, so the result of a
// failed socket() call can be wrapped directly and checked through Get.
class TFd
{
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd()
  {
    if (FFd >= 0)
      close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes early and stores -1, so the destructor does not close the same number a second time.
  void Close()
  {
    if (FFd >= 0)
      close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

// Counts the space and every control byte, 0 to 32, as blank; bytes 0x80 and up are kept.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimBlanks(const std::string& s)
{
  size_t b = 0, e = s.size();
  while (b < e && IsBlankChar(s[b]))
    b++;
  while (e > b && IsBlankChar(s[e - 1]))
    e--;
  return s.substr(b, e - b);
}

// Text that came from the network or the kernel, with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUTF8(const std::string& s)
{
  std::string r;
  r.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  // Reads each byte as unsigned, so the tests against 0x80 and above hold whatever the signedness
  // of char.
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = at(i);
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    // The lead byte sets the sequence length, its payload bits and the smallest code point that
    // length may carry. A continuation byte 0x80-0xBF, or a byte of 0xF8 and up, leaves len at 0.
    if (c < 0x80) {
      r += static_cast<char>(c);
      i++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // Both a bad lead byte and a sequence cut off by the end of the text fail here.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; k++) {
      if ((at(i + k) & 0xC0) != 0x80)
        ok = false;
      // Each continuation byte adds six bits; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
    // U+10FFFF, and the surrogate range.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      r.append(s, i, len);
      i += len;
    } else {
      r += "\xEF\xBF\xBD";
      // Only one byte is consumed on failure, so the bytes after it are checked again as fresh
      // leads.
      i++;
    }
  }
  return r;
}

// A hexadecimal number of at most 32 bits.
bool ReadHex32(const std::string& s, uint32_t& v)
{
  if (s.empty())
    return false;
  // Accumulates in 64 bits so a value past 32 bits is seen before it is lost; e.g. the nine digits
  // "100000000" reach 0x100000000 on the last digit and fail.
  uint64_t x = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    x = x * 16 + d;
    if (x > 0xFFFFFFFFu)
      return false;
  }
  v = static_cast<uint32_t>(x);
  return true;
}

}  // namespace

std::string ReadSmallFile(const char* path, size_t maxBytes)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return {};
  // Grows with what the file holds: the limit is a cap, not a buffer to fill (this runs every half second).
  std::string s;
  char chunk[4096];
  // Each read asks for at most 4 KiB and never more than what is left under the cap; e.g. with
  // maxBytes 5000, the second read asks for 904 bytes.
  while (s.size() < maxBytes) {
    f.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, maxBytes - s.size())));
    s.append(chunk, static_cast<size_t>(f.gcount()));
    // A short read sets the stream's failure state after its bytes are appended, which ends the
    // loop.
    if (!f)
      break;
  }
  return s;
}

namespace {

// One counter per family. Being atomic, they give concurrent pings distinct values; only the low
// 16 bits reach the packet.
std::atomic<uint32_t> IcmpSeqIPv4{0};
std::atomic<uint32_t> IcmpSeqIPv6{0};
// Written by LocatePingProgram and read by PingExternal through GetPingPath, with no lock.
std::string PingPath;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Adapters
// ---------------------------------------------------------------------------------------------

std::string TPlatformIfItem::GetSSID() const
{
  // The socket only carries the interface name to the kernel for the wireless-extensions ioctl.
  TFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // A name of IFNAMSIZ bytes or more would leave no room for the terminating zero in ifr_name.
  if (fd.Get() < 0 || Name.size() >= IFNAMSIZ)
    return {};
  iwreq req;
  std::memset(&req, 0, sizeof req);
  std::memcpy(req.ifr_name, Name.data(), Name.size());
  // One zero byte beyond the size given to the kernel, so the text is always terminated.
  char essid[IW_ESSID_MAX_SIZE + 1] = {};
  req.u.essid.pointer = essid;
  req.u.essid.length = IW_ESSID_MAX_SIZE;
  if (ioctl(fd.Get(), SIOCGIWESSID, &req) < 0)
    return {};
  // An SSID is arbitrary bytes, so it is cleaned to valid UTF-8.
  return ValidUTF8(std::string(essid, strnlen(essid, IW_ESSID_MAX_SIZE)));
}

std::string AdapterDescription(const std::string& name)
{
  // rfind at position 0 is a prefix test; e.g. "enp3s0" matches "en".
  auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
  if (starts("eth") || starts("en"))
    return "Ethernet (" + name + ")";
  if (starts("wlan") || starts("wl"))
    return "Wireless LAN (" + name + ")";
  return {};
}

std::vector<std::pair<std::string, uint32_t>> ParseDefaultGateways(const std::string& routeText)
{
  std::vector<std::pair<std::string, uint32_t>> result;
  size_t pos = 0;
  // The first line of the file holds the column titles.
  bool header = true;
  while (pos < routeText.size()) {
    size_t eol = routeText.find('\n', pos);
    if (eol == std::string::npos)
      eol = routeText.size();
    std::string line = routeText.substr(pos, eol - pos);
    // After the last line, pos passes the text's size and the loop ends.
    pos = eol + 1;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    // Splits on spaces, tabs and carriage returns; a run of them counts as one separator.
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
        i++;
      size_t b = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        i++;
      if (i > b)
        parts.push_back(line.substr(b, i - b));
    }
    // Lines with fewer than four fields, blank lines among them, are skipped rather than ending
    // the read.
    if (parts.size() < 4)
      continue;
    uint32_t dest, gateway, flags;
    // The fields used are Iface, Destination, Gateway and Flags, in that order.
    if (!ReadHex32(parts[1], dest) || !ReadHex32(parts[2], gateway) || !ReadHex32(parts[3], flags))
      break;
    // The file prints the stored 32-bit value, which is already TIPAddr::V4's network order.
    if (dest == 0 && (flags & RTF_GATEWAY) != 0)
      result.emplace_back(parts[0], gateway);
  }
  return result;
}

void TPlatformIfList::Update()
{
  // The base class's Update runs before any entry is added here.
  TIfList::Update();
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0)
    return;
  // freeifaddrs runs on every return path after this point.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(first, freeifaddrs);
  for (ifaddrs* e = first; e; e = e->ifa_next) {
    // getifaddrs gives one entry per address, so one adapter can pass this test several times.
    if ((e->ifa_flags & IFF_LOOPBACK) || !(e->ifa_flags & IFF_RUNNING) || !e->ifa_addr || !e->ifa_name)
      continue;
    switch (e->ifa_addr->sa_family) {
      case AF_INET: {
        // FindOrAdd folds all entries with the same name into one item.
        TIfItem* item = FindOrAdd(e->ifa_name);
        uint32_t a, m = 0;
        // memcpy reads the address without an aligned or typed access; the bytes stay in network
        // order.
        std::memcpy(&a, &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr, 4);
        // a missing mask keeps the lists parallel as 0 (no subnet to sweep)
        if (e->ifa_netmask && e->ifa_netmask->sa_family == AF_INET)
          std::memcpy(&m, &reinterpret_cast<const sockaddr_in*>(e->ifa_netmask)->sin_addr, 4);
        item->IPv4Addrs.push_back(a);
        item->IPv4Masks.push_back(m);
        break;
      }
      case AF_INET6: {
        TIfItem* item = FindOrAdd(e->ifa_name);
        TIn6_addr a;
        std::memcpy(a.u6_addr8, &reinterpret_cast<const sockaddr_in6*>(e->ifa_addr)->sin6_addr, 16);
        item->IPv6Addrs.push_back(a);
        break;
      }
      case AF_PACKET: {
        TIfItem* item = FindOrAdd(e->ifa_name);
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(e->ifa_addr);
        THWAddr mac;
        // Copies at most six bytes of the link-layer address; a shorter one leaves the remaining
        // octets as constructed.
        std::memcpy(mac.Octets.data(), ll->sll_addr, std::min<size_t>(ll->sll_halen, 6));
        item->HWAddr = mac;
        break;
      }
      default:
        break;
    }
  }
  // Runs after the walk, over every item in the list.
  for (auto& item : FItems)
    item->Description = AdapterDescription(item->Name);
  // Gateways attach only to adapters already listed; a route on a loopback or stopped adapter
  // finds no item and is dropped.
  for (const auto& [name, gateway] : ParseDefaultGateways(ReadSmallFile("/proc/net/route", 4 << 20)))
    if (TIfItem* item = Find(name))
      item->Gateways.Add(TIPAddr::FromIPv4(gateway));
}

// ---------------------------------------------------------------------------------------------
// Neighbour table
// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> BuildNeighbourRequest(uint8_t family)
{
  struct
  {
    nlmsghdr h;
    ndmsg nd;
  } req;
  // A 16-byte nlmsghdr followed by a 12-byte ndmsg, with no padding between them.
  static_assert(sizeof req == 28);
  std::memset(&req, 0, sizeof req);
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETNEIGH;
  // NLM_F_ROOT with NLM_F_REQUEST asks for the whole table, not a single entry.
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT;
  req.nd.ndm_family = family;
  std::vector<uint8_t> bytes(sizeof req);
  std::memcpy(bytes.data(), &req, sizeof req);
  return bytes;
}

TNeighbourWalk ParseNeighbourMessages(const uint8_t* data, size_t len, std::vector<TPhysMapItem>& out)
{
  size_t off = 0;
  while (off < len) {
    nlmsghdr h;
    // The header is copied out rather than cast, so the buffer need not be aligned.
    if (len - off < sizeof h)
      return TNeighbourWalk::Bad;
    std::memcpy(&h, data + off, sizeof h);
    // A bad length returns at once; entries already appended stay in out.
    if (h.nlmsg_len < sizeof h || h.nlmsg_len > len - off)
      return TNeighbourWalk::Bad;
    // NLMSG_DONE and NLMSG_ERROR both end the walk here.
    if (h.nlmsg_type != RTM_NEWNEIGH)
      return TNeighbourWalk::Done;  // end of dump, error, or not ours
    ndmsg nd;
    if (h.nlmsg_len < NLMSG_LENGTH(sizeof nd))
      return TNeighbourWalk::Bad;
    std::memcpy(&nd, data + off + NLMSG_HDRLEN, sizeof nd);
    const uint16_t listed = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
    // x & (x - 1) clears the lowest set bit, so the result is zero only for one bit. NUD_REACHABLE
    // alone passes; REACHABLE|STALE does not.
    bool oneState = nd.ndm_state != 0 && (nd.ndm_state & (nd.ndm_state - 1)) == 0;
    if (oneState && (nd.ndm_state & listed) && nd.ndm_type == RTN_UNICAST) {
      TIPAddr addr;
      THWAddr mac;
      bool sound = true;
      // The attributes start after the aligned header and the ndmsg.
      size_t a = off + NLMSG_LENGTH(sizeof nd);
      const size_t end = off + h.nlmsg_len;
      // end - a cannot underflow, because a moves only by steps smaller than end - a.
      while (end - a >= sizeof(rtattr)) {
        rtattr rta;
        std::memcpy(&rta, data + a, sizeof rta);
        if (rta.rta_len < sizeof rta || rta.rta_len > end - a) {
          sound = false;  // a length that does not fit: the entry is not trusted
          break;
        }
        const uint8_t* payload = data + a + sizeof rta;
        size_t plen = rta.rta_len - sizeof rta;
        if (rta.rta_type == NDA_DST) {
          // The payload length picks the family: 4 bytes is IPv4 and 16 is IPv6. Any other length
          // leaves addr empty, so the entry is dropped.
          if (plen == 4) {
            uint32_t v4;
            std::memcpy(&v4, payload, 4);
            addr = TIPAddr::FromIPv4(v4);
          } else if (plen == 16) {
            TIn6_addr v6;
            std::memcpy(v6.u6_addr8, payload, 16);
            addr = TIPAddr::FromIPv6(v6);
          }
        } else if (rta.rta_type == NDA_LLADDR) {
          // Reset first, so a later, shorter NDA_LLADDR does not keep bytes from an earlier one.
          mac = THWAddr();
          std::memcpy(mac.Octets.data(), payload, std::min<size_t>(plen, 6));
        }
        // RTA_ALIGN rounds up to four bytes; e.g. an rta_len of 10 (a six-byte MAC) steps 12. A
        // step reaching the end stops the loop before any read past it.
        size_t step = RTA_ALIGN(rta.rta_len);
        if (step >= end - a)
          break;
        a += step;
      }
      if (sound && !addr.IsEmpty() && !mac.IsEmpty())
        out.push_back({addr, mac});
    }
    // When the datagram's last message ends the buffer, the walk returns More, so the caller reads
    // the next datagram.
    size_t step = NLMSG_ALIGN(h.nlmsg_len);
    if (step >= len - off)
      break;
    off += step;
  }
  return TNeighbourWalk::More;
}

void TPlatformPhysMap::Update()
{
  uint8_t family;
  // Any other address type sends no request and leaves the map untouched.
  if (AddrType == atIPv4)
    family = AF_INET;
  else if (AddrType == atIPv6)
    family = AF_INET6;
  else
    return;
  TFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.Get() < 0)
    return;
  std::vector<uint8_t> req = BuildNeighbourRequest(family);
  // A failed send ends the update with nothing added.
  if (send(fd.Get(), req.data(), req.size(), 0) <= 0)
    return;

  // The kernel splits a large table over many datagrams; read until the end of the dump,
  // bounded in time so that a lost end message cannot hang the caller.
  const TDeadline deadline(2000);
  // One 64 KiB buffer, reused for every datagram of the dump.
  std::vector<uint8_t> buf(64 * 1024);
  std::vector<TPhysMapItem> items;
  // Checked before each look, so that a stream of other datagrams cannot keep the read going past it.
  while (!deadline.Passed()) {
    pollfd p{fd.Get(), POLLIN, 0};
    int r = poll(&p, 1, deadline.LeftMs());
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      break;
    // A zero result means the time ran out; the loop test then ends the read.
    if (r == 0)
      continue;
    sockaddr_nl from;
    socklen_t fromLen = sizeof from;
    // MSG_DONTWAIT because poll has already reported data; a wake-up with nothing to read gives
    // EAGAIN and another look.
    ssize_t n = recvfrom(fd.Get(), buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      break;
    // The sender's port id 0 is the kernel.
    if (fromLen < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0)
      continue;  // only the kernel
    // Each datagram's entries are added before the walk result is checked, so entries read before
    // a Done or Bad are kept.
    items.clear();
    TNeighbourWalk walk = ParseNeighbourMessages(buf.data(), static_cast<size_t>(n), items);
    for (const TPhysMapItem& it : items)
      AddItem(it.IPAddr, it.HWAddr);
    if (walk != TNeighbourWalk::More)
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Host names
// ---------------------------------------------------------------------------------------------

bool TPlatformHostInfo::GetHostName(const TIPAddr& addr, std::string& name, bool shortName)
{
  name.clear();
  // A zero address length means no socket address could be built, and the lookup is skipped.
  TSockInfo info(addr, 0);
  if (info.SockAddrLen() == 0)
    return false;
  // NI_NAMEREQD makes the lookup fail instead of returning the numeric address; NI_NOFQDN keeps
  // only the host part for local names.
  int flags = NI_NAMEREQD | (shortName ? NI_NOFQDN : 0);
  // The last byte is never counted by strnlen, so the text stays inside the buffer.
  char buf[1026] = {};
  if (getnameinfo(info.SockAddr(), info.SockAddrLen(), buf, sizeof buf, nullptr, 0, flags) != 0)
    return false;
  name = ValidUTF8(TrimBlanks(std::string(buf, strnlen(buf, sizeof buf - 1))));
  return true;
}

bool TPlatformHostInfo::Resolve(const std::string& name, TAddrType family, TIPAddrList& list)
{
  list.clear();
  if (family != atIPv4 && family != atIPv6)
    return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = family == atIPv4 ? AF_INET : AF_INET6;
  // One socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0)
    return false;
  for (addrinfo* r = res; r; r = r->ai_next) {
    // The length checks come before the casts to the family's address structure.
    if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
      uint32_t v4;
      std::memcpy(&v4, &reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr, 4);
      list.Add(TIPAddr::FromIPv4(v4));
    } else if (r->ai_family == AF_INET6 && r->ai_addrlen >= sizeof(sockaddr_in6)) {
      TIn6_addr v6;
      std::memcpy(v6.u6_addr8, &reinterpret_cast<const sockaddr_in6*>(r->ai_addr)->sin6_addr, 16);
      list.Add(TIPAddr::FromIPv6(v6));
    }
  }
  // The addresses have been copied into list by this point, so the results can be freed.
  freeaddrinfo(res);
  return !list.empty();
}

// ---------------------------------------------------------------------------------------------
// Ping
// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> BuildEchoRequest(bool ipv6, uint32_t seq)
{
  // An 8-byte ICMP header followed by 64 payload bytes.
  std::vector<uint8_t> req(72, 0);
  req[0] = ipv6 ? 128 : 8;
  // Only the low 16 bits are sent, high byte first; e.g. seq 0x10203 gives bytes 0x02 and 0x03.
  req[6] = static_cast<uint8_t>(seq >> 8);
  req[7] = static_cast<uint8_t>(seq);
  // 64 letters: A..Z twice, then A..L.
  for (int i = 0; i < 64; i++)
    req[8 + i] = static_cast<uint8_t>('A' + i % 26);
  return req;
}

bool IsEchoReply(const uint8_t* reply, size_t len, const std::vector<uint8_t>& request, bool ipv6)
{
  if (len < 8 || request.size() < 8)
    return false;
  // Compares only type, code and sequence; the identifier and payload are not compared.
  return reply[0] == (ipv6 ? 129 : 0) && reply[1] == 0 && reply[6] == request[6] && reply[7] == request[7];
}

std::vector<std::string> ExternalPingArgs(const TIPAddr& addr, uint32_t timeoutMs)
{
  // Rounds up to whole seconds: 1500 ms gives 2, 1000 gives 1, and 1 gives 1.
  uint32_t seconds = timeoutMs / 1000 + (timeoutMs % 1000 != 0 ? 1 : 0);
  // "-c 1" and "-W n" are each one argv item, with the space inside.
  return {addr.AddrType == atIPv6 ? "-6" : "-4", "-c 1", "-W " + std::to_string(seconds), IPAddrToStr(addr)};
}

bool ParsePingOutput(const std::string& output, int32_t& ttl, uint32_t& replyMs)
{
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t lineStart = 0;
  // The test uses <= so the text after the last line break is still scanned.
  while (lineStart <= output.size()) {
    size_t lineEnd = output.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string::npos)
      lineEnd = output.size();
    const std::string line = output.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // Every occurrence in a line is tried; one that does not fit the pattern moves on to the next.
    for (size_t at = line.find("icmp_seq="); at != std::string::npos; at = line.find("icmp_seq=", at + 1)) {
      // 9 is the length of "icmp_seq=".
      size_t p = at + 9;
      // The helpers share and advance p, and each reports whether it consumed anything.
      auto digits = [&](std::string* out) {
        size_t b = p;
        while (p < line.size() && isDigit(line[p]))
          p++;
        if (out)
          *out = line.substr(b, p - b);
        return p > b;
      };
      auto spaces = [&] {
        size_t b = p;
        while (p < line.size() && isSpace(line[p]))
          p++;
        return p > b;
      };
      auto word = [&](const char* w) {
        size_t n = std::strlen(w);
        if (line.compare(p, n, w) != 0)
          return false;
        p += n;
        return true;
      };
      std::string ttlText, timeText;
      // E.g. "icmp_seq=1 ttl=64 time=0.045 ms" gives ttl 64 and replyMs 0, since only the digits
      // before the point are read.
      if (!(digits(nullptr) && spaces() && word("ttl=") && digits(&ttlText) && spaces() && word("time=") &&
            digits(&timeText)))
        continue;
      // A matched line decides: a number out of range is a failed reading, not a reason to look on.
      uint64_t t = 0, m = 0;
      // Checked after each digit, so the value can never wrap; anything above INT32_MAX fails.
      for (char c : ttlText)
        if ((t = t * 10 + (c - '0')) > uint64_t(std::numeric_limits<int32_t>::max()))
          return false;
      for (char c : timeText)
        if ((m = m * 10 + (c - '0')) > uint64_t(std::numeric_limits<int32_t>::max()))
          return false;
      ttl = static_cast<int32_t>(t);
      replyMs = static_cast<uint32_t>(m);
      return true;
    }
  }
  return false;
}

timeval TPlatformPing::TICMPSender::MsToTimeval(uint32_t ms)
{
  timeval tv;
  // E.g. 2500 ms gives 2 s and 500000 µs.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

bool TPlatformPing::TICMPSender::PingIPv4(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl)
{
  return PingSocket(addr, timeoutMs, replyMs, ttl);
}

bool TPlatformPing::TICMPSender::PingIPv6(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl)
{
  return PingSocket(addr, timeoutMs, replyMs, ttl);
}

bool TPlatformPing::TICMPSender::PingSocket(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl)
{
  const bool v6 = addr.AddrType == atIPv6;
  // Unprivileged ICMP datagram sockets. When socket() fails, the external program is used instead.
  TFd fd(v6 ? socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6)
            : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (fd.Get() < 0)
    return PingExternal(addr, timeoutMs, replyMs, ttl);
  // fetch_add returns the old value, so the first sequence number sent is 1.
  const uint32_t seq = (v6 ? IcmpSeqIPv6 : IcmpSeqIPv4).fetch_add(1) + 1;
  const std::vector<uint8_t> req = BuildEchoRequest(v6, seq);
  TSockInfo dest(addr, 0);
  // A failed send returns false without trying the external program.
  if (sendto(fd.Get(), req.data(), req.size(), 0, dest.SockAddr(), dest.SockAddrLen()) <= 0)
    return false;
  // Time is measured from after the send.
  const auto start = Clock::now();
  const TDeadline deadline(timeoutMs);
  // Checked before each look, so that other echo replies arriving one after another cannot keep it going.
  while (!deadline.Passed()) {
    pollfd p{fd.Get(), POLLIN, 0};
    int r = poll(&p, 1, deadline.LeftMs());
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return false;
    if (r == 0)
      continue;
    // Sized like the request; a longer reply is cut to 72 bytes, which still holds the 8-byte
    // header being checked.
    uint8_t buf[72] = {};
    ssize_t n = recv(fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      return false;
    if (IsEchoReply(buf, static_cast<size_t>(n), req, v6)) {
      const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      // Rounds to the nearest millisecond: 1499 µs gives 1 and 1500 µs gives 2.
      replyMs = static_cast<uint32_t>((elapsedUs + 500) / 1000);
      ttl = 0;  // a datagram socket delivers no IP header
      return true;
    }
  }
  return false;
}

bool TPlatformPing::TICMPSender::PingExternal(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl)
{
  const std::string& path = GetPingPath();
  // An empty path means no ping program was found at start-up.
  if (path.empty() || (addr.AddrType != atIPv4 && addr.AddrType != atIPv6))
    return false;
  std::vector<std::string> args = ExternalPingArgs(addr, timeoutMs);
  // argv[0] is the program's path.
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  // data() gives writable chars, and args lives until the spawn is done.
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both ends out of the child; only the copy of the write end made on stdout
  // stays open there.
  if (pipe2(out, O_CLOEXEC) != 0)
    return false;
  TFd readEnd(out[0]), writeEnd(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stderr go to /dev/null; only stdout is read.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return false;
  writeEnd.Close();  // so that the read sees the end when the program exits

  // The program ends by itself after its -W wait; the deadline only guards against one that hangs.
  const TDeadline deadline(int64_t(timeoutMs) + 5000);
  std::string output;
  bool killed = false;
  char buf[4096];
  for (;;) {
    if (deadline.Passed()) {
      // The child killed here is reaped by the waitpid below.
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{readEnd.Get(), POLLIN, 0};
    int r = poll(&p, 1, deadline.LeftMs());
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      break;
    if (r == 0)
      continue;
    ssize_t n = read(readEnd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    // Output past 64 KiB is still read but dropped, so the child never blocks on a full pipe.
    if (output.size() < 64 * 1024)
      output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  // Retries on EINTR; reaps the child whether it exited or was killed.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A kill, a signal or a non-zero exit counts as failure, even when the output holds a reply
  // line.
  if (killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  return ParsePingOutput(output, ttl, replyMs);
}

bool TPlatformPing::Ping(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl)
{
  if (timeoutMs == 0)
    return false;  // a zero receive time-out would mean no limit at all
  // Address types other than IPv4 and IPv6 give false.
  switch (addr.AddrType) {
    case atIPv4:
      return Sender->PingIPv4(addr, timeoutMs, replyMs, ttl);
    case atIPv6:
      return Sender->PingIPv6(addr, timeoutMs, replyMs, ttl);
    default:
      return false;
  }
}

bool TPlatformPing::GetHWAddr(const TIPAddr& addr, THWAddr& mac)
{
  // Builds a fresh map for each call, for the address's family; the first matching entry wins.
  TPlatformPhysMap map;
  map.AddrType = addr.AddrType;
  map.Refresh();
  for (const TPhysMapItem& item : map)
    if (item.IPAddr == addr) {
      mac = item.HWAddr;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Start-up: the ping program and the open-files limit
// ---------------------------------------------------------------------------------------------

std::string FindInPath(const std::string& name)
{
  const char* env = getenv("PATH");
  // An unset or empty PATH finds nothing.
  if (!env || !*env)
    return {};
  std::string path = env;
  size_t b = 0;
  for (;;) {
    size_t e = path.find(':', b);
    std::string dir = path.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // Trailing slashes are dropped, so "/usr/bin/" gives "/usr/bin/ping".
    while (!dir.empty() && dir.back() == '/')
      dir.pop_back();
    std::string full = dir + "/" + name;
    struct stat st;
    // stat follows symlinks, and anything that is not a directory is accepted.
    if (stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return full;
    if (e == std::string::npos)
      return {};
    b = e + 1;
  }
}

void LocatePingProgram() { PingPath = FindInPath("ping"); }

const std::string& GetPingPath() { return PingPath; }

// E.g. a hard limit of 4096 gives 4096, and one of 1048576 gives 10240.
rlim_t OpenFilesSoftLimit(rlim_t hard) { return std::min<rlim_t>(hard, 10240); }

void SetOpenFilesLimit()
{
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
    return;
  lim.rlim_cur = OpenFilesSoftLimit(lim.rlim_max);
  // Only the soft limit changes; if setrlimit fails, the old limit stays.
  setrlimit(RLIMIT_NOFILE, &lim);
}

namespace {
// Runs before main and before any thread: the ping program is fixed for the run.
struct TStartup
{
  // A static object at namespace scope, so this runs during static initialisation, before main.
  TStartup()
  {
    LocatePingProgram();
    SetOpenFilesLimit();
  }
} Startup;
}  // namespace
