#pragma once
// Writes MACs for display with the separator the user chose in the view menu.
#include "net/NetUtil.h"

#include <cstdint>
#include <string>

class TFormatter
{
public:
  // 0 = none, 1 = "-", 2 = ":"; any other value writes ":" (only a hand-edited setting holds one).
  uint8_t Separator = 0;

  std::string FormatMAC(const THWAddr& mac) const;
};

// The process-wide formatter; writes without separators until the settings set one.
TFormatter* Formatter();
void FormatterFinalize();
