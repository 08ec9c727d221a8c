// DNS answers from any sender: bounded reads, no endless compression loops, valid UTF-8 names.
#include "core/discovery/DnsPacket.h"

#include <glib.h>

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  // The first two bytes pick the type asked for; the rest is the packet.
  uint16_t type = uint16_t((data[0] << 8) | data[1]);
  std::vector<uint8_t> buf(data + 2, data + size);
  uint16_t id = buf.size() >= 2 ? uint16_t((buf[0] << 8) | buf[1]) : 0;
  std::vector<std::string> names;
  if (DecodeDnsAnswers(buf.data(), buf.size(), id, type, names))
    for (auto& n : names)
      if (!g_utf8_validate(n.data(), gssize(n.size()), nullptr) || n.size() > 255 * 3)
        std::abort();
  return 0;
}
