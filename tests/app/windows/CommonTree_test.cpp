#include "app/windows/CommonTree.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(CommonTreeRules, FeatureByteOfEachList)
{
  struct Case
  {
    uint8_t byte;
    bool sort, copy, save, check, multi, header, root;
  } cases[] = {
      {0x27, true, true, true, false, false, true, false},   // main list
      {0x26, false, true, true, false, false, true, false},  // activity window
      {0x37, true, true, true, false, true, true, false},    // device manager
      {0x36, false, true, true, false, true, true, false},   // alert pop-up
      {0x48, false, false, false, true, false, false, true},
      {0x01, true, false, false, false, false, true, false},  // bit 0 alone shows the header too
  };
  for (const auto& c : cases) {
    auto f = TTreeFeatures::FromByte(c.byte);
    EXPECT_EQ(f.HeaderSort, c.sort) << int(c.byte);
    EXPECT_EQ(f.CopyMenu, c.copy) << int(c.byte);
    EXPECT_EQ(f.SaveMenu, c.save) << int(c.byte);
    EXPECT_EQ(f.CheckBoxes, c.check) << int(c.byte);
    EXPECT_EQ(f.MultiSelect, c.multi) << int(c.byte);
    EXPECT_EQ(f.HeaderVisible, c.header) << int(c.byte);
    EXPECT_EQ(f.ShowRoot, c.root) << int(c.byte);
  }
}

TEST(CommonTreeRules, EmptyCellsSortFirst)
{
  EXPECT_EQ(CompareCellTexts("", ""), 0);
  EXPECT_EQ(CompareCellTexts("", "a"), -1);
  EXPECT_EQ(CompareCellTexts("a", ""), 1);
  EXPECT_LT(CompareCellTexts("host2", "host10"), 0);
  EXPECT_GT(CompareCellTexts("host10", "host2"), 0);
}

TEST(CommonTreeRules, FilterIgnoresLetterCase)
{
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_TRUE(AnyTextContains({"xx", "zAbz"}, "ab"));
  EXPECT_TRUE(AnyTextContains({"aB"}, "Ab"));
  EXPECT_TRUE(AnyTextContains({"Grüße"}, "GRÜ"));
  EXPECT_FALSE(AnyTextContains({"a b", ""}, "ab"));
  EXPECT_FALSE(AnyTextContains({}, "ab"));
}

TEST(CommonTreeRules, ColumnFittingSpreadsEvenlyWithinLimits)
{
  // Growing by 30 over three visible columns: 10 each; the hidden one keeps its width.
  auto w = FitColumnWidths({{100}, {50}, {80, 0, 10000, false}, {70}}, 30);
  EXPECT_EQ(w, (std::vector<int>{110, 60, 80, 80}));
  // A remainder of single pixels goes to the first columns.
  w = FitColumnWidths({{100}, {100}, {100}}, 4);
  EXPECT_EQ(w, (std::vector<int>{102, 101, 101}));
  // A column held by its maximum hands its share on.
  w = FitColumnWidths({{100, 0, 105}, {100}}, 40);
  EXPECT_EQ(w, (std::vector<int>{105, 135}));
  // Shrinking stops at the minimum widths.
  w = FitColumnWidths({{100, 90}, {100, 20}}, -500);
  EXPECT_EQ(w, (std::vector<int>{90, 20}));
}

TEST(CommonTreeRules, InvalidUtf8BecomesValidText)
{
  EXPECT_EQ(ValidUtf8("plain"), "plain");
  std::string bad = std::string("name\xff\xfe", 6);
  std::string fixed = ValidUtf8(bad);
  EXPECT_TRUE(g_utf8_validate(fixed.data(), fixed.size(), nullptr));
  EXPECT_EQ(fixed.rfind("name", 0), 0u);
}
