// OS services.
#include "net/OSUtil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "net/linux/OSUtilLinux.h"

namespace {

// Sets or unsets an environment variable for one scope.
class TEnvScope
{
public:
  // Saves whether the variable existed and its old text before changing it; a null value unsets
  // the variable instead of setting it.
  TEnvScope(const char* name, const char* value) : FName(name)
  {
    const char* old = getenv(name);
    FHad = old != nullptr;
    if (FHad)
      FOld = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Puts back the saved value, or removes a variable that did not exist before, so no test leaks
  // its environment into the next.
  ~TEnvScope() { FHad ? setenv(FName, FOld.c_str(), 1) : unsetenv(FName); }

private:
  const char* FName;
  bool FHad;
  std::string FOld;
};

TEST(OSUtil, ConfigAndAppDataFolders)
{
  struct Case
  {
    const char* home;
    const char *company, *product;
    const char* config;
    const char* app;
  } cases[] = {
      {"/home/ann", "Acme", "Tool", "/home/ann/.config", "/home/ann/.config/Acme/Tool"},
      {"/home/ann/", "", "Tool", "/home/ann/.config", "/home/ann/.config/Tool"},
      {"/home/ann", "Acme", "", "/home/ann/.config", "/home/ann/.config/Acme"},
      {"/home/ann", "", "", "/home/ann/.config", "/home/ann/.config"},
      {"", "Acme", "Tool", "/.config", "/.config/Acme/Tool"},
      {nullptr, "", "", "/.config", "/.config"},
  };
  // The cases show that a trailing slash in HOME is not doubled, an empty company or product drops
  // that level, and an empty or unset HOME gives "/.config".
  for (const Case& c : cases) {
    TEnvScope home("HOME", c.home);
    EXPECT_EQ(GetOSUtil().GetConfigDir(), c.config) << (c.home ? c.home : "(unset)");
    EXPECT_EQ(GetOSUtil().GetAppDataDir(c.company, c.product), c.app) << (c.home ? c.home : "(unset)");
  }
}

TEST(OSUtil, DarkThemeRule)
{
  struct Case
  {
    uint32_t window, text;
    bool dark;
  } cases[] = {
      {0xFFFFFF, 0x000000, false}, {0x000000, 0xFFFFFF, true},
      {0x808080, 0x808080, false},  // equal luminance is not dark
      {0x0000FF, 0xFF0000, false},  // red is the lowest byte: 0.3*255 against blue's 0.11*255
      {0xFF0000, 0x0000FF, true},  {0x00FF00, 0x0000FF, false},
  };
  // The colours count as dark only when window luminance is strictly below text luminance; in the
  // last case the window's 0.59*255 = 150.45 beats the text's 0.3*255 = 76.5, so the result is
  // light.
  for (const Case& c : cases)
    EXPECT_EQ(IsDarkColours(c.window, c.text), c.dark) << std::hex << c.window << "/" << c.text;
  // The lowest byte weighs 0.3, the middle 0.59 and the highest 0.11: 0.3*30 + 0.59*20 + 0.11*10 =
  // 21.9.
  EXPECT_DOUBLE_EQ(Luminance(0x0A141E), 0.3 * 0x1E + 0.59 * 0x14 + 0.11 * 0x0A);

  TPlatformOSUtil os;
  SetThemeColoursHook(nullptr);
  EXPECT_FALSE(os.IsDarkTheme());  // no desktop layer: light
  SetThemeColoursHook([](uint32_t& w, uint32_t& t) {
    w = 0x202020;
    t = 0xEEEEEE;
    return true;
  });
  EXPECT_TRUE(os.IsDarkTheme());
  SetThemeColoursHook([](uint32_t& w, uint32_t& t) {
    w = 0x202020;
    t = 0xEEEEEE;
    return false;  // the hook cannot tell
  });
  // A hook that returns false wins over the dark colours it filled in.
  EXPECT_FALSE(os.IsDarkTheme());
  SetThemeColoursHook(nullptr);
}

TEST(OSUtil, SystemFacts)
{
  // GetOSUtil returns one shared instance.
  EXPECT_EQ(&GetOSUtil(), &GetOSUtil());
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(GetOSUtil().GetComputerName(), u.nodename);
  TSize icon = GetOSUtil().GetTrayIconSize();
  EXPECT_EQ(icon.Width, 16);
  EXPECT_EQ(icon.Height, 16);
  try {
    GetOSUtil().UnsupportedOperation();
    ADD_FAILURE() << "no error";
  } catch (const ENotImplemented& e) {
    EXPECT_STREQ(e.what(), "Unsupported platform");
  }
  EXPECT_TRUE(GetOSUtil().IsDirectoryWritable("/tmp"));
  EXPECT_FALSE(GetOSUtil().IsDirectoryWritable("/nonexistent-folder"));
  // Starting at -1 makes a successful call that fills nothing fail the checks below.
  int64_t freeBytes = -1, total = -1;
  EXPECT_TRUE(GetOSUtil().GetDiskSpace("/tmp", freeBytes, total));
  EXPECT_GT(total, 0);
  EXPECT_LE(freeBytes, total);
}

TEST(OSUtil, ExpandEnvironmentVars)
{
  TEnvScope a("SKW_TEST_A", "alpha");
  // Forced unset, so its expansion to empty does not depend on the host.
  TEnvScope b("SKW_TEST_UNSET", nullptr);
  struct Case
  {
    const char *text, *want;
  } cases[] = {
      {"x$SKW_TEST_A/y", "xalpha/y"}, {"${SKW_TEST_A}z", "alphaz"}, {"[$SKW_TEST_UNSET]", "[]"},
      {"cost $ 5", "cost $ 5"},       {"${open", "${open"},         {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetOSUtil().ExpandEnvironmentVars(c.text), c.want) << c.text;
}

TEST(OSUtil, FileInfoDates)
{
  char path[] = "/tmp/skwinfoXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  close(fd);
  timespec times[2] = {{0, 0}, {0, 0}};
  // 2001-02-03 04:05:06 local time
  tm t{};
  t.tm_year = 101, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 4, t.tm_min = 5, t.tm_sec = 6, t.tm_isdst = -1;
  times[0].tv_sec = times[1].tv_sec = mktime(&t);
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
  double changed = 0, modified = 0;
  int64_t size = 0;
  ASSERT_TRUE(GetOSUtil().GetFileInfo(path, changed, modified, size));
  EXPECT_EQ(size, 5);
  // The time of day is the fraction (4*3600 + 5*60 + 6) / 86400 = 14706 / 86400, about 0.1702,
  // added to the day count.
  EXPECT_NEAR(modified, 36925 + (4 * 3600 + 5 * 60 + 6) / 86400.0, 1e-9);  // 36925 = 2001-02-03
  // utimensat cannot set the change time, which becomes the moment of the call, so it lies after
  // the back-dated modification time.
  EXPECT_GT(changed, modified);
  unlink(path);
  EXPECT_FALSE(GetOSUtil().GetFileInfo(path, changed, modified, size));
}

}  // namespace
