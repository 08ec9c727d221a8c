/*
 * Tests prefix rules that map the first three octets of a hardware address to a description. It
 * covers parsing and printing of the prefix text and the process-wide formatter's separator
 * choices. It also covers storing rules in the PARTIAL table, refusing a duplicate prefix without
 * taking the caller's item, lookups by prefix, and loading rows back, malformed ones included.
 */
#include "core/data/Database.h"
#include "core/base/Formatter.h"
#include "core/data/PartialMatch.h"

#include <gtest/gtest.h>

namespace {

// Returns a unique_ptr because AddRule takes the pointer by reference and moves it into the list
// only when the insert succeeds.
std::unique_ptr<TPartialItem> Rule(uint8_t a, uint8_t b, uint8_t c, const std::string& info)
{
  auto item = std::make_unique<TPartialItem>();
  item->Prefix = {a, b, c};
  item->Info = info;
  return item;
}

// Reads PARTIAL as "prefix=info" strings sorted by prefix. Cell 0 of the table is the column
// header, so data starts at cell 1; the loop stops at the first empty cell, which is what reads
// past the end return, and no row is empty because each contains '='.
std::vector<std::string> Rows(TDatabase& db)
{
  db.GetTable("SELECT HWADDR || '=' || INFO FROM PARTIAL ORDER BY HWADDR");
  std::vector<std::string> out;
  for (int i = 1; !db.GetTableCell(i).empty(); ++i)
    out.push_back(db.GetTableCell(i));
  return out;
}

}  // namespace

TEST(PartialMatch, PrefixTextForms)
{
  TPartialItem item;
  item.Prefix = {0x00, 0x1A, 0x2B};
  EXPECT_EQ(item.PrefixToText(), "00:1A:2B");

  struct Case
  {
    const char* text;
    std::array<uint8_t, 3> want;
  } cases[] = {
      {"00:1a:2b", {0x00, 0x1A, 0x2B}},
      {"00-1A-2B", {0x00, 0x1A, 0x2B}},
      {"FF:ee:0D:trailing", {0xFF, 0xEE, 0x0D}},
      {"0G:1A:2B", {0, 0, 0}},
      {"00:1A:2G", {0, 0, 0}},
      {"00:1A", {0, 0, 0}},
      {"", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    TPartialItem p;
    // Presetting 9,9,9 shows that TextToPrefix writes all three octets, zeroing them when the text
    // is short or holds a non-hex digit, rather than leaving old values.
    p.Prefix = {9, 9, 9};
    p.TextToPrefix(c.text);
    EXPECT_EQ(p.Prefix, c.want) << c.text;
  }

  // Display form follows the formatter's separator; the default formatter writes none.
  FormatterFinalize();
  // Finalizing resets the process-wide formatter, so this reads its default separator 0.
  EXPECT_EQ(item.ToString(), "001A2B");
  Formatter()->Separator = 1;
  EXPECT_EQ(item.ToString(), "00-1A-2B");
  Formatter()->Separator = 2;
  EXPECT_EQ(item.ToString(), "00:1A:2B");
  // Reset again so later tests meet the default formatter, not separator 2.
  FormatterFinalize();
}

TEST(PartialMatch, FormatMACWithEachSeparator)
{
  THWAddr mac;
  mac.Octets = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  TFormatter f;
  // Separator 3 gives the same colon form as 2.
  const char* want[] = {"001A2B3C4D5E", "00-1A-2B-3C-4D-5E", "00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E"};
  for (uint8_t sep = 0; sep < 4; ++sep) {
    f.Separator = sep;
    EXPECT_EQ(f.FormatMAC(mac), want[sep]);
  }
}

TEST(PartialMatch, RulesAgainstTheDatabase)
{
  auto db = OpenDatabase(":memory:");
  TPartialList list;
  auto a = Rule(0x00, 0x1A, 0x2B, "office");
  TPartialItem* stored = a.get();
  // AddRule returns the new rule's index in the list: 0 for the first, 1 for the second.
  EXPECT_EQ(list.AddRule(*db, a), 0);
  EXPECT_EQ(a, nullptr);  // the list took it
  auto b = Rule(0xAA, 0xBB, 0xCC, "lab");
  EXPECT_EQ(list.AddRule(*db, b), 1);
  EXPECT_EQ(Rows(*db), (std::vector<std::string>{"00:1A:2B=office", "AA:BB:CC=lab"}));

  // A second rule for a stored prefix is refused; the list, the table and the caller's item are unchanged.
  auto dup = Rule(0x00, 0x1A, 0x2B, "again");
  try {
    list.AddRule(*db, dup);
    ADD_FAILURE() << "no exception";
  } catch (const ESQLiteException& e) {
    // The message is the text for code 19 joined to the engine's own message about PARTIAL.HWADDR.
    EXPECT_STREQ(e.what(), "Abort due to constraint violation: UNIQUE constraint failed: PARTIAL.HWADDR");
  }
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->Info, "again");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(Rows(*db), (std::vector<std::string>{"00:1A:2B=office", "AA:BB:CC=lab"}));
  // The failed insert leaves no statement open, so the next Prepare on this connection is not
  // refused.
  EXPECT_FALSE(db->HasStatement());

  struct Case
  {
    THWBytes mac;
    bool found;
    const char* info;
  } cases[] = {
      {{0x00, 0x1A, 0x2B, 0x44, 0x55, 0x66}, true, "office"},
      {{0x00, 0x1A, 0x2C, 0x44, 0x55, 0x66}, false, ""},
      {{0xAA, 0xBB, 0xCC, 0, 0, 0}, true, "lab"},
      {{0x01, 0x1A, 0x2B, 0x44, 0x55, 0x66}, false, ""},
  };
  for (const Case& c : cases) {
    THWAddr mac;
    mac.Octets = c.mac;
    // Presetting "stale" shows that FindRule sets info to empty on a miss. The misses differ from
    // a rule only in the third or in the first octet, while the last three octets never matter.
    std::string info = "stale";
    EXPECT_EQ(list.FindRule(mac, info), c.found);
    EXPECT_EQ(info, c.info);
  }

  // Loading gives the stored rules back.
  TPartialList loaded;
  loaded.LoadRules(*db);
  ASSERT_EQ(loaded.Count(), 2);
  std::string info;
  THWAddr mac;
  mac.Octets = {0xAA, 0xBB, 0xCC, 1, 2, 3};
  EXPECT_TRUE(loaded.FindRule(mac, info));
  EXPECT_EQ(info, "lab");

  // stored was taken before ownership moved into the list and is still owned there; deleting
  // removes both the row and the item.
  list.DeleteRule(*db, stored);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(Rows(*db), std::vector<std::string>{"AA:BB:CC=lab"});
  // A row already gone is no error; the item leaves the list all the same.
  db->Execute("DELETE FROM PARTIAL");
  // After the first delete, list[0] is the AA:BB:CC rule.
  list.DeleteRule(*db, list[0].get());
  EXPECT_EQ(list.Count(), 0);
}

TEST(PartialMatch, MalformedStoredPrefixLoadsAsZeroRule)
{
  auto db = OpenDatabase(":memory:");
  // 'zz:zz:zz' loads as the zero prefix, so it matches any address starting 00:00:00, and
  // lower-case hex loads as its upper-case value.
  db->Execute("INSERT INTO PARTIAL VALUES ('zz:zz:zz', 'broken'), ('00:1a:2b', 'lower case')");
  TPartialList list;
  list.LoadRules(*db);
  ASSERT_EQ(list.Count(), 2);
  std::string info;
  THWAddr zeroPrefix;
  zeroPrefix.Octets = {0, 0, 0, 1, 2, 3};
  EXPECT_TRUE(list.FindRule(zeroPrefix, info));
  EXPECT_EQ(info, "broken");
  THWAddr mac;
  mac.Octets = {0x00, 0x1A, 0x2B, 1, 2, 3};
  EXPECT_TRUE(list.FindRule(mac, info));
  EXPECT_EQ(info, "lower case");
}
