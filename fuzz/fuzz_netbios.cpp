// Node-status answers from any sender: the decoder must stay inside the buffer and give valid UTF-8.
#include "core/discovery/NetBIOS.h"

#include <glib.h>

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // An exact-size copy so that a read past the end is caught.
  std::vector<uint8_t> buf(data, data + size);
  std::string name;
  if (DecodeNodeStatusName(buf.data(), buf.size(), name)) {
    if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr) || name.size() > 15 * 3)
      std::abort();
  }
  return 0;
}
