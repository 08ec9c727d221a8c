/*
 * Holds the process-wide device dictionary. The dictionary owns its items through unique_ptr and
 * merges DEVICE rows into them field by field. Every lookup is by MAC.
 */
#include "core/data/DeviceList.h"

#include "core/data/Database.h"

namespace {
std::unique_ptr<TDeviceDict> Instance;
}

TDeviceItem::TDeviceItem(const THWAddr& mac) : MAC(mac)
{
  LastSeen = Now();
  // Copied from LastSeen rather than calling Now again, so both sightings are identical.
  FirstSeen = LastSeen;
}

TDeviceItem* TDeviceDict::FindOrAdd(const THWAddr& mac)
{
  // A single lookup either finds the entry or inserts an empty pointer, which is then filled in
  // for a new MAC.
  auto [it, added] = try_emplace(mac);
  if (added)
    it->second = std::make_unique<TDeviceItem>(mac);
  return it->second.get();
}

TDeviceItem* TDeviceDict::Find(const THWAddr& mac) const
{
  auto it = find(mac);
  return it == end() ? nullptr : it->second.get();
}

bool TDeviceDict::Remove(const THWAddr& mac) { return erase(mac) > 0; }

void TDeviceDict::LoadFromDatabase(TDatabase& db)
{
  db.Prepare("SELECT * FROM DEVICE");
  TQueryScope q(db);
  while (db.Next()) {
    TDeviceItem* item = FindOrAdd(db.ReadHWAddr("HWADDR"));
    item->Emailed = db.FieldAsBoolean("EMAILED");
    item->Known = db.FieldAsBoolean("KNOWN");
    item->Info = db.FieldAsString("INFO");
    item->LastSeen = db.FieldAsDateTime("LAST_SEEN");
    item->FirstSeen = db.FieldAsDateTime("FIRST_SEEN");
  }
  q.Close();  // a failed step is reported here
}

void TDeviceDict::LoadFromDatabase() { LoadFromDatabase(*GetDatabase()); }

TDeviceDict* DeviceDict()
{
  if (!Instance)
    Instance = std::make_unique<TDeviceDict>();
  return Instance.get();
}

void DeviceListFinalize() { Instance.reset(); }
