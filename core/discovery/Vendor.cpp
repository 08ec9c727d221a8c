/*
 * Turns the vendor list text into a sorted array of prefix entries, with all names in one shared
 * string. Lookups are a binary search over that array. VendorDict builds the table on its first
 * call, and VendorFinalize frees it.
 */
#include "core/discovery/Vendor.h"

#include "core/base/Resources.h"

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<TVendorDict> Instance;

int Hex(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

TVendorDict::TVendorDict() { Parse(LoadResource("OUI")); }

TVendorDict::TVendorDict(const std::string& listText) { Parse(listText); }

void TVendorDict::Parse(const std::string& text)
{
  // Counting newlines first lets one reserve cover every entry.
  size_t lines = 0;
  for (char c : text)
    lines += c == '\n';
  FEntries.reserve(lines + 1);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    const size_t len = end - pos;
    const char* line = text.data() + pos;
    pos = end + 1;
    // A line needs "XX-XX-XX" with a tab at index 8; shorter lines and lines of another form are
    // skipped.
    if (len < 9 || line[2] != '-' || line[5] != '-' || line[8] != '\t')
      continue;
    uint32_t key = 0;
    bool ok = true;
    // The six hex digits give the key, e.g. "00-1A-2B" gives 0x001A2B; one non-hex digit drops the
    // line.
    for (int i : {0, 1, 3, 4, 6, 7}) {
      int d = Hex(line[i]);
      ok = ok && d >= 0;
      key = key * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (!ok)
      continue;
    size_t b = 9, e = len;
    while (b < e && static_cast<unsigned char>(line[b]) <= 32)
      ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= 32)
      --e;
    FEntries.push_back({key, static_cast<uint32_t>(FNames.size()), static_cast<uint32_t>(e - b)});
    FNames.append(line + b, e - b);
  }
  // Sorted by prefix; of several lines for one prefix the last one counts.
  std::stable_sort(FEntries.begin(), FEntries.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Prefix < b.Prefix; });
  // stable_sort keeps the input order within a prefix, so overwriting kept.back() with each later
  // entry leaves that prefix's last line.
  std::vector<TEntry> kept;
  kept.reserve(FEntries.size());
  for (const TEntry& entry : FEntries) {
    if (!kept.empty() && kept.back().Prefix == entry.Prefix)
      kept.back() = entry;
    else
      kept.push_back(entry);
  }
  kept.shrink_to_fit();
  FEntries.swap(kept);
  FNames.shrink_to_fit();
}

std::string TVendorDict::FindVendor(const THWAddr& mac) const
{
  // Same key layout as Parse, with the first octet most significant.
  const uint32_t key = (uint32_t(mac.Octets[0]) << 16) | (uint32_t(mac.Octets[1]) << 8) | mac.Octets[2];
  auto it = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                             [](const TEntry& entry, uint32_t prefix) { return entry.Prefix < prefix; });
  if (it == FEntries.end() || it->Prefix != key)
    return std::string();
  return FNames.substr(it->Offset, it->Length);
}

TVendorDict* VendorDict()
{
  if (!Instance)
    Instance = std::make_unique<TVendorDict>();
  return Instance.get();
}

void VendorFinalize() { Instance.reset(); }
