// The program as a user starts it: on a headless desktop, in an empty network namespace of its own, with
// its configuration in a scratch folder.
#include "tests/lab/Display.h"
#include "tests/app/DatabaseReaders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";
const char* const FindWindow = "xdotool search --onlyvisible --name '^Skeldwatch$' | head -1";

// A stand-in for the desktop's session manager (see the script).
const std::string SessionManager = std::string(SKW_SOURCE_DIR) + "/tests/lab/session-manager.py";

class ProgramRun : public ::testing::Test
{
protected:
  std::string Scratch;
  std::string DbFile;

  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!TDisplay::ToolsPresent(true) || !fs::exists(Program))
      GTEST_SKIP() << "Xvfb, dbus-daemon, xdotool, openbox or the program are missing";
    char tmpl[] = "/tmp/skw-program-XXXXXX";
    Scratch = mkdtemp(tmpl);
    fs::create_directories(Scratch + "/config");
    fs::create_directories(Scratch + "/tmp");
    DbFile = Scratch + "/config/Skeldwatch.DB";
  }
  void TearDown() override
  {
    if (!Scratch.empty())
      fs::remove_all(Scratch);
  }

  std::vector<std::string> Env() const
  {
    return {"HOME=" + Scratch, "XDG_CONFIG_HOME=" + Scratch + "/config", "TEMP=" + Scratch + "/tmp", "LANG=C.UTF-8"};
  }

  void Sql(const std::string& sql) const
  {
    ASSERT_EQ(std::system(("sqlite3 '" + DbFile + "' \"" + sql + "\"").c_str()), 0) << sql;
  }
  std::string Query(const std::string& sql) const { return SqliteOutput(DbFile, sql); }
};

}  // namespace

TEST_F(ProgramRun, SecondStartEndsAtOnceAndBringsTheRunningWindowForward)
{
  TDisplay desktop(true);
  ASSERT_TRUE(desktop.Ok()) << desktop.Error();
  // An adapter is chosen, so that no first-run settings window stands in front of the main window.
  Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE); INSERT INTO CONFIG VALUES ('GenIfName','lab0');");
  // Options the toolkit does not know must not stop the program: it never parses the command line.
  TDesktopProgram first(desktop, {Program, "--no-such-option", "/scan"}, Env(), true);
  std::string window = Trim(desktop.WaitOutput(FindWindow, 10000));
  ASSERT_FALSE(window.empty()) << first.ErrorOutput();

  desktop.Run("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(Trim(desktop.Run(FindWindow)).empty()) << "window still shown after minimising";

  // Also with the switch: the second copy passes nothing on and starts no sweep.
  long long start = MonotonicMs();
  TDesktopProgram second(desktop, {Program, "-SCAN"}, Env(), true);
  int status = -1;
  ASSERT_TRUE(second.Wait(5000, &status)) << "second copy keeps running";
  EXPECT_EQ(status, 0) << second.ErrorOutput();
  EXPECT_LT(MonotonicMs() - start, 2000);
  EXPECT_EQ(Trim(desktop.WaitOutput(FindWindow, 5000)), window);
  EXPECT_EQ(Trim(desktop.WaitOutput("test \"$(xdotool getactivewindow)\" = " + window + " && echo yes", 5000)), "yes");
  EXPECT_TRUE(first.Running());
}

// Every way the program ends saves the 28 keys; values that could not be used are stored corrected, and
// a clear password that no keyring could take is kept, not wiped.
TEST_F(ProgramRun, EveryWayOfEndingSavesAllKeys)
{
  struct Case
  {
    const char* name;
    std::function<void(TDisplay&, TDesktopProgram&, const std::string& window)> end;
  } cases[] = {
      {"SIGTERM", [](TDisplay&, TDesktopProgram& p, const std::string&) { p.Signal(SIGTERM); }},
      {"menu Quit",
       [](TDisplay& d, TDesktopProgram&, const std::string& w) {
         d.Run("xdotool mousemove --window " + w + " 18 12 click 1");
         std::this_thread::sleep_for(std::chrono::milliseconds(400));
         d.Run("xdotool key Up Return");
       }},
      {"window closed",
       [](TDisplay& d, TDesktopProgram&, const std::string& w) {
         d.Run("xdotool windowactivate --sync " + w + " key --clearmodifiers alt+F4");
       }},
      {"session end",
       [this](TDisplay&, TDesktopProgram&, const std::string&) {
         std::ofstream(Scratch + "/emit.tmp") << "QueryEndSession\nEndSession\n";
         fs::rename(Scratch + "/emit.tmp", Scratch + "/emit");
       }},
  };
  const std::string keys =
      "'GenRescanFreq','GenNextRescan','GenIfName','GenMaxThreads','GenMinToTray','GenSortColumn','GenSortDesc',"
      "'GenSoundAlert','GenExecCommand','Language','AutoUpdateEnabled','AutoUpdateChecked','AdvCustRange',"
      "'AdvAutoKnownLaa','AdvDhcpMonitor','AdvOnlineRecog','AdvDataRetention','AdvAutoSmtp','AdvEmailOnce',"
      "'AdvEnableMail','AdvMailServer','AdvMailSender','AdvRecipients','AdvMailUserName','AdvMailPassword',"
      "'AdvMailConnection','ViewMACSeparator','DarkMode'";
  // One desktop for all ways; the session manager joins it for the last one.
  TDisplay desktop(true);
  ASSERT_TRUE(desktop.Ok()) << desktop.Error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(DbFile);
    fs::remove(Scratch + "/emit");
    Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
        "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('GenMaxThreads',1000),('Language','German'),"
        "('GenSortColumn',3),('GenSortDesc',1),('AdvMailPassword','hunter2'),('ViewMACSeparator',0);");

    std::unique_ptr<TDesktopProgram> sessionManager;
    if (std::string(c.name) == "session end") {
      sessionManager = std::make_unique<TDesktopProgram>(
          desktop, std::vector<std::string>{"/usr/bin/python3", SessionManager, Scratch}, std::vector<std::string>{},
          false);
      ASSERT_FALSE(
          desktop
              .WaitOutput("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
                          " --method org.freedesktop.DBus.GetNameOwner org.gnome.SessionManager",
                          10000)
              .empty());
    }
    TDesktopProgram program(desktop, {Program}, Env(), true);
    std::string window = Trim(desktop.WaitOutput(FindWindow, 10000));
    ASSERT_FALSE(window.empty()) << program.ErrorOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.end(desktop, program, window);
    int status = -1;
    ASSERT_TRUE(program.Wait(8000, &status)) << "still running";
    EXPECT_EQ(status, 0) << program.ErrorOutput();

    EXPECT_EQ(Query("SELECT COUNT(*) FROM CONFIG WHERE NAME IN (" + keys + ")"), "28");
    EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='GenIfName'"), "lab0");
    EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='GenMaxThreads'"), "256");
    EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='Language'"), "German");
    EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='GenSortColumn'"), "3");
    EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='GenSortDesc'"), "1");
    EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='ViewMACSeparator'"), "0");
    EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='AdvMailPassword'"), "hunter2");
  }
}

// With "When closing, show in the notification area" on, a start from the menu shows the window; only a start
// with the desktop (the autostart entry exists) into a tray that a host shows leaves it hidden.
TEST_F(ProgramRun, WindowStaysHiddenAtStartOnlyWhenAutostartedIntoAShownTray)
{
  if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-gi is not installed";
  const struct
  {
    bool autostart, host, shown;
  } cases[] = {{false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
  const std::string watcher = std::string(SKW_SOURCE_DIR) + "/tests/lab/sni-watcher.py";
  const std::string items = Scratch + "/items";
  TDisplay desktop(true);
  ASSERT_TRUE(desktop.Ok()) << desktop.Error();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("autostart ") + (c.autostart ? "on" : "off") + ", tray host " +
                 (c.host ? "present" : "absent"));
    fs::remove(DbFile);
    Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
        "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('GenMinToTray',1);");
    fs::remove_all(Scratch + "/.config/autostart");
    if (c.autostart) {
      fs::create_directories(Scratch + "/.config/autostart");
      std::ofstream(Scratch + "/.config/autostart/Skeldwatch.desktop") << "[Desktop Entry]\nType=Application\n";
    }
    fs::remove(items);
    std::unique_ptr<TDesktopProgram> host;
    if (c.host) {
      host = std::make_unique<TDesktopProgram>(
          desktop, std::vector<std::string>{"/usr/bin/python3", watcher, "watch", items, "host"},
          std::vector<std::string>{}, false);
      ASSERT_FALSE(
          desktop
              .WaitOutput("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
                          " --method org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher",
                          10000)
              .empty());
    }
    TDesktopProgram program(desktop, {Program}, Env(), true);
    if (c.shown) {
      EXPECT_FALSE(Trim(desktop.WaitOutput(FindWindow, 10000)).empty()) << program.ErrorOutput();
    } else {
      // In the tray: its icon registered with the host, and still no window a while later.
      for (int i = 0; i < 500 && !fs::exists(items); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(fs::exists(items)) << "no tray icon: " << program.ErrorOutput();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_TRUE(Trim(desktop.Run(FindWindow)).empty());
    }
    program.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(program.Wait(5000, &status)) << "still running";
    EXPECT_EQ(status, 0) << program.ErrorOutput();
  }
}
