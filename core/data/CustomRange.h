#pragma once
// The user's own address ranges for the sweep, kept as one line of text ("first-last,first-last").
#include "net/NetUtil.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// A range text that cannot be used; the message is translated and ready to show.
class ECustomRangeError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class TCustomRange : public TIPAddrPairList
{
public:
  // The most addresses the ranges may cover together.
  static constexpr int64_t MaxAddressCount = 65535;

  static std::string PairToText(const TIPAddrPair& pair);
  std::string ToText() const;
  // Replaces the list with the ranges of text (items split at every ","). The first bad item raises
  // "%s is not a valid range" naming it; the ranges before it stay. Ranges covering more than
  // MaxAddressCount addresses raise "Too large IP address range entered" and leave the list empty, so a
  // hand-edited setting can never queue more than that.
  void FromText(const std::string& text);
  // One "first-last" range of one family, first not after last; raises ECustomRangeError.
  static TIPAddrPair ParseRange(const std::string& text);
  // An IPv4 address as a number, first byte most significant; for IPv6 its last four bytes.
  static uint32_t RangeEndKey(const TIPAddr& address);
  // Addresses covered by the valid pairs. An IPv6 pair whose ends differ above their last 32 bits counts
  // as INT64_MAX (far beyond any limit); the sum saturates there too.
  int64_t AddressCount() const;
};
