/*
 * Converts the custom address ranges between their one-line text and the pair list, and counts the
 * addresses they cover. FromText splits the text at commas and parses each item with ParseRange.
 * After each Add it checks the running AddressCount against MaxAddressCount. ToText joins
 * PairToText of every pair with commas. Counting maps each end to 32 bits through RangeEndKey, so
 * an IPv6 range gets a finite count only when its ends differ in their last four bytes.
 */
#include "core/data/CustomRange.h"

#include "core/base/Lang.h"

#include <cstring>
#include <limits>

namespace {

// Always returns at least one part: empty text gives one empty string, and a doubled or trailing
// delimiter gives an empty part, which ParseRange then rejects.
std::vector<std::string> Split(const std::string& text, char delimiter)
{
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    size_t next = text.find(delimiter, pos);
    if (next == std::string::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
}

int64_t PairCount(const TIPAddrPair& p)
{
  if (p.First.AddrType == atIPv6 && p.Last.AddrType == atIPv6 &&
      std::memcmp(p.First.V6.u6_addr8, p.Last.V6.u6_addr8, 12) != 0)
    return std::numeric_limits<int64_t>::max();
  return int64_t(TCustomRange::RangeEndKey(p.Last)) - int64_t(TCustomRange::RangeEndKey(p.First)) + 1;
}

}  // namespace

std::string TCustomRange::PairToText(const TIPAddrPair& pair)
{
  return IPAddrToStr(pair.First) + "-" + IPAddrToStr(pair.Last);
}

std::string TCustomRange::ToText() const
{
  std::string out;
  for (const TIPAddrPair& p : *this) {
    if (!out.empty())
      out += ',';
    out += PairToText(p);
  }
  return out;
}

void TCustomRange::FromText(const std::string& text)
{
  clear();
  if (text.empty())
    return;
  for (const std::string& item : Split(text, ',')) {
    Add(ParseRange(item));
    if (AddressCount() > MaxAddressCount) {
      clear();
      throw ECustomRangeError(Tr("Too large IP address range entered"));
    }
  }
}

TIPAddrPair TCustomRange::ParseRange(const std::string& text)
{
  const std::vector<std::string> parts = Split(text, '-');
  TIPAddrPair pair;
  // A text with no hyphen, or with more than one, does not give exactly two parts and is rejected.
  bool ok = parts.size() == 2;
  if (ok) {
    try {
      pair.First = TIPAddr::FromString(parts[0]);
      pair.Last = TIPAddr::FromString(parts[1]);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  // Ends of two families do not make a range of addresses.
  ok = ok && pair.First.AddrType == pair.Last.AddrType && pair.IsValid();
  if (!ok)
    throw ECustomRangeError(FormatTr("%s is not a valid range", text));
  return pair;
}

uint32_t TCustomRange::RangeEndKey(const TIPAddr& address)
{
  if (address.AddrType == atIPv6) {
    const uint8_t* b = address.V6.u6_addr8 + 12;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  }
  return IPv4ToHostOrder(address.V4);
}

int64_t TCustomRange::AddressCount() const
{
  const int64_t max = std::numeric_limits<int64_t>::max();
  int64_t total = 0;
  for (const TIPAddrPair& p : *this) {
    if (!p.IsValid())
      continue;
    int64_t n = PairCount(p);
    // Saturating add: with total at max - 5 and n of 10, the sum is held at max instead of
    // overflowing.
    total = n > max - total ? max : total + n;
  }
  return total;
}
