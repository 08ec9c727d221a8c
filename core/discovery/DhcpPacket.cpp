/*
 * Reads a client's BOOTP/DHCP packet. The fixed header gives chaddr and ciaddr, and the option
 * list after the magic cookie is then walked byte by byte, looking at options 50 and 53.
 */
#include "core/discovery/DhcpPacket.h"

#include <algorithm>
#include <cstring>

bool DecodeDhcpRequest(const uint8_t* Data, std::size_t Size, TDhcpRequest& Req)
{
  Req = TDhcpRequest();
  if (Size < BootpFixedSize)
    return false;
  if (Data[0] != 1 || Data[1] != 1)
    return false;
  std::size_t hlen = std::min<std::size_t>(Data[2], 6);
  std::memcpy(Req.MAC.data(), Data + 28, hlen);
  std::memcpy(Req.Address.data(), Data + 12, 4);
  static const uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
  if (Size < BootpFixedSize + 4 || std::memcmp(Data + BootpFixedSize, cookie, 4) != 0)
    return false;
  std::size_t at = BootpFixedSize + 4;
  while (at < Size) {
    uint8_t code = Data[at++];
    if (code == 0)
      continue;
    if (code == 255)
      break;
    if (at >= Size)
      return false;  // the length byte is missing
    uint8_t len = Data[at++];
    // Option 50 (requested address) replaces the ciaddr copied above. Option 53 must be
    // DHCPREQUEST (3). Any other option whose value runs past the end stops the walk but keeps the
    // request, and so does a list that has no end option.
    if (code == 50) {
      if (len != 4 || at + 4 > Size)
        return false;
      std::memcpy(Req.Address.data(), Data + at, 4);
    } else if (code == 53) {
      if (len != 1 || at + 1 > Size || Data[at] != 3)
        return false;
    } else if (at + len > Size)
      break;
    at += len;
  }
  return true;
}
