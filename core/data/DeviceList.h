#pragma once
// Every device ever stored, in memory: one item per MAC, filled from the database at start-up and changed by
// the sweep and the windows. Nothing here writes to the database; callers save an item with
// TDatabase::SaveDevice.
#include "core/base/DateTime.h"
#include "net/NetUtil.h"

#include <memory>
#include <string>
#include <unordered_map>

class TDatabase;

struct TDeviceItem
{
  // Both sightings at the current local date-time, not known, not e-mailed, no comment.
  explicit TDeviceItem(const THWAddr& mac);

  THWAddr MAC;  // the key; never changed
  std::string Info;
  bool Known = false;
  bool Emailed = false;
  TDateTime LastSeen = 0;
  TDateTime FirstSeen = 0;
};

// Owns its items: removing an entry, clearing or destroying the dictionary frees them. Item addresses stay
// valid while the item is in the dictionary. Iteration order is the hash order; users sort for display.
class TDeviceDict : public std::unordered_map<THWAddr, std::unique_ptr<TDeviceItem>>
{
public:
  // The item stored under mac, or a new one added for it.
  TDeviceItem* FindOrAdd(const THWAddr& mac);
  // The item stored under mac, or null; adds nothing.
  TDeviceItem* Find(const THWAddr& mac) const;
  // Removes and frees the item; false when there was none.
  bool Remove(const THWAddr& mac);
  int Count() const { return static_cast<int>(size()); }

  // Merges every DEVICE row into the dictionary, field by field; items without a row stay. A database
  // failure raises ESQLiteException; the rows read before it stay.
  void LoadFromDatabase(TDatabase& db);
  void LoadFromDatabase();  // from GetDatabase()
};

// The process-wide dictionary, created on first use.
TDeviceDict* DeviceDict();
// Shut-down step: frees the dictionary and every item.
void DeviceListFinalize();
