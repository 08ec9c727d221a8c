#pragma once
// The device manager's rules, free of the toolkit: which stored devices a view shows, the texts and order
// of its list, what marking, editing and forgetting store, and the window's three settings keys.
#include "core/data/DeviceList.h"

#include <cstdint>
#include <string>
#include <vector>

class TDatabase;

// The views of the filter list; the value is the item index and the stored DeviceFilter.
enum TDeviceFilter : int
{
  dfAllDevices = 0,
  dfKnownDevices = 1,
  dfUnknownDevices = 2
};

enum TDevManColumn : int
{
  dmcMACAddress = 0,
  dmcVendor,
  dmcFirstSeen,
  dmcLastSeen,
  dmcComment,
  dmcColumnCount
};

bool DeviceFilterAdmits(int filter, const TDeviceItem& item);
// The devices a view admits, in the store's own order.
std::vector<TDeviceItem*> DevicesOfView(const TDeviceDict& dict, int filter);
// A cell of the list: the MAC with the user's separator, the vendor, the two sightings in words, the
// comment; "" for any other column.
std::string DeviceCellText(const TDeviceItem& item, int column);
// The list's order: MACs as numbers, vendor and comment with ASCII letters compared without case, the
// sightings as date-times (less than a millisecond apart is equal); any other column: equal.
int CompareDevices(const TDeviceItem& a, const TDeviceItem& b, int column);

// DeviceFilter, DevManSortColumn and DevManSortDesc. A stored value outside the list's range reads as the
// default, so a hand-edited row never selects a view or column that does not exist.
struct TDevManSettings
{
  int Filter = dfAllDevices;
  int SortColumn = dmcMACAddress;
  bool SortDesc = false;

  void Load(TDatabase& db);
  // One write per key, in the order above.
  void Save(TDatabase& db) const;
};

// Each of these stores its devices in one transaction. On a failure the transaction is rolled back, the
// devices in memory are put back as they were, and the failure is passed on.
void MarkDevices(TDatabase& db, const std::vector<TDeviceItem*>& items, bool known);
void SaveDeviceEdit(TDatabase& db, TDeviceItem& item, bool known, const std::string& comment);
// Deletes the devices with their activity rows; only after the commit do they leave the store.
void ForgetDevices(TDatabase& db, TDeviceDict& dict, const std::vector<THWAddr>& macs);
