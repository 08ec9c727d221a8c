/*
 * Checks the vendor table at three points: the generator that turns the registry's text into
 * sorted "PREFIX<tab>name" lines, the embedded list built in that form, and the dictionary that
 * maps the first three bytes of a MAC address to a name, including the shared instance that
 * VendorDict returns.
 */
#include "core/base/Resources.h"
#include "core/discovery/Vendor.h"
#include "core/discovery/gen/OuiConvert.h"

#include <gtest/gtest.h>

namespace {
THWAddr Mac(THWBytes b)
{
  THWAddr m;
  m.Octets = b;
  return m;
}
}  // namespace

TEST(Vendor, GeneratorMakesOneSortedLinePerPrefix)
{
  // The generator drops header lines, "(base 16)" lines, address lines, non-hex prefixes and empty
  // names. For two lines with one prefix the first wins. Lowercase hex is raised and padding
  // trimmed, and a last line without CRLF still counts.
  const std::string source =
      "OUI/MA-L                                                    Organization\r\n"
      "company_id                                                  Organization\r\n"
      "\r\n"
      "08-00-30   (hex)\t\tNETWORK RESEARCH CORPORATION\r\n"
      "080030     (base 16)\t\tNETWORK RESEARCH CORPORATION\r\n"
      "\t\t\t\tSomewhere 1\r\n"
      "00-00-0c   (hex)\t\t  Cisco Systems, Inc \r\n"
      "08-00-30   (hex)\t\tCERN\r\n"
      "44-B2-95   (hex)\t\tSichuan\xC2\xA0"
      "AI-Link\r\n"
      "AA-BB-CC   (hex)\t\tBroken \xFF name\twith tab\r\n"
      "GG-00-00   (hex)\t\tNot hex\r\n"
      "11-22-33   (hex)\t\t\r\n"
      "11-22-34 (hex) Last line without break";
  EXPECT_EQ(ouiconvert::Convert(source),
            "00-00-0C\tCisco Systems, Inc\n"
            "08-00-30\tNETWORK RESEARCH CORPORATION\n"
            "11-22-34\tLast line without break\n"
            "44-B2-95\tSichuan\xC2\xA0"
            "AI-Link\n"
            "AA-BB-CC\tBroken \xEF\xBF\xBD name with tab\n");
}

TEST(Vendor, EmbeddedListHasTheLineFormat)
{
  const std::string list = LoadResource("OUI");
  ASSERT_GT(list.size(), 100000u);
  EXPECT_EQ(list.back(), '\n');
  EXPECT_EQ(list.rfind("00-00-00\t", 0), 0u);
  // Sorted, each prefix once, every line in the fixed form.
  std::string previous;
  size_t pos = 0, lines = 0;
  while (pos < list.size()) {
    // The final '\n' checked above keeps find from returning npos here.
    size_t end = list.find('\n', pos);
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    ++lines;
    ASSERT_GE(line.size(), 10u) << line;
    ASSERT_EQ(line[8], '\t') << line;
    // A strict less-than against the previous prefix proves both the order and that no prefix
    // repeats.
    ASSERT_LT(previous, line.substr(0, 8)) << line;
    previous = line.substr(0, 8);
  }
  EXPECT_EQ(TVendorDict().size(), lines);
}

TEST(Vendor, FindVendorLooksAtTheFirstThreeBytesOnly)
{
  TVendorDict dict(
      "00-00-00\tFirst Maker\n"
      "00-1A-2B\t  Padded Maker \r\n"
      "44-B2-95\tSichuan\xC2\xA0"
      "AI-Link\n"
      "00-1A-2B\tLater Line\n"
      "bad line\n"
      "00-1A-2C Missing tab\n");
  // Malformed lines are skipped, and the repeated prefix keeps one entry, which takes the later
  // line's name.
  EXPECT_EQ(dict.size(), 3u);
  EXPECT_EQ(dict.FindVendor(Mac({0, 0, 0, 1, 2, 3})), "First Maker");
  EXPECT_EQ(dict.FindVendor(Mac({0x00, 0x1A, 0x2B, 0, 0, 0})), "Later Line");
  EXPECT_EQ(dict.FindVendor(Mac({0x00, 0x1A, 0x2B, 0xFF, 0xFF, 0xFF})), "Later Line");
  EXPECT_EQ(dict.FindVendor(Mac({0x44, 0xB2, 0x95, 9, 9, 9})),
            "Sichuan\xC2\xA0"
            "AI-Link");
  EXPECT_EQ(dict.FindVendor(Mac({0x00, 0x1A, 0x2C, 0, 0, 0})), "");
  // The lookup compares the first byte as it is, with no bit masked.
  EXPECT_EQ(dict.FindVendor(Mac({0x02, 0x1A, 0x2B, 0, 0, 0})), "");

  // The embedded table: the all-zero prefix is its first line's vendor.
  const std::string list = LoadResource("OUI");
  // Skips the 8-character prefix and its tab.
  const std::string first = list.substr(9, list.find('\n') - 9);
  EXPECT_EQ(VendorDict()->FindVendor(ZeroHWAddr), first);
  EXPECT_EQ(VendorDict(), VendorDict());
  VendorFinalize();
}
