// Datagrams on UDP 67 from anyone: the option walk must stay inside the datagram.
#include "core/discovery/DhcpPacket.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<uint8_t> buf(data, data + size);
  TDhcpRequest r;
  DecodeDhcpRequest(buf.data(), buf.size(), r);
  return 0;
}
