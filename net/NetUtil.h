// Address and MAC values, their text forms, and the network platform classes with their factories.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

// Address family; any other stored value belongs to neither family.
enum TAddrType : uint8_t
{
  atIPv4 = 0,
  atIPv6 = 1
};

// IPv6 address, 16 bytes in network order; the views share the same storage.
union TIn6_addr
{
  uint8_t u6_addr8[16];
  uint16_t u6_addr16[8];  // each group stored high byte first
  uint32_t u6_addr32[4];
  uint64_t u6_addr64[2];
};
inline bool operator==(const TIn6_addr& a, const TIn6_addr& b) { return std::memcmp(a.u6_addr8, b.u6_addr8, 16) == 0; }
// Group i (0..7) as a number, and setting it.
uint16_t In6Group(const TIn6_addr& a, int i);
void In6SetGroup(TIn6_addr& a, int i, uint16_t value);

inline constexpr uint32_t ZeroIPv4 = 0;
inline constexpr TIn6_addr ZeroIPv6 = {};

// An unsigned 128-bit number as (low 64 bits, high 64 bits).
struct TUInt128
{
  uint64_t Lo = 0;
  uint64_t Hi = 0;
};

uint32_t SwapBytes32(uint32_t v);
uint16_t SwapBytes16(uint16_t v);
// The stored (network-order) IPv4 value as a number whose most significant byte is the first octet.
uint32_t IPv4ToHostOrder(uint32_t v4);
// The inverse of IPv4ToHostOrder.
uint32_t HostOrderToIPv4(uint32_t n);
TUInt128 IPv6ToHostOrder(const TIn6_addr& a);
bool UInt128Equal(const TUInt128& a, const TUInt128& b);
bool UInt128Less(const TUInt128& a, const TUInt128& b);
bool UInt128LessOrEqual(const TUInt128& a, const TUInt128& b);
bool UInt128GreaterOrEqual(const TUInt128& a, const TUInt128& b);

using THWBytes = std::array<uint8_t, 6>;

// A MAC address in transmission order; all zero means none.
struct THWAddr
{
  THWBytes Octets{};

  bool IsEmpty() const;
  // Octet 0 most significant, top 16 bits zero.
  uint64_t AsInt64() const;
  uint8_t GetByte(int i) const { return Octets.at(i); }
  void SetByte(int i, uint8_t v) { Octets.at(i) = v; }
  // 12 upper-case hex digits, no delimiter.
  std::string ToString() const;

  friend bool operator==(const THWAddr& a, const THWAddr& b) { return a.Octets == b.Octets; }
  friend bool operator<(const THWAddr& a, const THWAddr& b) { return a.AsInt64() < b.AsInt64(); }
  friend bool operator>(const THWAddr& a, const THWAddr& b) { return a.AsInt64() > b.AsInt64(); }
};

inline const THWAddr ZeroHWAddr{};

// 1 when a > b, -1 when a < b, 0 when equal.
int CompareHWAddr(const THWAddr& a, const THWAddr& b);

// One IPv4 or IPv6 address. Every value starts all zero (padding included), so equal addresses are
// also equal as raw bytes; TIPAddrList relies on that.
struct TIPAddr
{
  TAddrType AddrType = atIPv4;
  uint8_t Reserved[7] = {};  // explicit, so no byte of the value is indeterminate
  union
  {
    uint32_t V4;  // network order as stored: 192.168.1.1 is the bytes 192, 168, 1, 1
    TIn6_addr V6 = {};
  };

  static TIPAddr FromIPv4(uint32_t v4);
  static TIPAddr FromIPv6(const TIn6_addr& v6);
  // Same as StrToIPAddr: may throw EConvertError.
  static TIPAddr FromString(const std::string& text);

  bool IsEmpty() const;
  bool IsBroadcast() const;
  bool IsNetwork() const;
  bool IsPrivate() const;
  // Same family as low and high, and low <= self <= high in that family's order.
  bool InRange(const TIPAddr& low, const TIPAddr& high) const;
  // Raw bytes, for the lists that compare that way. Every byte is defined: the value has no padding
  // (Reserved is explicit) and is always built from a cleared one, so the unused tail of the union is zero.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
  bool SameBytes(const TIPAddr& other) const { return std::memcmp(this, &other, sizeof(TIPAddr)) == 0; }

  friend bool operator==(const TIPAddr& a, const TIPAddr& b);
  // IPv4 before IPv6; numeric order within a family; false for unknown families.
  friend bool operator<(const TIPAddr& a, const TIPAddr& b);
};
static_assert(sizeof(TIPAddr) == 24, "TIPAddr must have no hidden padding");

// An inclusive range.
struct TIPAddrPair
{
  TIPAddr First;
  TIPAddr Last;

  static TIPAddrPair Create(const TIPAddr& first, const TIPAddr& last) { return {first, last}; }
  // Both set and First <= Last (IPv4 First with IPv6 Last counts as ordered).
  bool IsValid() const;
};

struct TIPAddrList : std::vector<TIPAddr>
{
  using std::vector<TIPAddr>::vector;
  void Add(const TIPAddr& a) { push_back(a); }
  int Count() const { return static_cast<int>(size()); }
  // Index of the first element with the same raw bytes, or -1.
  int IndexOf(const TIPAddr& a) const;
  bool Contains(const TIPAddr& a) const { return IndexOf(a) >= 0; }
};

struct TIPAddrPairList : std::vector<TIPAddrPair>
{
  using std::vector<TIPAddrPair>::vector;
  void Add(const TIPAddrPair& p) { push_back(p); }
  int Count() const { return static_cast<int>(size()); }
};

template <>
struct std::hash<THWAddr>
{
  size_t operator()(const THWAddr& a) const noexcept { return std::hash<uint64_t>()(a.AsInt64()); }
};
template <>
struct std::hash<TIPAddr>
{
  size_t operator()(const TIPAddr& a) const noexcept;
};

// Number of 1 bits of a netmask, wherever they lie.
int CountMaskBits(uint32_t mask);
// First and last address of the subnet (all network order); false when address or mask is 0.
// Non-contiguous masks count their bits: the range is 2^(32-bits) addresses from address AND mask.
bool GetSubnetRange(uint32_t address, uint32_t mask, uint32_t& first, uint32_t& last);

// ---------------------------------------------------------------------------------------------
// Text forms and parsers. Parsers never throw, except StrToIPAddr / TIPAddr::FromString.
// ---------------------------------------------------------------------------------------------

class EConvertError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

std::string IPv4ToStr(uint32_t v4);
// Lower-case groups; the first longest run of zero groups, even a single one, becomes "::".
std::string IPv6ToStr(const TIn6_addr& v6);
std::string IPAddrToStr(const TIPAddr& a);
// IPv6 in square brackets.
std::string IPAddrToURLStr(const TIPAddr& a);
// Two upper-case hex digits per octet; delimiter '\0' means none.
std::string HWAddrToStr(const THWAddr& mac, char delimiter);

// The value of one hexadecimal digit in either case, or -1.
int HexDigit(char c);

// Lenient readers: blanks may stand for separators, numbers may be written in hex ("$", "x", "0x"),
// binary ("%") or octal ("&"), extra items after the fourth are ignored.
bool TryStrToIPv4(const std::string& text, uint32_t& v4);
uint32_t StrToIPv4(const std::string& text);
// Accepts "::" forms and fewer than eight groups; no zone suffix, no dotted IPv4 tail.
bool TryStrToIPv6(const std::string& text, TIn6_addr& v6);
TIn6_addr StrToIPv6(const std::string& text);
// ":" means IPv6, else "." means IPv4 (an unreadable address gives that family's empty value);
// neither throws EConvertError.
TIPAddr StrToIPAddr(const std::string& text);
// "-", "." and ":" are dropped anywhere; exactly 12 characters must remain, else all zero.
// A pair that is not two hex digits reads as 0.
THWAddr StrToHWAddr(const std::string& text);
bool TryStrToHWAddr(const std::string& text, THWAddr& mac);
bool IsHWAddrStr(const std::string& text);

// The items of a delimited list as the address readers see it: blanks and control characters
// also end items, quoted items keep their content. Exposed for the tests and fuzzers.
std::vector<std::string> SplitDelimited(const std::string& text, char delimiter);
// An integer with optional sign and "$"/"x"/"0x" hex, "%" binary or "&" octal prefix.
bool TryReadInteger(const std::string& text, int64_t& value);

// ---------------------------------------------------------------------------------------------
// Network platform classes. The rest of the program gets them only from the factories below,
// which make the Linux forms (net/linux/NetUtilLinux.h) unless a test has replaced them.
// ---------------------------------------------------------------------------------------------

// One network adapter.
class TIfItem
{
public:
  std::string Name;         // kernel interface name; the list's key
  std::string Description;  // readable description or empty
  THWAddr HWAddr;
  std::vector<uint32_t> IPv4Addrs;  // network order, as the kernel reports them
  std::vector<uint32_t> IPv4Masks;  // parallel to IPv4Addrs
  std::vector<TIn6_addr> IPv6Addrs;
  TIPAddrList Gateways;  // IPv4 default gateways

  explicit TIfItem(std::string name = {}) : Name(std::move(name)) {}
  virtual ~TIfItem() = default;
  // Wireless network name; empty in the base and for wired adapters.
  virtual std::string GetSSID() const { return {}; }
  virtual std::string ToString() const;
  // Description when set, else the name; the user's chosen adapter is remembered by it.
  std::string GetDisplayName() const { return Description.empty() ? Name : Description; }
};

// The running adapters. Owns its items; Refresh frees them, so item pointers die with it.
// A test double derives from it and fills itself in Update with FindOrAdd.
class TIfList
{
public:
  virtual ~TIfList() = default;
  // Empties the list; the platform form refills it.
  virtual void Update() { FItems.clear(); }
  void Refresh() { Update(); }
  // The first item with exactly this name (case-sensitive), or a new one appended.
  TIfItem* FindOrAdd(const std::string& name);
  // The first item with exactly this name, or nullptr.
  TIfItem* Find(const std::string& name) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  TIfItem& operator[](int i) const { return *FItems.at(i); }

protected:
  // The item class FindOrAdd creates.
  virtual std::unique_ptr<TIfItem> NewItem(const std::string& name) { return std::make_unique<TIfItem>(name); }
  std::vector<std::unique_ptr<TIfItem>> FItems;
};

// One neighbour-table entry.
struct TPhysMapItem
{
  TIPAddr IPAddr;
  THWAddr HWAddr;
};

// A snapshot of the kernel's neighbour table for one family.
class TPhysMap
{
public:
  TAddrType AddrType = atIPv4;

  virtual ~TPhysMap() = default;
  // Appends the table's entries (called by Refresh on an empty map).
  virtual void Update() = 0;
  // Appends unless the address is empty or the MAC all zero.
  void AddItem(const TIPAddr& addr, const THWAddr& mac);
  void Refresh()
  {
    FItems.clear();
    Update();
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TPhysMapItem& operator[](int i) const { return FItems.at(i); }
  std::vector<TPhysMapItem>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TPhysMapItem>::const_iterator end() const { return FItems.end(); }

protected:
  std::vector<TPhysMapItem> FItems;
};

// ICMP echo and MAC lookup of one address.
class TPing
{
public:
  virtual ~TPing() = default;
  // True when the address answered within the time-out; replyMs and ttl are meaningful only then.
  virtual bool Ping(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl) = 0;
  // True when the neighbour table holds the address; the MAC is written only then.
  virtual bool GetHWAddr(const TIPAddr& addr, THWAddr& mac) = 0;
};

// Name service.
class THostInfo
{
public:
  virtual ~THostInfo() = default;
  // Reverse lookup; shortName drops the domain of names in the computer's own domain.
  virtual bool GetHostName(const TIPAddr& addr, std::string& name, bool shortName) = 0;
  // Forward lookup into list (emptied first); true when something was found.
  virtual bool Resolve(const std::string& name, TAddrType family, TIPAddrList& list) = 0;
};

// A socket address built from an address and a port: sockaddr_in (16 bytes) for IPv4,
// sockaddr_in6 (28 bytes) for IPv6, length 0 for any other family.
class TSockInfo
{
public:
  TSockInfo(const TIPAddr& addr, uint16_t port);
  const sockaddr* SockAddr() const { return reinterpret_cast<const sockaddr*>(&FStorage); }
  socklen_t SockAddrLen() const { return FLen; }

private:
  sockaddr_storage FStorage;
  socklen_t FLen = 0;
};

// ---------------------------------------------------------------------------------------------
// Entry points; all usable from any thread.
// ---------------------------------------------------------------------------------------------

// A filled adapter list; the caller owns it.
std::unique_ptr<TIfList> NewIfList();
// An empty IPv4 neighbour map, filled by its first Refresh; the caller owns it.
std::unique_ptr<TPhysMap> NewPhysMap();
std::unique_ptr<THostInfo> NewHostInfo();
// One echo through a fresh TPing. A time-out of 0 gives false at once.
bool PingAddrWithTTL(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs, int32_t& ttl);
bool PingAddr(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& replyMs);
// One neighbour-table lookup through a fresh TPing; mac is written only on success.
bool LookupHWAddr(const TIPAddr& addr, THWAddr& mac);

// Test doubles. Each setter installs a factory used by the entry points above and returns the
// previous one; an empty function restores the Linux form. The ping factory serves PingAddr,
// PingAddrWithTTL and LookupHWAddr. Factories are called on the callers' threads (probe workers
// call the ping factory concurrently), so a double must be thread-safe. Prefer TNetFactoryScope,
// which restores all four when it goes out of scope:
//
//   TNetFactoryScope scope;
//   SetPingFactory([] { return std::make_unique<TFakePing>(); });
using TIfListFactory = std::function<std::unique_ptr<TIfList>()>;
using TPhysMapFactory = std::function<std::unique_ptr<TPhysMap>()>;
using THostInfoFactory = std::function<std::unique_ptr<THostInfo>()>;
using TPingFactory = std::function<std::unique_ptr<TPing>()>;
TIfListFactory SetIfListFactory(TIfListFactory factory);
TPhysMapFactory SetPhysMapFactory(TPhysMapFactory factory);
THostInfoFactory SetHostInfoFactory(THostInfoFactory factory);
TPingFactory SetPingFactory(TPingFactory factory);

class TNetFactoryScope
{
public:
  TNetFactoryScope();
  ~TNetFactoryScope();
  TNetFactoryScope(const TNetFactoryScope&) = delete;
  TNetFactoryScope& operator=(const TNetFactoryScope&) = delete;

private:
  TIfListFactory FIfList;
  TPhysMapFactory FPhysMap;
  THostInfoFactory FHostInfo;
  TPingFactory FPing;
};
