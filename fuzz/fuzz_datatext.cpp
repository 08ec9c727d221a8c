// Texts read back from the database, settings and imports: date-time texts, prefix rules, custom ranges
// and vendor lists. None may crash; what parses must write back to text that parses to the same value.
#include "core/data/CustomRange.h"
#include "core/base/DateTime.h"
#include "core/data/PartialMatch.h"
#include "core/discovery/Vendor.h"
#include "core/discovery/gen/OuiConvert.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);

  TDateTime v = DBTextToDateTime(text);
  if (v != 0 && DBTextToDateTime(text.size() == 19 ? DateTimeToDBText(v) : DateToDBText(v)) != v)
    std::abort();
  TDateTime w = 0;
  if (TryStrToDateTime(text, w))
    (void)DateTimeToStr(w);
  if (TryISO8601ToDateTime(text, w)) {
    TDateTime back = 0;
    if (!TryISO8601ToDateTime(DateTimeToISO8601(w), back))
      std::abort();
  }
  (void)FormatDateTime(text, 45356.5);

  TPartialItem item;
  item.TextToPrefix(text);
  TPartialItem again;
  again.TextToPrefix(item.PrefixToText());
  if (again.Prefix != item.Prefix)
    std::abort();

  TCustomRange ranges;
  try {
    ranges.FromText(text);
    if (ranges.AddressCount() > TCustomRange::MaxAddressCount)
      std::abort();
    TCustomRange copy;
    copy.FromText(ranges.ToText());
    if (copy.ToText() != ranges.ToText())
      std::abort();
  } catch (const ECustomRangeError&) {
  }

  TVendorDict vendors(text);
  (void)vendors.FindVendor(ZeroHWAddr);
  TVendorDict generated(ouiconvert::Convert(text));
  (void)generated.size();
  return 0;
}
