/*
 * Checks the bytes of the NetBIOS node-status request and how a name is picked from a node-status
 * answer. Answers are either the captured fixture or built by Answer from its first 56 bytes, so
 * each case changes only the count and the name table.
 */
#include "core/discovery/NetBIOS.h"
#include "tests/core/discovery/WireFixtures.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace {

struct TEntry
{
  std::string Name;  // padded with blanks to 15
  uint8_t Suffix;
  bool Group;
};

// A node-status answer: the 56 bytes before the count, the count, then the entries.
std::vector<uint8_t> Answer(const std::vector<TEntry>& entries, int count = -1)
{
  std::vector<uint8_t> p = Hex(NbStatusAnswerHex);
  p.resize(56);
  // The default -1 writes the true number of entries; an explicit count lets a case disagree with
  // the table.
  p.push_back(uint8_t(count < 0 ? entries.size() : count));
  for (auto& e : entries) {
    std::string n = e.Name;
    n.resize(15, ' ');
    p.insert(p.end(), n.begin(), n.end());
    p.push_back(e.Suffix);
    // Each entry is 18 bytes: 15 name bytes, the suffix and two flag bytes, with 0x84 marking a
    // group name and 0x04 a unique one.
    p.push_back(e.Group ? 0x84 : 0x04);
    p.push_back(0x00);
  }
  return p;
}

}  // namespace

TEST(NetBIOS, RequestIsTheWildcardNodeStatusQuery)
{
  // A 12-byte header with one question, then the 32-byte encoded name, type 0x21 and class 1.
  std::vector<uint8_t> want = {0, 0, 0, 0x10, 0, 1, 0, 0, 0, 0, 0, 0, 0x20, 'C', 'K'};
  want.insert(want.end(), 30, 'A');
  want.insert(want.end(), {0, 0, 0x21, 0, 1});
  EXPECT_EQ(EncodeNodeStatusRequest(), want);
}

TEST(NetBIOS, RealAnswerGivesUniqueWorkstationNameWithPadding)
{
  auto p = Hex(NbStatusAnswerHex);
  std::string name;
  ASSERT_TRUE(DecodeNodeStatusName(p.data(), p.size(), name));
  EXPECT_EQ(name, "FILESRV        ");
  // Entries start at offset 57, so 57 + 18 is the second entry.
  EXPECT_EQ(NameSuffix(p.data() + 57 + 18), 0x03);
}

TEST(NetBIOS, AnswerRules)
{
  auto real = Hex(NbStatusAnswerHex);
  auto exactly57 = real;
  exactly57.resize(57);
  auto noAnswers = real;
  noAnswers[7] = 0;
  auto highFlags = real;
  highFlags[3] = 0x10;
  auto resultCode = real;
  resultCode[3] = 0x05;  // the low four bits are not looked at
  auto truncated = Answer({{"PC", 0x20, false}, {"PC", 0x00, false}});
  // One byte short, so the last entry is incomplete.
  truncated.resize(truncated.size() - 1);

  struct TCase
  {
    const char* What;
    std::vector<uint8_t> Data;
    bool Ok;
    std::string Name;
  } cases[] = {
      {"exactly 57 bytes", exactly57, false, ""},
      {"answer count 0", noAnswers, false, ""},
      {"flags byte 0x10", highFlags, false, ""},
      {"result code ignored", resultCode, true, "FILESRV        "},
      {"no names", Answer({}), false, ""},
      {"groups and other suffixes first", Answer({{"WG", 0x00, true}, {"PC", 0x20, false}, {"ABC", 0x00, false}}), true,
       "ABC            "},
      {"only groups and services", Answer({{"WG", 0x00, true}, {"PC", 0x20, false}}), false, ""},
      {"count stops before the name", Answer({{"PC", 0x20, false}, {"ABC", 0x00, false}}, 1), false, ""},
      {"count beyond the data", Answer({{"PC", 0x20, false}}, 9), false, ""},
      {"data ends inside an entry", truncated, false, ""},
      {"zero byte ends the name", Answer({{std::string("AB\0CD", 5), 0x00, false}}), true, "AB"},
  };
  for (auto& c : cases) {
    // The name is checked only on success; what a failure leaves in it is not tested.
    std::string name = "stale";
    EXPECT_EQ(DecodeNodeStatusName(c.Data.data(), c.Data.size(), name), c.Ok) << c.What;
    if (c.Ok) {
      EXPECT_EQ(name, c.Name) << c.What;
    }
  }
}

TEST(NetBIOS, OemBytesBecomeValidUtf8)
{
  // 0xC9 on its own is not valid UTF-8 and must be converted, while the ASCII part stays.
  auto p = Answer({{"CAF\xC9", 0x00, false}});
  std::string name;
  ASSERT_TRUE(DecodeNodeStatusName(p.data(), p.size(), name));
  EXPECT_TRUE(g_utf8_validate(name.data(), gssize(name.size()), nullptr));
  EXPECT_EQ(name.substr(0, 3), "CAF");
}
