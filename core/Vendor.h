#pragma once
// The manufacturer behind a MAC's first three bytes, from the IEEE list embedded as the resource "OUI".
#include "net/NetUtil.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// From the 24-bit prefix (first byte most significant) to the vendor's name.
class TVendorDict : public std::unordered_map<uint32_t, std::string>
{
public:
  // Builds the table from the embedded list.
  TVendorDict();
  // Builds it from list text: "XX-XX-XX", a tab, the name; a later line for a prefix replaces an earlier
  // one; lines of another form are skipped.
  explicit TVendorDict(const std::string& listText);

  // The vendor of the MAC's first three bytes, or "" when the list has none.
  std::string FindVendor(const THWAddr& mac) const;

private:
  void Parse(const std::string& text);
};

// The process-wide table, built on first use.
TVendorDict* VendorDict();
void VendorFinalize();
