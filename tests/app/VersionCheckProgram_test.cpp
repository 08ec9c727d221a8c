// The version check of the running program at start-up: the program on a headless desktop, in a network
// namespace of the test's own together with a local HTTPS server and its test authority, configured through
// "Skeldwatch.conf" beside its database.
#include "app/windows/OnlineUpdate.h"
#include "core/base/DateTime.h"
#include "tests/app/DatabaseReaders.h"
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";
const char* const FindMain = "xdotool search --onlyvisible --name '^Skeldwatch$' | head -1";
const char* const FindUpdate = "xdotool search --onlyvisible --name '^Update Found$' | head -1";

std::unique_ptr<TDisplay> Desktop;
bool InNamespace = false;

class VersionCheckProgram : public ::testing::Test
{
protected:
  // The desktop lives as long as the test program: a run repeated (--gtest_repeat) keeps it, since one made
  // inside the namespace would take a display number that is in use outside it, and take over its socket file.
  static void SetUpTestSuite()
  {
    if (Desktop || geteuid() != 0 || !TDisplay::ToolsPresent(true) || !fs::exists(Program))
      return;
    Desktop = std::make_unique<TDisplay>(true);
    // The desktop is up; the server and the program share the test's own network namespace.
    InNamespace = Desktop->Ok() && EnterPrivateNetns();
  }

  TPeerDir Dir{"versionprogram"};
  TTestCA Ca;
  std::unique_ptr<THttpFake> Site;
  std::string Config;

  void SetUp() override
  {
    if (!Desktop)
      GTEST_SKIP() << "needs root, Xvfb, openbox, xdotool and the program";
    ASSERT_TRUE(Desktop->Ok()) << Desktop->Error();
    ASSERT_TRUE(InNamespace) << "no network namespace of the test's own";
    ASSERT_TRUE(TTestCA::Make(Dir, "site", "127.0.0.1", Ca));
    Site = std::make_unique<THttpFake>(Dir, "site");
    ASSERT_TRUE(Site->Start("127.0.0.1", 8443, Ca.CertFile, Ca.KeyFile));
    Config = Dir.File("config");
    fs::create_directories(Config);
    fs::create_directories(Dir.File("tmp"));
    // An adapter is chosen, so that no first-run settings window comes first; the check is due.
    Sql("CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
        "INSERT INTO CONFIG VALUES ('GenIfName','lab0'),('AutoUpdateEnabled',-1),('AutoUpdateChecked',0);");
  }
  void Services(const std::string& versionUrl)
  {
    std::ofstream(Config + "/Skeldwatch.conf")
        << "version_url=" << versionUrl << "\nca_file=" << Ca.CaFile << "\nsite_url=https://maker.test\n";
  }
  void Sql(const std::string& sql) { ASSERT_EQ(RunProgram({"sqlite3", Config + "/Skeldwatch.DB", sql}), 0) << sql; }
  std::string Query(const std::string& sql) { return SqliteOutput(Config + "/Skeldwatch.DB", sql); }
  // The program's trace of its steps, for the run started last.
  std::string Trace() const { return ReadTextFile(Dir.File("trace.log")); }
  // Starts the program and waits for its window and the end of its start-up, where a due check begins.
  std::unique_ptr<TDesktopProgram> Start()
  {
    fs::remove(Dir.File("trace.log"));
    auto p = std::make_unique<TDesktopProgram>(
        *Desktop, std::vector<std::string>{Program},
        std::vector<std::string>{"HOME=" + Dir.Path(), "XDG_CONFIG_HOME=" + Config, "TEMP=" + Dir.File("tmp"),
                                 "LANG=C.UTF-8", "SKW_DEBUG_LOG=" + Dir.File("trace.log")},
        false);
    EXPECT_FALSE(Trim(Desktop->WaitOutput(FindMain, ProgramStartBoundMs)).empty())
        << "no window within 60 s: " << p->ErrorOutput();
    EXPECT_TRUE(
        TLab::WaitFor([&] { return Trace().find("window: after start-up") != std::string::npos; }, ProgramStartBoundMs))
        << "no end of start-up within 60 s: " << Trace();
    return p;
  }
  static bool WaitUntil(const std::function<bool()>& cond) { return TLab::WaitFor(cond, 30000); }
  // Quits the program as the desktop does at log-out; it must end within withinMs.
  void Quit(TDesktopProgram& p, int withinMs = 30000)
  {
    p.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(p.Wait(withinMs, &status)) << "still running " << withinMs << " ms after SIGTERM";
    EXPECT_EQ(status, 0) << p.ErrorOutput();
  }
  // The stored day of the last check.
  static std::string TodayText() { return DateTimeToDBText(std::trunc(Today())); }
};

TEST_F(VersionCheckProgram, ADifferentVersionShowsTheWindowAndTheSameDoesNot)
{
  Services(Site->BaseUrl() + "/products/skeldwatch/version.txt");
  Site->Route("/products/skeldwatch/version.txt", 200, "9.9.9\n");
  {
    auto program = Start();
    EXPECT_FALSE(Trim(Desktop->WaitOutput(FindUpdate, 30000)).empty())
        << "no update window within 30 s: " << program->ErrorOutput();
    ASSERT_EQ(Site->Requests().size(), 1u);
    Quit(*program);
  }
  EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='AutoUpdateChecked'"), TodayText());

  // Due again, now with the program's own version: asked once, no window.
  Sql("UPDATE CONFIG SET VALUE=0 WHERE NAME='AutoUpdateChecked'");
  Site->Route("/products/skeldwatch/version.txt", 200, LocalProgramVersion() + "\n");
  {
    auto program = Start();
    ASSERT_TRUE(WaitUntil([&] { return Site->Requests().size() >= 2; })) << "no second request within 30 s";
    ASSERT_EQ(Site->Requests().size(), 2u);
    // Nothing to wait for: this gives the program time to take the answer, and a window it would show time to
    // reach the screen (some seconds under ASan on 2 cores). The check's date, saved at the quit, shows that
    // the answer was taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(Trim(Desktop->Run(FindUpdate)).empty());
    Quit(*program);
  }
  EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='AutoUpdateChecked'"), TodayText());
  // Not due the next time: nothing is asked.
  {
    auto program = Start();
    // Start() waited for the end of start-up, where a due check begins. Nothing more to wait for: this gives a
    // request the program would send time to reach the server (some seconds under ASan on 2 cores).
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(Site->Requests().size(), 2u);
    Quit(*program);
  }
}

TEST_F(VersionCheckProgram, QuittingDuringAStalledCheckIsClean)
{
  // A server that takes the connection and never answers.
  TSilentServer silent;
  ASSERT_TRUE(silent.Start("127.0.0.1", 8444));
  Services("https://127.0.0.1:8444/version.txt");
  auto program = Start();
  ASSERT_TRUE(WaitUntil([&] { return silent.Waiting() > 0; })) << "the check did not connect within 30 s";
  // A quit that waited for the stalled check would end only when the request gives up, 60 s after it began (a
  // moment before the quit). The check stops at its next progress call, within a second, and the program ends:
  // some 2.5 s under ASan with its leak check at exit, 0.5 s without. The bound is below half of the 60 s and ten
  // times that quit.
  const auto quit = std::chrono::steady_clock::now();
  Quit(*program, 25000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit);
  RecordProperty("QuitMs", static_cast<int>(took.count()));
}

TEST_F(VersionCheckProgram, WithoutAnHttpsVersionAddressNothingIsAsked)
{
  THttpFake plain(Dir, "plain");
  ASSERT_TRUE(plain.Start("127.0.0.1", 8080));
  plain.Route("/version.txt", 200, "9.9.9");
  Services(plain.BaseUrl() + "/version.txt");
  auto program = Start();
  // Start() waited for the end of start-up, where a due check begins. Nothing more to wait for: this gives a
  // request the program would send time to reach the server (some seconds under ASan on 2 cores).
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(plain.Requests().empty());
  Quit(*program);
  EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='AutoUpdateChecked'"), "1899-12-30 00:00:00")
      << "no check, no date";
}

}  // namespace
