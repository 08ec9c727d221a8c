/*
 * Tests TCustomRange's comma-separated "start-end" text form: parsing it into address pairs,
 * writing it back, counting items and addresses, the error message for each bad item, and the
 * limit on the total number of addresses in one text.
 */
#include "core/data/CustomRange.h"

#include <gtest/gtest.h>

namespace {

// Returns the message of the ECustomRangeError that FromText throws, or an empty string when the
// text parsed.
std::string ErrorOf(TCustomRange& r, const std::string& text)
{
  try {
    r.FromText(text);
  } catch (const ECustomRangeError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CustomRange, ReadsAndWritesTheTextForm)
{
  struct Case
  {
    const char* text;
    int items;
    int64_t count;
  } cases[] = {
      {"", 0, 0},
      {"192.168.1.1-192.168.1.254", 1, 254},
      {"10.0.0.5-10.0.0.5", 1, 1},
      {"10.0.0.1-10.0.0.10,192.168.0.250-192.168.1.5", 2, 22},
      {"fe80::1-fe80::ff", 1, 255},
      {"fe80::fff0-fe80::1:f", 1, 32},  // across a 16-bit group boundary
  };
  for (const Case& c : cases) {
    TCustomRange r;
    r.Add(TIPAddrPair::Create(StrToIPAddr("1.1.1.1"), StrToIPAddr("1.1.1.2")));  // replaced, not kept
    r.FromText(c.text);
    EXPECT_EQ(r.Count(), c.items) << c.text;
    EXPECT_EQ(r.AddressCount(), c.count) << c.text;
    EXPECT_EQ(r.ToText(), c.text);
    TCustomRange again;
    // Reading back the written text must give the same text, so the two forms round-trip.
    again.FromText(r.ToText());
    EXPECT_EQ(again.ToText(), r.ToText());
  }
}

TEST(CustomRange, BadItemsNameThemselves)
{
  struct Case
  {
    const char* text;
    const char* error;
    int kept;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1 is not a valid range", 0},
      {"10.0.0.1-10.0.0.2-10.0.0.3", "10.0.0.1-10.0.0.2-10.0.0.3 is not a valid range", 0},
      {"-10.0.0.2", "-10.0.0.2 is not a valid range", 0},
      {"10.0.0.1-", "10.0.0.1- is not a valid range", 0},
      {"10.0.0.9-10.0.0.1", "10.0.0.9-10.0.0.1 is not a valid range", 0},
      {"10.0.0.1-10.0.0.5,", " is not a valid range", 1},
      {"10.0.0.1-10.0.0.5,bad-range,10.0.1.1-10.0.1.2", "bad-range is not a valid range", 1},
      {"10.0.0.1-10.0.0.5, 10.0.0.7-x", " 10.0.0.7-x is not a valid range", 1},
      {"10.0.0.1-fe80::1", "10.0.0.1-fe80::1 is not a valid range", 0},
      {"0.0.0.0-10.0.0.1", "0.0.0.0-10.0.0.1 is not a valid range", 0},
  };
  for (const Case& c : cases) {
    TCustomRange r;
    EXPECT_EQ(ErrorOf(r, c.text), c.error) << c.text;
    EXPECT_EQ(r.Count(), c.kept) << c.text;
  }
}

TEST(CustomRange, TooManyAddressesAreRefusedWhereverTheTextIsRead)
{
  struct Case
  {
    const char* text;
    bool ok;
  } cases[] = {
      {"10.0.0.0-10.0.255.254", true},   // 65535
      {"10.0.0.0-10.0.255.255", false},  // 65536
      {"10.0.0.0-10.255.255.255", false},
      {"10.0.0.1-10.0.128.0,10.1.0.0-10.1.128.0", false},
      {"10.0.0.0-10.255.255.255,bad", false},  // refused before the bad item is reached
      {"fe80::1-fe81::1", false},              // ends differ above the last 32 bits
      {"fe80::1:0-fe80::1:ffff", false},       // 65536 within the last 32 bits
  };
  for (const Case& c : cases) {
    TCustomRange r;
    std::string error = ErrorOf(r, c.text);
    if (c.ok) {
      EXPECT_EQ(error, "") << c.text;
    } else {
      EXPECT_EQ(error, "Too large IP address range entered") << c.text;
      // A refused text adds nothing, not even its items that would fit alone.
      EXPECT_EQ(r.Count(), 0) << c.text;
    }
  }
  // Counting alone saturates instead of wrapping.
  TCustomRange big;
  // ParseRange and Add skip the size limit. Each of these pairs spans far more than 64-bit
  // counting can reach, so the sum saturates.
  big.Add(TCustomRange::ParseRange("fe80::1-fe81::1"));
  big.Add(TCustomRange::ParseRange("fe80::1-fe81::1"));
  EXPECT_EQ(big.AddressCount(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TCustomRange::RangeEndKey(StrToIPAddr("1.2.3.4")), 0x01020304u);
  EXPECT_EQ(TCustomRange::RangeEndKey(StrToIPAddr("fe80::a0b:c0d")), 0x0A0B0C0Du);
}
