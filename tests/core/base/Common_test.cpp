/*
 * Tests the device-identity helpers and the relative-date text. DescribeDeviceId joins type, brand
 * and model with a separator, skips empty parts and ignores Kind and OsName. ToString lists every
 * field, naming the data source by its enumerator. RelativeDateText is checked against a clock
 * pinned by TClockOverride, so the day and month boundaries do not depend on the day the test
 * runs.
 */
#include "core/base/Common.h"

#include <gtest/gtest.h>

TEST(Common, DescribeDeviceIdJoinsTheNonEmptyParts)
{
  // An all-empty id gives empty text, not separators alone.
  struct Case
  {
    const char *type, *brand, *model, *want;
  } cases[] = {
      {"Printer", "Acme", "P-100", "Printer \xE2\x86\x92 Acme \xE2\x86\x92 P-100"},
      {"", "Acme", "", "Acme"},
      {"Printer", "", "P-100", "Printer \xE2\x86\x92 P-100"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    TDeviceId id;
    id.TypeName = c.type;
    id.Brand = c.brand;
    id.Model = c.model;
    id.Kind = "ignored";
    id.OsName = "ignored";
    EXPECT_EQ(DescribeDeviceId(id), c.want);
  }
}

TEST(Common, DeviceIdTextNamesItsSource)
{
  TDeviceId id;
  // A default id is empty; setting Brand alone makes it non-empty.
  EXPECT_TRUE(id.IsEmpty());
  id.Brand = "Acme";
  id.DataSource = dsDisk;
  EXPECT_FALSE(id.IsEmpty());
  // The fields appear in a fixed order, empty ones as blanks, with the data source given as
  // dsDisk.
  EXPECT_EQ(id.ToString(), "Kind: , Brand: Acme, Model: , OsName: , TypeName: , DataSource: dsDisk, IsEmpty: False");
}

TEST(Common, RelativeDateText)
{
  const TDateTime now = EncodeDateTime(2025, 3, 15, 10, 0, 0);
  // The pinned time is 10:00 on the 15th, which fixes the distance of every case below.
  TClockOverride clock(now);
  const TDateTime today = EncodeDate(2025, 3, 15);
  // Zero, the date serial's starting point, gives empty text rather than a distance.
  struct Case
  {
    TDateTime date;
    const char* want;
  } cases[] = {
      {today, "Today"},
      {today + 0.9, "Today"},  // later today
      {today - 1, "Yesterday"},
      {today - 0.001, "Yesterday"},
      {today - 2 + 0.5, "1 days ago"},  // two calendar days back, 34 hours ago
      {now - 30, "30 days ago"},
      {now - 31, "1 months ago"},
      {now - 61, "2 months ago"},
      {today + 1.5, "1 days ago"},  // the future counts its distance
      {today + 1, "0 days ago"},    // tomorrow midnight: 14 hours ahead
      {now - 365, "11 months ago"},
      {0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RelativeDateText(c.date), c.want) << DateTimeToDBText(c.date);
}
