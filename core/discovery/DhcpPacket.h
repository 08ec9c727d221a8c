#pragma once
// BOOTP/DHCP client requests as the DHCP watcher reads them.
#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t BootpFixedSize = 236;

struct TDhcpRequest
{
  // Option 50 (requested address) when present, else ciaddr; network byte order as on the wire.
  std::array<uint8_t, 4> Address{};
  // The first min(hlen, 6) bytes of chaddr; the rest zero.
  std::array<uint8_t, 6> MAC{};
};

// True for a request from an Ethernet client (op 1, htype 1) with the DHCP magic cookie that is a
// DHCPREQUEST or carries no message type (plain BOOTP). Other message types, option 50 or 53 with a
// wrong length, and a length or a value of those options past the end drop it. An address of zero is
// returned as such: the caller decides.
bool DecodeDhcpRequest(const uint8_t* Data, std::size_t Size, TDhcpRequest& Req);
