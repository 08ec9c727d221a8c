// SNMP messages from any sender: BER lengths past the end must be refused, values valid UTF-8.
#include "core/discovery/Snmp.h"

#include <glib.h>

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<uint8_t> buf(data, data + size);
  TSnmpMessage m;
  if (DecodeSnmpMessage(buf.data(), buf.size(), m)) {
    for (auto& b : m.Bindings)
      if (!g_utf8_validate(b.second.data(), gssize(b.second.size()), nullptr))
        std::abort();
    // What decodes as a GetRequest for one object must encode back to the same object.
    if (m.PduType == SnmpGetRequest && m.Bindings.size() == 1) {
      auto again = EncodeSnmpGet(m.Community, m.RequestId, m.Bindings[0].first);
      TSnmpMessage n;
      if (!again.empty() && (!DecodeSnmpMessage(again.data(), again.size(), n) || n.Bindings.size() != 1 ||
                             n.Bindings[0].first != m.Bindings[0].first || n.RequestId != m.RequestId))
        std::abort();
    }
  }
  return 0;
}
