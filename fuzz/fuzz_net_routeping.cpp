// The route table text and the ping program's output.
#include <cstdlib>
#include <string>

#include "net/linux/NetUtilLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Each default-route entry's interface name must be non-empty and free of blanks and line
  // breaks; the gateway value is not checked.
  for (const auto& [name, gateway] : ParseDefaultGateways(text)) {
    (void)gateway;
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos)
      std::abort();
  }
  int32_t ttl = -1;
  uint32_t ms = 0;
  // The TTL starts at -1, so a parse that succeeds without setting a TTL aborts.
  if (ParsePingOutput(text, ttl, ms) && ttl < 0)
    std::abort();
  return 0;
}
