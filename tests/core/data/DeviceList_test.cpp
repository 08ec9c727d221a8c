/*
 * Tests the device dictionary keyed by hardware address. It checks that a lookup creates an item
 * once, stamped with the current clock time, and that loading the DEVICE table merges rows into
 * items already present while keeping items that have no row. It also checks that saved items load
 * back equal and that the process-wide dictionary is emptied by DeviceListFinalize. Each database
 * test opens its own in-memory database.
 */
#include "core/data/Database.h"
#include "core/data/DeviceList.h"

#include <gtest/gtest.h>

namespace {
// Builds addresses that differ only in the last octet, so Mac(1) and Mac(2) are distinct keys and
// two calls with the same argument compare equal.
THWAddr Mac(uint8_t last)
{
  THWAddr m;
  m.Octets = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
  return m;
}
}  // namespace

TEST(DeviceList, FindOrAddCreatesOnceWithCurrentSightings)
{
  // The override fixes what Now() returns for this scope, so FirstSeen and LastSeen can be
  // compared exactly against it.
  TClockOverride clock(EncodeDateTime(2024, 3, 5, 7, 4, 9));
  TDeviceDict dict;
  TDeviceItem* a = dict.FindOrAdd(Mac(1));
  EXPECT_EQ(dict.FindOrAdd(Mac(1)), a);
  EXPECT_EQ(dict.Count(), 1);
  EXPECT_EQ(a->MAC, Mac(1));
  EXPECT_EQ(a->FirstSeen, Now());
  EXPECT_EQ(a->LastSeen, Now());
  EXPECT_FALSE(a->Known);
  EXPECT_FALSE(a->Emailed);
  EXPECT_EQ(dict.Find(Mac(2)), nullptr);
  EXPECT_EQ(dict.Count(), 1);
  EXPECT_TRUE(dict.Remove(Mac(1)));
  EXPECT_FALSE(dict.Remove(Mac(1)));
  EXPECT_EQ(dict.Count(), 0);
}

TEST(DeviceList, LoadingMergesTheTableIntoTheDictionary)
{
  auto db = OpenDatabase(":memory:");
  // The two MACs are spelled in upper and lower case, yet they must resolve to Mac(1) and Mac(2),
  // so loading parses hex regardless of case.
  db->Execute(
      "INSERT INTO DEVICE VALUES ('00:1A:2B:3C:4D:01', 1, 'router', '2024-03-05 07:04:09', 1, "
      "'2023-01-02 03:04:05'), ('00:1a:2b:3c:4d:02', 0, '', '2024-03-05 08:00:00', 0, 0)");
  TDeviceDict dict;
  TDeviceItem* extra = dict.FindOrAdd(Mac(9));
  TDeviceItem* existing = dict.FindOrAdd(Mac(1));
  existing->Info = "overwritten";
  dict.LoadFromDatabase(*db);
  dict.LoadFromDatabase(*db);  // a second load changes nothing
  // Three items: Mac(9) added before loading, plus the two rows, with the Mac(1) row merged into
  // the item already present.
  ASSERT_EQ(dict.Count(), 3);
  EXPECT_EQ(dict.Find(Mac(9)), extra);  // items without a row stay
  EXPECT_EQ(dict.Find(Mac(1)), existing);
  // Loading writes into the existing item instead of replacing it, so pointers the caller already
  // holds stay valid and see the stored values.
  EXPECT_EQ(existing->Info, "router");
  EXPECT_TRUE(existing->Known);
  EXPECT_TRUE(existing->Emailed);
  EXPECT_DOUBLE_EQ(existing->LastSeen, EncodeDateTime(2024, 3, 5, 7, 4, 9));
  EXPECT_DOUBLE_EQ(existing->FirstSeen, EncodeDateTime(2023, 1, 2, 3, 4, 5));
  TDeviceItem* second = dict.Find(Mac(2));
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->Known);
  EXPECT_EQ(second->FirstSeen, 0);  // the integer 0 of the upgrade default
}

TEST(DeviceList, SavedItemsLoadBackEqual)
{
  auto db = OpenDatabase(":memory:");
  TDeviceDict out;
  for (uint8_t i = 0; i < 20; ++i) {
    TDeviceItem* item = out.FindOrAdd(Mac(i));
    // The text mixes a multi-byte UTF-8 character and, when i is a multiple of 3, single quotes,
    // so the round trip shows text is stored and read back byte for byte.
    item->Info = "device \xE2\x86\x92 " + std::to_string(i) + (i % 3 ? "" : " 'quoted'");
    item->Known = i % 2;
    item->Emailed = i % 5 == 0;
    // Month 1 + i % 12 and day 1 + i stay valid for every i below 20; i = 19 gives August 20,
    // 19:38:57.
    item->LastSeen = EncodeDateTime(2024, 1 + i % 12, 1 + i, i, i * 2, i * 3);
    item->FirstSeen = EncodeDateTime(2020, 1 + i % 12, 1 + i, 0, 0, 0);
    db->SaveDevice(*item);
  }
  TDeviceDict in;
  in.LoadFromDatabase(*db);
  ASSERT_EQ(in.Count(), 20);
  for (const auto& [mac, item] : out) {
    TDeviceItem* got = in.Find(mac);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Info, item->Info);
    EXPECT_EQ(got->Known, item->Known);
    EXPECT_EQ(got->Emailed, item->Emailed);
    EXPECT_DOUBLE_EQ(got->LastSeen, item->LastSeen);
    EXPECT_DOUBLE_EQ(got->FirstSeen, item->FirstSeen);
  }
}

TEST(DeviceList, ProcessWideDictionaryLivesUntilShutDown)
{
  TDeviceDict* d = DeviceDict();
  EXPECT_EQ(DeviceDict(), d);
  d->FindOrAdd(Mac(1));
  // Finalizing empties the shared dictionary, so DeviceDict() then shows no items; calling it a
  // second time in a row must not fail.
  DeviceListFinalize();
  EXPECT_EQ(DeviceDict()->Count(), 0);
  DeviceListFinalize();
}
