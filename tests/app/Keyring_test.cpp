// The program with a real keyring on its desktop's session bus: the mail password moves out of the
// settings rows into the keyring, survives restarts (also a quit before the keyring has answered), and a
// keyring that never answers holds up neither the start nor the quit.
#include "tests/lab/Display.h"
#include "tests/app/DatabaseReaders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";

// Owns the keyring's bus name and never answers a call, as a hung keyring or an unanswered unlock prompt.
const char* const SilentKeyring = R"py(
from gi.repository import Gio, GLib
def drop(conn, msg, incoming):
    if incoming and msg.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None
    return msg
conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
conn.add_filter(drop)
Gio.bus_own_name_on_connection(conn, 'org.freedesktop.secrets', 0, lambda c, n: print('ready', flush=True), None)
GLib.MainLoop().run()
)py";

class Keyring : public ::testing::Test
{
protected:
  std::string Scratch, DbFile, LogFile;

  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!TDisplay::ToolsPresent() || !fs::exists(Program) || access("/usr/bin/python3", X_OK) != 0)
      GTEST_SKIP() << "Xvfb, dbus-daemon, python3 or the program are missing";
    char tmpl[] = "/tmp/skw-keyring-XXXXXX";
    Scratch = mkdtemp(tmpl);
    for (const char* d : {"/config", "/tmp", "/keyring"})
      fs::create_directories(Scratch + d);
    DbFile = Scratch + "/config/Skeldwatch.DB";
    LogFile = Scratch + "/trace.log";
  }
  void TearDown() override
  {
    if (!Scratch.empty())
      fs::remove_all(Scratch);
  }

  std::vector<std::string> Env() const
  {
    return {"HOME=" + Scratch, "XDG_CONFIG_HOME=" + Scratch + "/config", "TEMP=" + Scratch + "/tmp", "LANG=C.UTF-8",
            "SKW_DEBUG_LOG=" + LogFile};
  }
  std::string Sql(const std::string& sql) const { return SqliteOutput(DbFile, sql); }
  std::string Trace() const
  {
    std::ifstream in(LogFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits for a line of the program's trace; the milliseconds it took, or -1.
  long long WaitTrace(const std::string& text, int timeoutMs) const
  {
    long long start = MonotonicMs();
    while (MonotonicMs() - start < timeoutMs) {
      if (Trace().find(text) != std::string::npos)
        return MonotonicMs() - start;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Quits the program as the desktop does at log-out (SIGTERM) and expects a clean end within timeoutMs.
  static void Quit(TDesktopProgram& program, int timeoutMs)
  {
    program.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(program.Wait(timeoutMs, &status)) << "no end within " << timeoutMs << " ms";
    EXPECT_EQ(status, 0) << program.ErrorOutput();
  }
};

}  // namespace

TEST_F(Keyring, PasswordMovesToTheKeyringAndSurvivesRestarts)
{
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0 || access("/usr/bin/secret-tool", X_OK) != 0)
    GTEST_SKIP() << "gnome-keyring or secret-tool is missing";
  TDisplay desktop;
  ASSERT_TRUE(desktop.Ok()) << desktop.Error();
  TDesktopProgram keyring(desktop,
                          {"/bin/sh", "-c",
                           "printf unlock | exec /usr/bin/gnome-keyring-daemon --foreground --unlock "
                           "--components=secrets"},
                          {"HOME=" + Scratch + "/keyring", "XDG_DATA_HOME=" + Scratch + "/keyring"}, false);
  // Only once this daemon owns the name: an earlier call would have the bus start another, locked one.
  ASSERT_FALSE(desktop
                   .WaitOutput("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
                               " --method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets 2>/dev/null",
                               10000)
                   .empty())
      << keyring.ErrorOutput();
  // Ready once it takes a password (its default collection is made after it answers on the bus).
  ASSERT_FALSE(
      desktop.WaitOutput("echo probe | secret-tool store --label=probe probe 1 2>/dev/null && echo ok", 10000).empty())
      << keyring.ErrorOutput();

  // An older version left the password in the clear.
  Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
      "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('AdvDhcpMonitor',0),('AdvMailPassword','hunter2 pw');");
  const std::string Lookup = "secret-tool lookup setting AdvMailPassword";
  {
    TDesktopProgram program(desktop, {Program}, Env(), true);
    ASSERT_NE(WaitTrace("window: after start-up", 10000), -1) << Trace() << program.ErrorOutput();
    ASSERT_FALSE(desktop.WaitOutput("test \"$(" + Lookup + ")\" = 'hunter2 pw' && echo ok", 10000).empty()) << Trace();
    for (long long until = MonotonicMs() + 5000;
         Sql("SELECT VALUE FROM CONFIG WHERE NAME='AdvMailPassword'") != "" && MonotonicMs() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Quit(program, 8000);
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM CONFIG WHERE VALUE LIKE '%hunter2%'"), "0");
  // Two more runs: one that lets the keyring answer, one that quits at once, before it may have answered.
  // Neither wipes the password with the empty one the window holds until the answer comes.
  for (int waitMs : {1500, 0}) {
    SCOPED_TRACE(waitMs);
    fs::remove(LogFile);
    TDesktopProgram program(desktop, {Program}, Env(), true);
    ASSERT_NE(WaitTrace("window: after start-up", 10000), -1) << Trace() << program.ErrorOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    Quit(program, 8000);
    EXPECT_EQ(Trim(desktop.Run(Lookup)), "hunter2 pw") << Trace();
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM CONFIG WHERE VALUE LIKE '%hunter2%'"), "0");
    EXPECT_EQ(Sql("SELECT VALUE FROM CONFIG WHERE NAME='GenIfName'"), "lab0");
  }
}

TEST_F(Keyring, AKeyringThatNeverAnswersHoldsUpNeitherStartNorQuit)
{
  TDisplay desktop;
  ASSERT_TRUE(desktop.Ok()) << desktop.Error();
  std::ofstream(Scratch + "/silent.py") << SilentKeyring;
  TDesktopProgram silent(desktop, {"/usr/bin/python3", Scratch + "/silent.py"}, {}, false);
  ASSERT_FALSE(desktop
                   .WaitOutput("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
                               " --method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets 2>/dev/null",
                               10000)
                   .empty())
      << silent.ErrorOutput();
  Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
      "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('AdvDhcpMonitor',0);");

  // The bus gives up on an unanswered call after 25 s; start-up must not come near that.
  TDesktopProgram program(desktop, {Program}, Env(), true);
  const long long ready = WaitTrace("window: after start-up", 20000);
  ASSERT_NE(ready, -1) << Trace() << program.ErrorOutput();
  EXPECT_LT(ready, 5000) << Trace();
  EXPECT_NE(Trace().find("keyring: lookup asked"), std::string::npos) << Trace();
  EXPECT_EQ(Trace().find("keyring: lookup answered"), std::string::npos) << Trace();
  // The window answers while the lookup hangs: a second start is told to show it at once.
  long long start = MonotonicMs();
  TDesktopProgram second(desktop, {Program}, Env(), true);
  int status = -1;
  ASSERT_TRUE(second.Wait(5000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_LT(MonotonicMs() - start, 3000);
  // Quitting saves the settings without waiting for the keyring either.
  start = MonotonicMs();
  Quit(program, 10000);
  EXPECT_LT(MonotonicMs() - start, 5000);
  EXPECT_EQ(Sql("SELECT VALUE FROM CONFIG WHERE NAME='GenIfName'"), "lab0");
  EXPECT_EQ(Sql("SELECT VALUE FROM CONFIG WHERE NAME='AdvMailPassword'"), "");
}
