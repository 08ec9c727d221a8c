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

// The bus gives up on a call that gets no answer after this long (GLib's default time-out of a call).
constexpr double BusGivesUpMs = 25000;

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
  // When the program wrote the first trace line holding text, in milliseconds (to the microsecond) on its own
  // monotonic clock, which starts with the process; -1 without such a line.
  static double TraceMs(const std::string& trace, const std::string& text)
  {
    const size_t at = trace.find(text);
    if (at == std::string::npos)
      return -1;
    const size_t line = trace.rfind('\n', at);
    const size_t start = line == std::string::npos ? 0 : line + 1;
    if (trace.compare(start, 4, "skw ") != 0)
      return -1;
    return std::strtod(trace.c_str() + start + 4, nullptr);
  }
  // Quits the program as the desktop does at log-out (SIGTERM) and expects a clean end within timeoutMs.
  static void Quit(TDesktopProgram& program, int timeoutMs)
  {
    program.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(program.Wait(timeoutMs, &status)) << "no end within " << timeoutMs << " ms of SIGTERM";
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
  ASSERT_TRUE(desktop.WaitBusName("org.freedesktop.secrets", 30000))
      << "the keyring did not own its bus name within 30 s: " << keyring.ErrorOutput();
  // Ready once it takes a password (its default collection is made after it answers on the bus).
  ASSERT_FALSE(
      desktop.WaitOutput("echo probe | secret-tool store --label=probe probe 1 2>/dev/null && echo ok", 30000).empty())
      << "the keyring did not take a password within 30 s: " << keyring.ErrorOutput();

  // An older version left the password in the clear.
  Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
      "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('AdvDhcpMonitor',0),('AdvMailPassword','hunter2 pw');");
  const std::string Lookup = "secret-tool lookup setting AdvMailPassword";
  {
    TDesktopProgram program(desktop, {Program}, Env(), true);
    ASSERT_NE(WaitTrace("window: after start-up", ProgramStartBoundMs), -1)
        << "no end of start-up within 60 s: " << Trace() << program.ErrorOutput();
    ASSERT_FALSE(desktop.WaitOutput("test \"$(" + Lookup + ")\" = 'hunter2 pw' && echo ok", 30000).empty())
        << "the keyring did not get the password within 30 s: " << Trace();
    // The keyring's answer to the store empties the clear row.
    bool rowEmptied = false;
    for (long long until = MonotonicMs() + 30000; !rowEmptied && MonotonicMs() < until;) {
      rowEmptied = Sql("SELECT VALUE FROM CONFIG WHERE NAME='AdvMailPassword'") == "";
      if (!rowEmptied)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(rowEmptied) << "the clear password row was not emptied within 30 s: " << Trace();
    Quit(program, 30000);
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM CONFIG WHERE VALUE LIKE '%hunter2%'"), "0");
  // Two more runs: one that lets the keyring answer, one that quits at once, before it may have answered.
  // Neither wipes the password with the empty one the window holds until the answer comes.
  for (bool letItAnswer : {true, false}) {
    SCOPED_TRACE(letItAnswer ? "quit after the keyring's answer" : "quit at once");
    fs::remove(LogFile);
    TDesktopProgram program(desktop, {Program}, Env(), true);
    ASSERT_NE(WaitTrace("window: after start-up", ProgramStartBoundMs), -1)
        << "no end of start-up within 60 s: " << Trace() << program.ErrorOutput();
    if (letItAnswer) {
      ASSERT_NE(WaitTrace("keyring: lookup answered", 30000), -1)
          << "no answer from the keyring within 30 s: " << Trace();
    }
    Quit(program, 30000);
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
  ASSERT_TRUE(desktop.WaitBusName("org.freedesktop.secrets", 30000))
      << "the silent keyring did not own its bus name within 30 s: " << silent.ErrorOutput();
  Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
      "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('AdvDhcpMonitor',0);");

  // The bus gives up on a call to the silent keyring after 25 s, and the lookup then fails; a program that
  // waited for the keyring would show that failure in its trace before going on.
  {
    SCOPED_TRACE("start-up and a second start");
    TDesktopProgram program(desktop, {Program}, Env(), true);
    // While the lookup hangs, a second start hands its message to the running window and ends at once: right
    // after the single-instance check, without an application object of its own or a call to the keyring.
    ASSERT_NE(WaitTrace("single-instance server", ProgramStartBoundMs), -1)
        << "no single-instance server within 60 s: " << Trace() << program.ErrorOutput();
    const std::string secondLog = Scratch + "/second.log";
    std::vector<std::string> secondEnv = Env();
    secondEnv.push_back("SKW_DEBUG_LOG=" + secondLog);
    TDesktopProgram second(desktop, {Program}, secondEnv, true);
    int status = -1;
    ASSERT_TRUE(second.Wait(ProgramStartBoundMs, &status)) << "the second start did not end within 60 s";
    EXPECT_EQ(status, 0) << second.ErrorOutput();
    const std::string secondTrace = ReadTextFile(secondLog);
    const std::string last = "] single-instance check\n";
    EXPECT_TRUE(secondTrace.size() >= last.size() &&
                secondTrace.compare(secondTrace.size() - last.size(), last.size(), last) == 0)
        << "the second start went on past the single-instance check:\n"
        << secondTrace;
    // Start-up ends while the lookup hangs.
    ASSERT_NE(WaitTrace("window: after start-up", ProgramStartBoundMs), -1)
        << "no end of start-up within 60 s: " << Trace() << program.ErrorOutput();
    const std::string trace = Trace();
    const size_t started = trace.find("window: after start-up");
    const size_t asked = trace.find("keyring: lookup asked");
    ASSERT_NE(asked, std::string::npos) << trace;
    EXPECT_LT(asked, started) << trace;
    // A start-up that waited for the lookup would go on only once the lookup failed, when the bus gave up 25 s
    // after it was asked: its trace shows the failure first, however fast the machine. The order holds for one
    // that does not wait while the rest of its start-up takes under those 25 s: about a second, also under ASan.
    RecordProperty("StartedAfterAskedMs", static_cast<int>(TraceMs(trace, "window: after start-up") -
                                                           TraceMs(trace, "keyring: lookup asked")));
    EXPECT_EQ(trace.substr(0, started).find("keyring: lookup failed"), std::string::npos)
        << "start-up waited for the lookup:\n"
        << trace;
    EXPECT_EQ(trace.find("keyring: lookup answered"), std::string::npos) << trace;
    Quit(program, ProgramStartBoundMs);
  }
  // Quitting saves the settings without waiting for the keyring either: the quit cancels the lookup, which
  // then fails at once. A quit that waited for it would see it fail only when the bus gives up, 25 s after it
  // was asked; the bound is half of that. The quit comes as soon as the program takes it, so that only the rest
  // of the window's making and the quit come between, under half a second (under ASan too).
  {
    SCOPED_TRACE("a quit as soon as the program takes it");
    fs::remove(LogFile);
    TDesktopProgram program(desktop, {Program}, Env(), true);
    ASSERT_NE(WaitTrace("main window made", ProgramStartBoundMs), -1)
        << "no main window within 60 s: " << Trace() << program.ErrorOutput();
    Quit(program, ProgramStartBoundMs);
    const std::string trace = Trace();
    const double asked = TraceMs(trace, "keyring: lookup asked");
    const double failed = TraceMs(trace, "keyring: lookup failed");
    ASSERT_GE(asked, 0) << trace;
    if (failed >= 0)
      RecordProperty("FailedAfterAskedMs", static_cast<int>(failed - asked));
    EXPECT_TRUE(failed < 0 || failed - asked < BusGivesUpMs / 2)
        << "the lookup failed " << failed - asked << " ms after it was asked: the quit waited for it:\n"
        << trace;
    EXPECT_EQ(trace.find("keyring: lookup answered"), std::string::npos) << trace;
  }
  EXPECT_EQ(Sql("SELECT VALUE FROM CONFIG WHERE NAME='GenIfName'"), "lab0");
  EXPECT_EQ(Sql("SELECT VALUE FROM CONFIG WHERE NAME='AdvMailPassword'"), "");
}
