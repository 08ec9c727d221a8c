/*
 * Holds one lazily created formatter whose Separator decides how MACs are written; after
 * FormatterFinalize, the next Formatter call makes a fresh one.
 */
#include "core/base/Formatter.h"

#include <memory>

namespace {
std::unique_ptr<TFormatter> Instance;
}

std::string TFormatter::FormatMAC(const THWAddr& mac) const
{
  switch (Separator) {
    case 0:
      return HWAddrToStr(mac, '\0');
    case 1:
      return HWAddrToStr(mac, '-');
    default:
      return HWAddrToStr(mac, ':');
  }
}

TFormatter* Formatter()
{
  if (!Instance)
    Instance = std::make_unique<TFormatter>();
  return Instance.get();
}

void FormatterFinalize() { Instance.reset(); }
