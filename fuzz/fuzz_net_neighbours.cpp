// Neighbour-table dump messages: the walk stays inside the buffer and keeps only sound entries.
#include <cstdlib>

#include "net/linux/NetUtilLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // An exact-size heap copy, so that any read past the end is caught.
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size)
    std::memcpy(buf, data, size);
  std::vector<TPhysMapItem> items;
  ParseNeighbourMessages(buf, size, items);
  if (items.size() * (28 + 8 + 5) > size)
    std::abort();  // header, neighbour part, address, one MAC byte
  for (const TPhysMapItem& it : items)
    if (it.IPAddr.IsEmpty() || it.HWAddr.IsEmpty())
      std::abort();
  std::free(buf);
  return 0;
}
