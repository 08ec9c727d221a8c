/*
 * Implements the address and MAC values, their text forms and lenient parsers, and the
 * factory-backed entry points for the platform network classes. Addresses are kept in network byte
 * order. Ordering, ranges and subnet sums first turn them into host-order integers through
 * IPv4ToHostOrder and IPv6ToHostOrder. The IPv4 and IPv6 readers both split text with
 * SplitDelimited and read numbers through ReadDigits, and TryReadInteger also uses ReadDigits.
 * Each entry point copies its factory slot under one shared mutex, calls the copy outside the
 * lock, and falls back to the Linux platform class when the slot is empty.
 */
#include "net/NetUtil.h"

#include <netinet/in.h>

#include <bit>
#include <limits>
#include <mutex>

#include "net/linux/NetUtilLinux.h"

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

uint16_t In6Group(const TIn6_addr& a, int i)
{
  // Group i is bytes 2i (high) and 2i+1 (low), independent of host endianness; callers keep i in
  // 0..7, nothing here checks it.
  return static_cast<uint16_t>((a.u6_addr8[2 * i] << 8) | a.u6_addr8[2 * i + 1]);
}

void In6SetGroup(TIn6_addr& a, int i, uint16_t value)
{
  a.u6_addr8[2 * i] = static_cast<uint8_t>(value >> 8);
  a.u6_addr8[2 * i + 1] = static_cast<uint8_t>(value);
}

// Reverses the four bytes, e.g. 0x11223344 becomes 0x44332211.
uint32_t SwapBytes32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

uint32_t IPv4ToHostOrder(uint32_t v4)
{
  // Reading the bytes through memcpy makes the result the same on any host: stored bytes
  // 192,168,1,1 give 0xC0A80101.
  uint8_t b[4];
  std::memcpy(b, &v4, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint32_t HostOrderToIPv4(uint32_t n)
{
  uint8_t b[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  uint32_t v4;
  std::memcpy(&v4, b, 4);
  return v4;
}

// Bytes 0..7 fill Hi and bytes 8..15 fill Lo, first byte most significant, so UInt128Less orders
// addresses as their text reads.
TUInt128 IPv6ToHostOrder(const TIn6_addr& a)
{
  TUInt128 r;
  for (int i = 0; i < 8; i++)
    r.Hi = (r.Hi << 8) | a.u6_addr8[i];
  for (int i = 8; i < 16; i++)
    r.Lo = (r.Lo << 8) | a.u6_addr8[i];
  return r;
}

bool UInt128Equal(const TUInt128& a, const TUInt128& b) { return a.Hi == b.Hi && a.Lo == b.Lo; }
// Hi decides unless equal; only then does Lo.
bool UInt128Less(const TUInt128& a, const TUInt128& b) { return a.Hi != b.Hi ? a.Hi < b.Hi : a.Lo < b.Lo; }
bool UInt128LessOrEqual(const TUInt128& a, const TUInt128& b) { return !UInt128Less(b, a); }
bool UInt128GreaterOrEqual(const TUInt128& a, const TUInt128& b) { return !UInt128Less(a, b); }

bool THWAddr::IsEmpty() const { return AsInt64() == 0; }

// The six octets fill the low 48 bits, so integer order equals octet-by-octet order; IsEmpty, the
// comparisons and the hash all go through this.
uint64_t THWAddr::AsInt64() const
{
  uint64_t r = 0;
  for (uint8_t o : Octets)
    r = (r << 8) | o;
  return r;
}

std::string THWAddr::ToString() const { return HWAddrToStr(*this, '\0'); }

int CompareHWAddr(const THWAddr& a, const THWAddr& b)
{
  uint64_t x = a.AsInt64(), y = b.AsInt64();
  return x > y ? 1 : (x < y ? -1 : 0);
}

TIPAddr TIPAddr::FromIPv4(uint32_t v4)
{
  TIPAddr r;
  r.AddrType = atIPv4;
  r.V4 = v4;
  return r;
}

TIPAddr TIPAddr::FromIPv6(const TIn6_addr& v6)
{
  TIPAddr r;
  r.AddrType = atIPv6;
  r.V6 = v6;
  return r;
}

TIPAddr TIPAddr::FromString(const std::string& text) { return StrToIPAddr(text); }

bool TIPAddr::IsEmpty() const
{
  switch (AddrType) {
    case atIPv4:
      return V4 == ZeroIPv4;
    case atIPv6:
      return V6 == ZeroIPv6;
    default:
      return false;
  }
}

bool TIPAddr::IsBroadcast() const
{
  switch (AddrType) {
    case atIPv4:
      return IPv4ToHostOrder(V4) % 256 == 255;
    // all-nodes multicast; the middle octets are deliberately not looked at
    case atIPv6:
      return V6.u6_addr8[0] == 0xFF && V6.u6_addr8[1] == 0x02 && V6.u6_addr8[15] == 0x01;
    default:
      return false;
  }
}

// Last octet 0 for IPv4; for IPv6 the whole low 64 bits (the interface identifier half) must be
// zero.
bool TIPAddr::IsNetwork() const
{
  switch (AddrType) {
    case atIPv4:
      return IPv4ToHostOrder(V4) % 256 == 0;
    case atIPv6:
      return IPv6ToHostOrder(V6).Lo == 0;
    default:
      return false;
  }
}

bool TIPAddr::IsPrivate() const
{
  // Built once on the first call, thread-safely as a function-local static; IPv4 values only match
  // the first three rows because InRange needs the same family.
  static const TIPAddrPair ranges[] = {
      {StrToIPAddr("10.0.0.0"), StrToIPAddr("10.255.255.255")},
      {StrToIPAddr("172.16.0.0"), StrToIPAddr("172.31.255.255")},
      {StrToIPAddr("192.168.0.0"), StrToIPAddr("192.168.255.255")},
      {StrToIPAddr("fc00::"), StrToIPAddr("fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")},
  };
  for (const auto& r : ranges)
    if (InRange(r.First, r.Last))
      return true;
  return false;
}

bool TIPAddr::InRange(const TIPAddr& low, const TIPAddr& high) const
{
  // A family mismatch with either bound gives false, so mixed pairs never contain anything.
  if (AddrType != low.AddrType || AddrType != high.AddrType)
    return false;
  switch (AddrType) {
    case atIPv4: {
      // Compared as host-order numbers because the stored network-order uint32 would order wrongly
      // on a little-endian host.
      uint32_t s = IPv4ToHostOrder(V4);
      return IPv4ToHostOrder(low.V4) <= s && s <= IPv4ToHostOrder(high.V4);
    }
    case atIPv6: {
      TUInt128 s = IPv6ToHostOrder(V6);
      return UInt128GreaterOrEqual(s, IPv6ToHostOrder(low.V6)) && UInt128LessOrEqual(s, IPv6ToHostOrder(high.V6));
    }
    default:
      return false;
  }
}

bool operator==(const TIPAddr& a, const TIPAddr& b)
{
  if (a.AddrType != b.AddrType)
    return false;
  switch (a.AddrType) {
    case atIPv4:
      return a.V4 == b.V4;
    case atIPv6:
      return a.V6 == b.V6;
    default:
      return false;
  }
}

bool operator<(const TIPAddr& a, const TIPAddr& b)
{
  // Values of an unknown family are never less than anything, nor anything less than them.
  bool knownA = a.AddrType == atIPv4 || a.AddrType == atIPv6;
  bool knownB = b.AddrType == atIPv4 || b.AddrType == atIPv6;
  if (!knownA || !knownB)
    return false;
  if (a.AddrType != b.AddrType)
    return a.AddrType == atIPv4;
  if (a.AddrType == atIPv4)
    return IPv4ToHostOrder(a.V4) < IPv4ToHostOrder(b.V4);
  return UInt128Less(IPv6ToHostOrder(a.V6), IPv6ToHostOrder(b.V6));
}

size_t std::hash<TIPAddr>::operator()(const TIPAddr& a) const noexcept
{
  // FNV-1a over the raw bytes, which are canonical for every value built by this module.
  const auto* p = reinterpret_cast<const uint8_t*>(&a);
  uint64_t h = 1469598103934665603ull;
  // All 24 bytes are hashed, AddrType and Reserved included, matching SameBytes rather than
  // operator==.
  for (size_t i = 0; i < sizeof(TIPAddr); i++)
    h = (h ^ p[i]) * 1099511628211ull;
  return static_cast<size_t>(h);
}

bool TIPAddrPair::IsValid() const { return !First.IsEmpty() && !Last.IsEmpty() && (First < Last || First == Last); }

int TIPAddrList::IndexOf(const TIPAddr& a) const
{
  // Linear search by raw bytes, so two values equal under operator== but built with different tail
  // bytes would not match.
  for (size_t i = 0; i < size(); i++)
    if ((*this)[i].SameBytes(a))
      return static_cast<int>(i);
  return -1;
}

int CountMaskBits(uint32_t mask) { return std::popcount(mask); }

bool GetSubnetRange(uint32_t address, uint32_t mask, uint32_t& first, uint32_t& last)
{
  if (address == 0 || mask == 0)
    return false;
  // AND works byte by byte, so it needs no order conversion; the addition below does.
  first = address & mask;
  uint32_t size = uint32_t(1) << (32 - CountMaskBits(mask));  // mask != 0, so at most 2^31
  last = HostOrderToIPv4(IPv4ToHostOrder(first) + size - 1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------------------------

std::string IPv4ToStr(uint32_t v4)
{
  uint8_t b[4];
  std::memcpy(b, &v4, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string IPv6ToStr(const TIn6_addr& v6)
{
  // Finds the first longest run of zero groups; the strict > keeps the earlier of equal runs, and
  // runStart stays -1 when no group is zero.
  int runStart = -1, runLen = 0;
  for (int i = 0; i < 8; i++) {
    int n = 0;
    while (i + n < 8 && In6Group(v6, i + n) == 0)
      n++;
    if (n > runLen) {
      runStart = i;
      runLen = n;
    }
  }
  static const char hex[] = "0123456789abcdef";
  std::string s;
  int b = 0;
  while (b <= 7) {
    if (b == runStart) {
      // A single ':' suffices mid-address because the previous group already wrote its trailing
      // ':'; a run reaching group 7 ends the loop, leaving "1::" style output.
      s += b == 0 ? "::" : ":";
      b += runLen;
      continue;
    }
    uint16_t g = In6Group(v6, b);
    bool started = false;
    // Leading zero digits are skipped but the last digit is always written, so a zero group prints
    // "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (g >> shift) & 0xF;
      if (d || started || shift == 0) {
        s += hex[d];
        started = true;
      }
    }
    if (b < 7)
      s += ':';
    b++;
  }
  return s;
}

std::string IPAddrToStr(const TIPAddr& a)
{
  switch (a.AddrType) {
    case atIPv4:
      return IPv4ToStr(a.V4);
    case atIPv6:
      return IPv6ToStr(a.V6);
    default:
      return {};
  }
}

std::string IPAddrToURLStr(const TIPAddr& a)
{
  switch (a.AddrType) {
    case atIPv4:
      return IPv4ToStr(a.V4);
    case atIPv6:
      return "[" + IPv6ToStr(a.V6) + "]";
    default:
      return {};
  }
}

std::string HWAddrToStr(const THWAddr& mac, char delimiter)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 6; i++) {
    // The delimiter goes only between octets, e.g. ':' gives "00:1A:2B:3C:4D:5E".
    if (i > 0 && delimiter != '\0')
      s += delimiter;
    s += hex[mac.Octets[i] >> 4];
    s += hex[mac.Octets[i] & 0xF];
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Parsers
// ---------------------------------------------------------------------------------------------

int HexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

namespace {

// Every byte up to space, including NUL, tab, CR and LF; the unsigned cast keeps bytes of 128 and
// above from counting as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Digits of the given base, at least one; false on any other character or when above 64 bits.
bool ReadDigits(const std::string& s, size_t pos, unsigned base, uint64_t& value)
{
  if (pos >= s.size())
    return false;
  uint64_t v = 0;
  for (; pos < s.size(); pos++) {
    int d = HexDigit(s[pos]);
    if (d < 0 || unsigned(d) >= base)
      return false;
    // Rejects before multiplying: v * base + d would exceed 2^64-1 exactly when v > (max - d) /
    // base.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base)
      return false;
    v = v * base + d;
  }
  value = v;
  return true;
}

}  // namespace

std::vector<std::string> SplitDelimited(const std::string& text, char delimiter)
{
  const char quote = '"';
  std::vector<std::string> items;
  const size_t n = text.size();
  size_t j = 0;
  bool notFirst = false;
  while (j < n) {
    // Only after the first item does a delimiter get consumed, so a leading delimiter yields an
    // empty first item: "::1" splits into "", "", "1".
    if (notFirst && text[j] == delimiter)
      j++;
    while (j < n && IsBlank(text[j]))
      j++;
    if (j < n) {
      if (text[j] == quote) {
        // runs to the next quote that is not doubled; doubled quotes stand for one
        std::string item;
        size_t i = j + 1;
        while (i < n) {
          if (text[i] == quote) {
            if (i + 1 < n && text[i + 1] == quote) {
              item += quote;
              i += 2;
              continue;
            }
            break;
          }
          item += text[i++];
        }
        items.push_back(item);
        // Skips the closing quote; an unterminated quote leaves i at n, so j passes the end and
        // the loop stops.
        j = i + 1;
      } else {
        size_t i = j;
        while (i < n && !IsBlank(text[i]) && text[i] != delimiter)
          i++;
        items.push_back(text.substr(j, i - j));
        j = i;
      }
    } else if (notFirst) {
      items.emplace_back();  // a delimiter at the very end
    }
    while (j < n && IsBlank(text[j]))
      j++;
    notFirst = true;
  }
  return items;
}

bool TryReadInteger(const std::string& text, int64_t& value)
{
  size_t p = 0;
  bool negative = false;
  // The sign comes before any base prefix: "-$10" reads as -16.
  if (p < text.size() && (text[p] == '+' || text[p] == '-'))
    negative = text[p++] == '-';
  unsigned base = 10;
  if (p < text.size()) {
    char c = text[p];
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      p++;
    } else if (c == '0' && p + 1 < text.size() && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
      base = 16;
      p += 2;
    } else if (c == '%') {
      base = 2;
      p++;
    } else if (c == '&') {
      base = 8;
      p++;
    }
  }
  uint64_t v;
  // The magnitude is limited to the int64 maximum for either sign.
  if (!ReadDigits(text, p, base, v) || v > uint64_t(std::numeric_limits<int64_t>::max()))
    return false;
  value = negative ? -int64_t(v) : int64_t(v);
  return true;
}

bool TryStrToIPv4(const std::string& text, uint32_t& v4)
{
  std::vector<std::string> items = SplitDelimited(text, '.');
  // More than four items are accepted and the extras ignored; each of the first four must read as
  // 0..255 in any accepted base.
  if (items.size() < 4)
    return false;
  uint8_t b[4];
  for (int i = 0; i < 4; i++) {
    int64_t v;
    if (!TryReadInteger(items[i], v) || v < 0 || v > 255)
      return false;
    b[i] = static_cast<uint8_t>(v);
  }
  std::memcpy(&v4, b, 4);
  return true;
}

uint32_t StrToIPv4(const std::string& text)
{
  uint32_t v4;
  return TryStrToIPv4(text, v4) ? v4 : ZeroIPv4;
}

bool TryStrToIPv6(const std::string& text, TIn6_addr& v6)
{
  // Cleared first, so unwritten groups read zero and "1:2" gives groups 1 and 2 followed by six
  // zero groups.
  v6 = ZeroIPv6;
  std::vector<std::string> items = SplitDelimited(text, ':');
  if (items.empty() || items.size() > 8)
    return false;
  auto group = [](const std::string& item, uint16_t& g) {
    uint64_t v;
    if (!ReadDigits(item, 0, 16, v))
      return false;
    // ReadDigits accepts up to 16 hex digits, so "12345" stores 0x2345.
    g = static_cast<uint16_t>(v & 0xFFFF);  // the last four digits
    return true;
  };
  size_t k = 0;
  int g = 0;
  for (; k < items.size() && !items[k].empty(); k++) {
    uint16_t value;
    if (!group(items[k], value))
      return false;
    In6SetGroup(v6, g++, value);
  }
  // Traced for "1::": items "1", "", "" put 1 in group 0, then the backward walk stops at once on
  // the trailing empty item.
  if (k < items.size()) {
    // an empty item: fill from the end back to the last empty item
    g = 7;
    for (size_t m = items.size(); m-- > 0 && !items[m].empty();) {
      uint16_t value;
      if (!group(items[m], value))
        return false;
      In6SetGroup(v6, g--, value);
    }
  }
  return true;
}

TIn6_addr StrToIPv6(const std::string& text)
{
  TIn6_addr v6;
  return TryStrToIPv6(text, v6) ? v6 : ZeroIPv6;
}

TIPAddr StrToIPAddr(const std::string& text)
{
  // Colon is tested first, so text holding both ':' and '.' is read as IPv6.
  if (text.find(':') != std::string::npos)
    return TIPAddr::FromIPv6(StrToIPv6(text));
  if (text.find('.') != std::string::npos)
    return TIPAddr::FromIPv4(StrToIPv4(text));
  throw EConvertError("Unrecoginised IP address format (" + text + ")");
}

THWAddr StrToHWAddr(const std::string& text)
{
  THWAddr mac;
  std::string s;
  for (char c : text)
    if (c != '-' && c != '.' && c != ':')
      s += c;
  if (s.size() != 12)
    return mac;
  for (int j = 0; j < 6; j++) {
    int hi = HexDigit(s[2 * j]), lo = HexDigit(s[2 * j + 1]);
    // Each octet is decoded on its own; a bad pair zeroes only that octet.
    mac.Octets[j] = hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo);
  }
  return mac;
}

bool TryStrToHWAddr(const std::string& text, THWAddr& mac)
{
  mac = StrToHWAddr(text);
  // An all-zero result means failure, so "00:00:00:00:00:00" is rejected just like unreadable
  // text.
  return !mac.IsEmpty();
}

bool IsHWAddrStr(const std::string& text) { return !StrToHWAddr(text).IsEmpty(); }

// ---------------------------------------------------------------------------------------------
// Platform classes
// ---------------------------------------------------------------------------------------------

std::string TIfItem::ToString() const
{
  std::string s = Name;
  if (!Description.empty())
    s += " (" + Description + ")";
  s += " " + HWAddrToStr(HWAddr, ':');
  for (size_t i = 0; i < IPv4Addrs.size(); i++)
    s += " " + IPv4ToStr(IPv4Addrs[i]) + "/" + std::to_string(i < IPv4Masks.size() ? CountMaskBits(IPv4Masks[i]) : 0);
  for (const TIn6_addr& a : IPv6Addrs)
    s += " " + IPv6ToStr(a);
  for (const TIPAddr& g : Gateways)
    s += " via " + IPAddrToStr(g);
  return s;
}

TIfItem* TIfList::Find(const std::string& name) const
{
  for (const auto& item : FItems)
    if (item->Name == name)
      return item.get();
  return nullptr;
}

TIfItem* TIfList::FindOrAdd(const std::string& name)
{
  // The returned pointer stays valid until Update or Refresh clears FItems.
  if (TIfItem* item = Find(name))
    return item;
  // NewItem is virtual, so a derived list decides the item class created here.
  FItems.push_back(NewItem(name));
  return FItems.back().get();
}

void TPhysMap::AddItem(const TIPAddr& addr, const THWAddr& mac)
{
  if (addr.IsEmpty() || mac.IsEmpty())
    return;
  FItems.push_back({addr, mac});
}

TSockInfo::TSockInfo(const TIPAddr& addr, uint16_t port)
{
  // Zeroing first leaves sin_zero, sin6_flowinfo and sin6_scope_id at 0, and leaves an unknown
  // family as an all-zero address with length 0.
  std::memset(&FStorage, 0, sizeof FStorage);
  if (addr.AddrType == atIPv4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&FStorage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    // V4 is already in network order, so it is copied unchanged; only the port needs htons.
    std::memcpy(&sin->sin_addr, &addr.V4, 4);
    FLen = sizeof(sockaddr_in);
  } else if (addr.AddrType == atIPv6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&FStorage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, addr.V6.u6_addr8, 16);
    FLen = sizeof(sockaddr_in6);
  }
}

// ---------------------------------------------------------------------------------------------
// Entry points and their replaceable factories
// ---------------------------------------------------------------------------------------------

namespace {

// One lock guards all four slots; it is held only while a slot is copied or swapped, never while a
// factory runs.
std::mutex FactoryLock;
TIfListFactory IfListFactory;
TPhysMapFactory PhysMapFactory;
THostInfoFactory HostInfoFactory;
TPingFactory PingFactory;

template <class F>
F Swap(F& slot, F factory)
{
  std::lock_guard<std::mutex> lock(FactoryLock);
  // Swapping hands the previous factory back in the parameter, which is then returned to the
  // caller.
  std::swap(slot, factory);
  return factory;
}

template <class F>
F Current(const F& slot)
{
  std::lock_guard<std::mutex> lock(FactoryLock);
  // Returns a copy so the caller can invoke it after the lock is released, even if another thread
  // replaces the slot meanwhile.
  return slot;
}

std::unique_ptr<TPing> NewPing()
{
  // An empty std::function converts to false and selects the platform class.
  if (TPingFactory f = Current(PingFactory))
    return f();
  return std::make_unique<TPlatformPing>();
}

}  // namespace

TIfListFactory SetIfListFactory(TIfListFactory factory) { return Swap(IfListFactory, std::move(factory)); }
TPhysMapFactory SetPhysMapFactory(TPhysMapFactory factory) { return Swap(PhysMapFactory, std::move(factory)); }
THostInfoFactory SetHostInfoFactory(THostInfoFactory factory) { return Swap(HostInfoFactory, std::move(factory)); }
TPingFactory SetPingFactory(TPingFactory factory) { return Swap(PingFactory, std::move(factory)); }

// Captures the four factories current at construction; factories set later within the scope are
// undone by the destructor.
TNetFactoryScope::TNetFactoryScope()
    : FIfList(Current(IfListFactory)),
      FPhysMap(Current(PhysMapFactory)),
      FHostInfo(Current(HostInfoFactory)),
      FPing(Current(PingFactory))
{}

TNetFactoryScope::~TNetFactoryScope()
{
  // Restores through the setters, so each slot goes back under the lock; nested scopes unwind
  // correctly when destroyed in reverse order of creation.
  SetIfListFactory(std::move(FIfList));
  SetPhysMapFactory(std::move(FPhysMap));
  SetHostInfoFactory(std::move(FHostInfo));
  SetPingFactory(std::move(FPing));
}

std::unique_ptr<TIfList> NewIfList()
{
  if (TIfListFactory f = Current(IfListFactory))
    return f();
  return std::make_unique<TPlatformIfList>();
}

std::unique_ptr<TPhysMap> NewPhysMap()
{
  if (TPhysMapFactory f = Current(PhysMapFactory))
    return f();
  return std::make_unique<TPlatformPhysMap>();
}

std::unique_ptr<THostInfo> NewHostInfo()
{
  if (THostInfoFactory f = Current(HostInfoFactory))
    return f();
  return std::make_unique<TPlatformHostInfo>();
}

bool PingAddrWithTTL(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl)
{
  // The TPing lives only for this call and is destroyed on return.
  return NewPing()->Ping(addr, timeoutMs, replyMs, ttl);
}

bool PingAddr(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs)
{
  // The TTL is read into a local and discarded.
  int32_t ttl;
  return PingAddrWithTTL(addr, timeoutMs, replyMs, ttl);
}

bool LookupHWAddr(const TIPAddr& addr, THWAddr& mac) { return NewPing()->GetHWAddr(addr, mac); }
