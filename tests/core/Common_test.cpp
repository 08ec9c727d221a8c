/*
 * Tests that DescribeDeviceId joins the non-empty type name, brand and model with a separator, and
 * that a device id's emptiness and text form follow its fields.
 */
#include "core/Common.h"

#include <gtest/gtest.h>

TEST(Common, DescribeDeviceIdJoinsTheNonEmptyParts)
{
  struct Case {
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
    // Kind and OsName are filled so any leak of them into the description fails the case.
    id.Kind = "ignored";
    id.OsName = "ignored";
    EXPECT_EQ(DescribeDeviceId(id), c.want);
  }
}

TEST(Common, DeviceIdTextNamesItsSource)
{
  TDeviceId id;
  EXPECT_TRUE(id.IsEmpty());
  id.Brand = "Acme";
  id.DataSource = dsDisk;
  EXPECT_FALSE(id.IsEmpty());
  // Empty fields still appear in the text, each with its label.
  EXPECT_EQ(id.ToString(), "Kind: , Brand: Acme, Model: , OsName: , TypeName: , DataSource: dsDisk, IsEmpty: False");
}
