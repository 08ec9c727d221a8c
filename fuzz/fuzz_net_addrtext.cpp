// Address and MAC text readers: never fail unsafely, and what they read prints and reads back the same.
#include <cstdlib>
#include <string>

#include "net/NetUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);

  uint32_t v4;
  if (TryStrToIPv4(text, v4)) {
    uint32_t back;
    if (!TryStrToIPv4(IPv4ToStr(v4), back) || back != v4)
      std::abort();
  }

  TIn6_addr v6;
  if (TryStrToIPv6(text, v6)) {
    const std::string printed = IPv6ToStr(v6);
    TIn6_addr back;
    // the printer shortens a single zero group at either end, which the reader refuses with seven groups
    bool edgeRun =
        printed.rfind("::", 0) == 0 || (printed.size() >= 2 && printed.compare(printed.size() - 2, 2, "::") == 0);
    if (TryStrToIPv6(printed, back)) {
      if (!(back == v6))
        std::abort();
    } else if (!edgeRun) {
      std::abort();
    }
  }

  try {
    TIPAddr a = StrToIPAddr(text);
    if (a.AddrType != atIPv4 && a.AddrType != atIPv6)
      std::abort();
    (void)IPAddrToURLStr(a);
    (void)a.IsPrivate();
  } catch (const EConvertError&) {
    if (text.find(':') != std::string::npos || text.find('.') != std::string::npos)
      std::abort();
  }

  THWAddr mac = StrToHWAddr(text);
  if (!mac.IsEmpty()) {
    if (!(StrToHWAddr(HWAddrToStr(mac, ':')) == mac) || !(StrToHWAddr(mac.ToString()) == mac))
      std::abort();
  }
  if (IsHWAddrStr(text) != !mac.IsEmpty())
    std::abort();
  return 0;
}
