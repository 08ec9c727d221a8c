// The program as a user starts it: on a headless desktop, in an empty network namespace of its own, with
// its configuration in a scratch folder.
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"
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
  // The same with the program's trace of its steps going to file.
  std::vector<std::string> EnvTracedTo(const std::string& file) const
  {
    std::vector<std::string> env = Env();
    env.push_back("SKW_DEBUG_LOG=" + file);
    return env;
  }
  // Waits until the program's trace holds text.
  static bool WaitTrace(const std::string& file, const std::string& text, int timeoutMs = ProgramStartBoundMs)
  {
    return TLab::WaitFor([&] { return ReadTextFile(file).find(text) != std::string::npos; }, timeoutMs);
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
  std::string window = Trim(desktop.WaitOutput(FindWindow, ProgramStartBoundMs));
  ASSERT_FALSE(window.empty()) << "no window within 60 s: " << first.ErrorOutput();

  // The window manager minimises the window after xdotool has returned (its --sync does not wait for that).
  desktop.Run("xdotool windowminimize " + window);
  ASSERT_EQ(Trim(desktop.WaitOutput("test -z \"$(" + std::string(FindWindow) + ")\" && echo gone", 30000)), "gone")
      << "the window was still shown 30 s after minimising";

  // Also with the switch: the second copy passes nothing on and starts no sweep. It ends at once: right after
  // the single-instance check, without an application object or a window of its own.
  const std::string secondTrace = Scratch + "/second.log";
  TDesktopProgram second(desktop, {Program, "-SCAN"}, EnvTracedTo(secondTrace), true);
  int status = -1;
  ASSERT_TRUE(second.Wait(ProgramStartBoundMs, &status)) << "second copy still running after 60 s";
  EXPECT_EQ(status, 0) << second.ErrorOutput();
  const std::string trace = ReadTextFile(secondTrace);
  const std::string last = "] single-instance check\n";
  EXPECT_TRUE(trace.size() >= last.size() && trace.compare(trace.size() - last.size(), last.size(), last) == 0)
      << "the second copy went on past the single-instance check:\n"
      << trace;
  EXPECT_EQ(Trim(desktop.WaitOutput(FindWindow, 30000)), window) << "the window was not shown again within 30 s";
  EXPECT_EQ(Trim(desktop.WaitOutput("test \"$(xdotool getactivewindow)\" = " + window + " && echo yes", 30000)), "yes")
      << "the window did not become the active one within 30 s";
  EXPECT_TRUE(first.Running());
}

// Copies started at once leave one running, also when a copy killed outright has left its channel behind: the
// others end with status 0 without a window, and the one that runs took each of their messages.
TEST_F(ProgramRun, CopiesStartedTogetherLeaveOneRunning)
{
  TDisplay desktop;
  ASSERT_TRUE(desktop.Ok()) << desktop.Error();
  Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
      "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('AdvDhcpMonitor',0);");
  const int Copies = 4;
  const std::string channel = Scratch + "/tmp/Skeldwatch";
  const auto countIn = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++n;
    return n;
  };
  for (bool killedFirst : {false, true}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(killedFirst ? "after a copy was killed" : "a free start") + ", round " +
                   std::to_string(round));
      if (killedFirst) {
        const std::string trace = Scratch + "/killed.log";
        fs::remove(trace);
        TDesktopProgram killed(desktop, {Program}, EnvTracedTo(trace), true);
        ASSERT_TRUE(WaitTrace(trace, "window: language menu and single-instance server"))
            << "no single-instance server within 60 s: " << ReadTextFile(trace) << killed.ErrorOutput();
        killed.Signal(SIGKILL);
        ASSERT_TRUE(killed.Wait(30000)) << "the killed copy had not ended 30 s after SIGKILL";
        ASSERT_TRUE(fs::is_socket(fs::symlink_status(channel))) << "the killed copy left no channel behind";
      }
      std::vector<std::string> traces;
      std::vector<std::unique_ptr<TDesktopProgram>> copies;
      for (int i = 0; i < Copies; ++i) {
        traces.push_back(Scratch + "/copy" + std::to_string(i) + ".log");
        fs::remove(traces.back());
      }
      for (int i = 0; i < Copies; ++i)
        copies.push_back(std::make_unique<TDesktopProgram>(desktop, std::vector<std::string>{Program},
                                                           EnvTracedTo(traces[i]), true));
      const auto running = [&] {
        std::vector<int> left;
        for (int i = 0; i < Copies; ++i)
          if (copies[i]->Running())
            left.push_back(i);
        return left;
      };
      ASSERT_TRUE(TLab::WaitFor([&] { return running().size() <= 1; }, ProgramStartBoundMs))
          << running().size() << " copies still ran 60 s after the start";
      const std::vector<int> left = running();
      ASSERT_EQ(left.size(), 1u) << "no copy kept running";
      const int survivor = left[0];
      for (int i = 0; i < Copies; ++i) {
        if (i == survivor)
          continue;
        int status = -1;
        copies[i]->Wait(0, &status);
        EXPECT_EQ(status, 0) << "copy " << i << ": " << copies[i]->ErrorOutput();
        EXPECT_EQ(ReadTextFile(traces[i]).find("application object made"), std::string::npos)
            << "copy " << i << " went on past the single-instance check:\n"
            << ReadTextFile(traces[i]);
      }
      EXPECT_TRUE(TLab::WaitFor(
          [&] { return countIn(ReadTextFile(traces[survivor]), "window: shown for another start") == Copies - 1; },
          ProgramStartBoundMs))
          << "the running copy did not take " << Copies - 1 << " messages within 60 s:\n"
          << ReadTextFile(traces[survivor]);
      EXPECT_TRUE(TLab::WaitFor([&] { return desktop.VisibleWindows("Skeldwatch").size() == 1; }, 30000))
          << desktop.VisibleWindows("Skeldwatch").size() << " windows on screen 30 s after the messages";
      ASSERT_TRUE(WaitTrace(traces[survivor], "window: after start-up"))
          << "no end of start-up within 60 s: " << ReadTextFile(traces[survivor]);
      copies[survivor]->Signal(SIGTERM);
      int status = -1;
      ASSERT_TRUE(copies[survivor]->Wait(30000, &status)) << "still running 30 s after SIGTERM";
      EXPECT_EQ(status, 0) << copies[survivor]->ErrorOutput();
      EXPECT_FALSE(fs::exists(fs::symlink_status(channel))) << "the channel stayed after a clean end";
    }
  }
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
         if (!TLab::WaitFor([&] { return d.PopupMenuShown("skeldwatch"); }, 30000))
           ADD_FAILURE() << "the File menu did not open within 30 s";
         d.Run("xdotool key Up Return");
       }},
      {"window closed",
       [](TDisplay& d, TDesktopProgram&, const std::string& w) {
         d.Run("xdotool windowactivate --sync " + w + " key --clearmodifiers alt+F4");
       }},
      {"session end",
       [this](TDisplay&, TDesktopProgram&, const std::string&) {
         // Sent once the program has registered: a client that has not does not hear them.
         if (!WaitTrace(Scratch + "/trace.log", "session: registered"))
           ADD_FAILURE() << "the program did not register with the session manager within 60 s";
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
      ASSERT_TRUE(desktop.WaitBusName("org.gnome.SessionManager", 30000))
          << "the session manager did not own its bus name within 30 s";
    }
    const std::string trace = Scratch + "/trace.log";
    fs::remove(trace);
    TDesktopProgram program(desktop, {Program}, EnvTracedTo(trace), true);
    std::string window = Trim(desktop.WaitOutput(FindWindow, ProgramStartBoundMs));
    ASSERT_FALSE(window.empty()) << "no window within 60 s: " << program.ErrorOutput();
    // Its start-up over, the program handles every way of ending (the signal handlers come last).
    ASSERT_TRUE(WaitTrace(trace, "window: after start-up"))
        << "no end of start-up within 60 s: " << ReadTextFile(trace);
    c.end(desktop, program, window);
    int status = -1;
    ASSERT_TRUE(program.Wait(30000, &status)) << "still running 30 s after the end was asked";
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
// with the desktop (the autostart entry exists) into a tray that a host shows leaves it hidden, also when the
// start-up is slower than the program's bound on the host's answer (before, that bound ran out during start-up,
// before the host could be asked, and the window showed).
TEST_F(ProgramRun, WindowStaysHiddenAtStartOnlyWhenAutostartedIntoAShownTray)
{
  if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-gi is not installed";
  const struct
  {
    bool autostart, host, slowStart, shown;
  } cases[] = {{false, false, false, true},
               {false, true, false, true},
               {true, false, false, true},
               {true, true, false, false},
               {true, true, true, false}};
  const std::string watcher = std::string(SKW_SOURCE_DIR) + "/tests/lab/sni-watcher.py";
  const std::string items = Scratch + "/items";
  TDisplay desktop(true);
  ASSERT_TRUE(desktop.Ok()) << desktop.Error();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("autostart ") + (c.autostart ? "on" : "off") + ", tray host " +
                 (c.host ? "present" : "absent") + (c.slowStart ? ", slow start-up" : ""));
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
      // The bus lets go of the name of the last case's host only once it has seen that host's end.
      ASSERT_TRUE(desktop.WaitBusNameReleased("org.kde.StatusNotifierWatcher", 30000))
          << "the last tray host's name was still owned 30 s after its end";
      host = std::make_unique<TDesktopProgram>(
          desktop, std::vector<std::string>{"/usr/bin/python3", watcher, "watch", items, "host"},
          std::vector<std::string>{}, false);
      ASSERT_TRUE(desktop.WaitBusName("org.kde.StatusNotifierWatcher", 30000))
          << "the tray host did not own its bus name within 30 s";
    }
    const std::string trace = Scratch + "/trace.log";
    fs::remove(trace);
    TDesktopProgram program(desktop, {Program}, EnvTracedTo(trace), true);
    if (c.slowStart) {
      // Stopped once its tray module has started watching for the host: a start-up that takes longer than the
      // 6 s the program gives the host to answer (the stop is no wait for anything).
      ASSERT_TRUE(WaitTrace(trace, "single-instance check"))
          << "no single-instance check within 60 s: " << ReadTextFile(trace);
      program.Signal(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(8000));
      program.Signal(SIGCONT);
    }
    if (c.shown) {
      EXPECT_FALSE(Trim(desktop.WaitOutput(FindWindow, ProgramStartBoundMs)).empty())
          << "no window within 60 s: " << program.ErrorOutput();
      // The window shows before the program takes SIGTERM: its handler comes at the end of start-up.
      ASSERT_TRUE(WaitTrace(trace, "window: after start-up"))
          << "no end of start-up within 60 s: " << ReadTextFile(trace);
    } else {
      // In the tray: its icon registered with the host and its start-up over, and still no window a while later.
      ASSERT_TRUE(TLab::WaitFor([&] { return fs::exists(items); }, ProgramStartBoundMs))
          << "no tray icon within 60 s: " << program.ErrorOutput();
      ASSERT_TRUE(WaitTrace(trace, "window: after start-up"))
          << "no end of start-up within 60 s: " << ReadTextFile(trace);
      // Nothing to wait for: this gives the program time to take the host's answer, which decides whether the
      // window shows, and a window it would show time to reach the screen (some seconds under ASan on 2 cores).
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      EXPECT_TRUE(Trim(desktop.Run(FindWindow)).empty()) << "the window showed:\n" << ReadTextFile(trace);
    }
    program.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(program.Wait(30000, &status)) << "still running 30 s after SIGTERM";
    EXPECT_EQ(status, 0) << program.ErrorOutput() << ReadTextFile(trace);
  }
}
