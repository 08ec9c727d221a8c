/*
 * Tests the autostart switch, which is on exactly when a readable desktop file sits in the
 * autostart folder under HOME. The fixture gives each test a fresh temporary HOME and only then
 * calls AutoRunInitialize, so the global AutoRunStatus works inside that folder; TearDown
 * finalizes the status before the folder is removed. The tests cover the folder and file paths,
 * enabling and disabling more than once, how failures reach the caller, and the exact desktop-file
 * text with its Exec quoting.
 */
#include "core/base/AutoRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class AutoRunTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the X's with a unique suffix and creates the folder; a null result stops
    // the test before HOME is changed.
    char tmpl[] = "/tmp/skw-autorun-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Home = tmpl;
    setenv("HOME", Home.c_str(), 1);
    // Pointed away from HOME/.config, so the path checks below show that the autostart folder
    // follows HOME and not this variable.
    setenv("XDG_CONFIG_HOME", (Home + "/elsewhere").c_str(), 1);
    // Called after both variables are set, so AutoRunStatus resolves its paths inside the
    // temporary folder.
    AutoRunInitialize();
  }
  void TearDown() override
  {
    // Finalized before the folder is removed, so the next test builds a fresh status against its
    // own HOME.
    AutoRunFinalize();
    fs::remove_all(Home);
  }
  // Returns the whole file as text; a file that cannot be opened gives an empty string.
  static std::string Read(const std::string& file)
  {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Home;
};

}  // namespace

TEST_F(AutoRunTest, SwitchesByTheFileAlone)
{
  TAutoRunStatus& a = *AutoRunStatus;
  EXPECT_EQ(a.AutostartDir(), Home + "/.config/autostart");
  EXPECT_EQ(a.DesktopFile(), Home + "/.config/autostart/Skeldwatch.desktop");
  EXPECT_FALSE(a.IsEnabled());
  a.SetEnabled(false);  // nothing to delete: no error
  EXPECT_FALSE(a.IsEnabled());

  a.SetEnabled(true);
  // Enabling a second time must still leave one file, as the entry count below checks.
  a.SetEnabled(true);
  EXPECT_TRUE(a.IsEnabled());
  char self[4096] = {};
  // readlink writes no terminator, so one byte of the zeroed buffer stays free; the result is this
  // test binary's path, which the Exec line must name.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(Read(a.DesktopFile()), TAutoRunStatus::DesktopFileText(self));
  // Exactly one entry, so no temporary file is left beside the desktop file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Home + "/.config/autostart"), fs::directory_iterator()), 1);

  a.SetEnabled(false);
  EXPECT_FALSE(a.IsEnabled());

  // Any file of that name counts; a dangling link does not.
  std::ofstream(a.DesktopFile()) << "anything";
  EXPECT_TRUE(a.IsEnabled());
  fs::remove(a.DesktopFile());
  fs::create_symlink(Home + "/missing", a.DesktopFile());
  EXPECT_FALSE(a.IsEnabled());
}

TEST_F(AutoRunTest, WriteFailuresReachTheCaller)
{
  // A folder where the file is written first makes the write fail, even for root.
  fs::create_directories(AutoRunStatus->DesktopFile() + ".tmp/x");
  // The failure comes out as std::runtime_error and leaves no desktop file behind.
  EXPECT_THROW(AutoRunStatus->SetEnabled(true), std::runtime_error);
  EXPECT_FALSE(AutoRunStatus->IsEnabled());
  // Disabling with nothing to delete still succeeds while the temporary path is blocked.
  EXPECT_NO_THROW(AutoRunStatus->SetEnabled(false));
  // A folder that cannot be created: nothing happens.
  fs::remove_all(Home + "/.config");
  // A regular file at HOME/.config makes the autostart folder impossible to create;
  // SetEnabled(true) then returns without throwing and the switch stays off.
  std::ofstream(Home + "/.config") << "a file where the folder belongs";
  EXPECT_NO_THROW(AutoRunStatus->SetEnabled(true));
  EXPECT_FALSE(AutoRunStatus->IsEnabled());
}

TEST(AutoRun, DesktopFileLinesAndExecQuoting)
{
  EXPECT_EQ(TAutoRunStatus::DesktopFileText("/usr/bin/skeldwatch"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Exec=/usr/bin/skeldwatch\n"
            "Hidden=false\n"
            "NoDisplay=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "Name=Skeldwatch\n"
            "Comment=Skeldwatch\n");
  // In the quoted form, a dollar, a double quote and a backtick each get two backslashes in front,
  // a backslash becomes four, and a newline becomes backslash-n. A blank or an apostrophe only
  // adds the surrounding quotes, and a percent sign is doubled without quoting.
  struct Case
  {
    const char* path;
    const char* want;
  } cases[] = {
      {"/opt/skeldwatch-1.0/bin/skeldwatch", "/opt/skeldwatch-1.0/bin/skeldwatch"},
      {"/home/a b/skeldwatch", "\"/home/a b/skeldwatch\""},
      {"/home/it's/x", "\"/home/it's/x\""},
      {"/home/$HOME/x", "\"/home/\\\\$HOME/x\""},
      {"/a\"b/x", "\"/a\\\\\"b/x\""},
      {"/a\\b/x", "\"/a\\\\\\\\b/x\""},
      {"/a`b/x", "\"/a\\\\`b/x\""},
      {"/100%/x", "/100%%/x"},
      {"/a\nb", "\"/a\\nb\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TAutoRunStatus::ExecArgument(c.path), c.want) << c.path;
}
