/*
 * Filters, labels and orders the stored devices for the device manager's list, and applies its
 * edits to both the database and the in-memory records. A view returns pointers borrowed from the
 * device dictionary, which keeps ownership. The three write operations each run inside a
 * TTransaction and keep memory matching the database: marking and editing put the changed fields
 * back when a step throws, and forgetting removes dictionary entries only after the commit has
 * passed.
 */
#include "app/rules/DeviceInventory.h"

#include "core/base/Common.h"
#include "core/data/Database.h"
#include "core/base/Formatter.h"
#include "core/discovery/Vendor.h"

#include <cmath>

namespace {

int CompareAsciiNoCase(const std::string& a, const std::string& b)
{
  size_t n = std::min(a.size(), b.size());
  // Only ASCII A-Z are folded; other bytes compare by unsigned value, and a shorter prefix sorts
  // first, so "ab" comes before "abc".
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z')
      ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z')
      cb += 'a' - 'A';
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int CompareDateTimes(TDateTime a, TDateTime b)
{
  // The day difference becomes milliseconds and is rounded: values 0.3 ms apart round to 0 and
  // count as equal, while a being 2 ms later gives 1.
  double ms = std::round((a - b) * MSecsPerDay);
  return ms == 0 ? 0 : ms < 0 ? -1 : 1;
}

}  // namespace

bool DeviceFilterAdmits(int filter, const TDeviceItem& item)
{
  switch (filter) {
    case dfKnownDevices:
      return item.Known;
    case dfUnknownDevices:
      return !item.Known;
    // Any other filter value admits every device.
    default:
      return true;
  }
}

std::vector<TDeviceItem*> DevicesOfView(const TDeviceDict& dict, int filter)
{
  std::vector<TDeviceItem*> out;
  out.reserve(dict.size());
  for (const auto& [mac, item] : dict)
    if (DeviceFilterAdmits(filter, *item))
      out.push_back(item.get());
  return out;
}

std::string DeviceCellText(const TDeviceItem& item, int column)
{
  switch (column) {
    case dmcMACAddress:
      return Formatter()->FormatMAC(item.MAC);
    case dmcVendor:
      return VendorDict()->FindVendor(item.MAC);
    case dmcFirstSeen:
      return RelativeDateText(item.FirstSeen);
    case dmcLastSeen:
      return RelativeDateText(item.LastSeen);
    case dmcComment:
      return item.Info;
    default:
      return "";
  }
}

int CompareDevices(const TDeviceItem& a, const TDeviceItem& b, int column)
{
  switch (column) {
    case dmcMACAddress:
      return CompareHWAddr(a.MAC, b.MAC);
    case dmcVendor:
      return CompareAsciiNoCase(VendorDict()->FindVendor(a.MAC), VendorDict()->FindVendor(b.MAC));
    case dmcFirstSeen:
      return CompareDateTimes(a.FirstSeen, b.FirstSeen);
    case dmcLastSeen:
      return CompareDateTimes(a.LastSeen, b.LastSeen);
    case dmcComment:
      return CompareAsciiNoCase(a.Info, b.Info);
    default:
      return 0;
  }
}

void TDevManSettings::Load(TDatabase& db)
{
  int64_t filter = db.ReadConfig<int64_t>("DeviceFilter", dfAllDevices);
  // A stored 7 falls outside 0..2 and reads as dfAllDevices.
  Filter = filter >= dfAllDevices && filter <= dfUnknownDevices ? static_cast<int>(filter) : dfAllDevices;
  int64_t column = db.ReadConfig<int64_t>("DevManSortColumn", dmcMACAddress);
  SortColumn = column >= 0 && column < dmcColumnCount ? static_cast<int>(column) : dmcMACAddress;
  // Any nonzero stored value reads as descending.
  SortDesc = db.ReadConfig<int64_t>("DevManSortDesc", 0) != 0;
}

void TDevManSettings::Save(TDatabase& db) const
{
  db.WriteConfig("DeviceFilter", static_cast<int64_t>(Filter));
  db.WriteConfig("DevManSortColumn", static_cast<int64_t>(SortColumn));
  db.WriteConfig("DevManSortDesc", static_cast<int64_t>(SortDesc ? 1 : 0));
}

void MarkDevices(TDatabase& db, const std::vector<TDeviceItem*>& items, bool known)
{
  // The old flags are kept by position, so a failure part-way, after some items have already
  // changed in memory, can restore every one of them.
  std::vector<bool> before;
  before.reserve(items.size());
  for (TDeviceItem* item : items)
    before.push_back(item->Known);
  try {
    TTransaction t(db);
    for (TDeviceItem* item : items) {
      item->Known = known;
      db.SaveDevice(*item);
    }
    t.Commit();
  } catch (...) {
    for (size_t i = 0; i < items.size(); ++i)
      items[i]->Known = before[i];
    throw;
  }
}

void SaveDeviceEdit(TDatabase& db, TDeviceItem& item, bool known, const std::string& comment)
{
  // Only Known and Info are restored from this copy; no other field is changed here.
  TDeviceItem before = item;
  try {
    TTransaction t(db);
    item.Known = known;
    item.Info = comment;
    db.SaveDevice(item);
    t.Commit();
  } catch (...) {
    item.Known = before.Known;
    item.Info = before.Info;
    throw;
  }
}

void ForgetDevices(TDatabase& db, TDeviceDict& dict, const std::vector<THWAddr>& macs)
{
  // If any delete throws, the commit is never reached and the dictionary is left untouched.
  TTransaction t(db);
  for (const THWAddr& mac : macs)
    db.DeleteDevice(mac);
  t.Commit();
  for (const THWAddr& mac : macs)
    dict.Remove(mac);
}
