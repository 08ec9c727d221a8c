/*
 * These tests check small main-view rules through case tables: choosing an image width from a size
 * table, when to scale for screen density, spotting the scan switch among the arguments, and
 * naming the recognition cache file. Each test feeds its cases to one function and compares the
 * result.
 */
#include "app/windows/MainView.h"

#include <gtest/gtest.h>

TEST(MainViewRules, ImageWidthIsLargestAvailableNotAboveProposal)
{
  const std::vector<int> devices{16, 32, 48, 64}, toolbar{24, 32, 48, 64, 128};
  struct Case
  {
    const std::vector<int>* table;
    int proposed, want;
  } cases[] = {
      {&devices, 40, 32}, {&devices, 10, 16},   {&devices, 100, 100}, {&devices, 16, 16}, {&devices, 64, 64},
      {&toolbar, 24, 24}, {&toolbar, 130, 130}, {&toolbar, 127, 64},  {&toolbar, 0, 24},
  };
  // For example, with the device table, 40 picks 32 and 10 picks 16, the smallest size. A proposal
  // above the largest size is kept as given, so 100 stays 100, while 127 on the toolbar table
  // picks 64.
  for (const auto& c : cases)
    EXPECT_EQ(PickImageWidth(*c.table, c.proposed), c.want) << c.proposed;
}

TEST(MainViewRules, ScalingStartsAboveDesignDensity)
{
  // A density of 120 still draws at design size. Scaling begins only at 121.
  EXPECT_FALSE(ShouldScale(96));
  EXPECT_FALSE(ShouldScale(120));
  EXPECT_TRUE(ShouldScale(121));
}

TEST(MainViewRules, ScanSwitchIsOneHyphenAndTheWordInAnyCase)
{
  struct Case
  {
    std::vector<const char*> args;
    bool want;
  } cases[] = {
      {{"-scan"}, true},  {{"-SCAN"}, true},   {{"--display", ":1", "-ScAn"}, true},
      {{"/scan"}, false}, {{"--scan"}, false}, {{"-scanner"}, false},
      {{"scan"}, false},  {{}, false},
  };
  for (const auto& c : cases) {
    // argv[0] is the program name, followed by the case's arguments, as main receives them.
    std::vector<char*> argv{const_cast<char*>("skeldwatch")};
    for (const char* a : c.args)
      argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(HasScanSwitch(static_cast<int>(argv.size()), argv.data()), c.want)
        << (c.args.empty() ? "(none)" : c.args.back());
  }
}

TEST(MainViewRules, RecognitionCacheLiesBesideTheDatabase)
{
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.config/Skeldwatch.DB", "/home/u/.config/Skeldwatch.DBM"},
      {":memory:", ":memory:.DBM"},
      {"/home/u.name/.config/db", "/home/u.name/.config/db.DBM"},
      {"/home/u/.hidden", "/home/u/.hidden.DBM"},
  };
  // ".DBM" is appended to the whole path, even when the name already holds a dot or starts with
  // one.
  for (auto [db, want] : cases)
    EXPECT_EQ(RecognitionCacheFileName(db), want);
}
