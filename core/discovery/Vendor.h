#pragma once
// The manufacturer behind a MAC's first three bytes, from the IEEE list embedded as the resource "OUI".
#include "net/NetUtil.h"

#include <cstdint>
#include <string>
#include <vector>

// From the 24-bit prefix (first byte most significant) to the vendor's name. Kept compact (a sorted
// array into one block of names, about a third of a hash map's memory): it lives as long as the program.
class TVendorDict
{
public:
  // Builds the table from the embedded list.
  TVendorDict();
  // Builds it from list text: "XX-XX-XX", a tab, the name; a later line for a prefix replaces an earlier
  // one; lines of another form are skipped.
  explicit TVendorDict(const std::string& listText);

  // The vendor of the MAC's first three bytes, or "" when the list has none.
  std::string FindVendor(const THWAddr& mac) const;
  // The number of prefixes.
  std::size_t size() const { return FEntries.size(); }

private:
  struct TEntry
  {
    uint32_t Prefix;
    uint32_t Offset;  // of the name in FNames
    uint32_t Length;
  };
  std::vector<TEntry> FEntries;  // sorted by prefix, one per prefix
  std::string FNames;

  void Parse(const std::string& text);
};

// The process-wide table, built on first use.
TVendorDict* VendorDict();
void VendorFinalize();
