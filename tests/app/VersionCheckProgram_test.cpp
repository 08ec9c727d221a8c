// The version check of the running program at start-up: the program on a headless desktop, in a network
// namespace of the test's own together with a local HTTPS server and its test authority, configured through
// "Skeldwatch.conf" beside its database.
#include "app/windows/OnlineUpdate.h"
#include "core/base/DateTime.h"
#include "tests/app/DatabaseReaders.h"
#include "tests/lab/Display.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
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
  static void SetUpTestSuite()
  {
    if (geteuid() != 0 || !TDisplay::ToolsPresent(true) || !fs::exists(Program))
      return;
    Desktop = std::make_unique<TDisplay>(true);
    // The desktop is up; the server and the program share the test's own network namespace.
    InNamespace = Desktop->Ok() && EnterPrivateNetns();
  }
  static void TearDownTestSuite() { Desktop.reset(); }

  TPeerDir Dir{"versionprogram"};
  TTestCA Ca;
  std::unique_ptr<THttpFake> Site;
  std::string Config;

  void SetUp() override
  {
    if (!InNamespace)
      GTEST_SKIP() << "needs root, Xvfb, openbox, xdotool and the program";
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
  std::unique_ptr<TDesktopProgram> Start()
  {
    auto p =
        std::make_unique<TDesktopProgram>(*Desktop, std::vector<std::string>{Program},
                                          std::vector<std::string>{"HOME=" + Dir.Path(), "XDG_CONFIG_HOME=" + Config,
                                                                   "TEMP=" + Dir.File("tmp"), "LANG=C.UTF-8"},
                                          false);
    EXPECT_FALSE(Trim(Desktop->WaitOutput(FindMain, 10000)).empty()) << p->ErrorOutput();
    return p;
  }
  void Quit(TDesktopProgram& p, int withinMs)
  {
    long long start = MonotonicMs();
    p.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(p.Wait(withinMs, &status)) << "still running";
    EXPECT_EQ(status, 0) << p.ErrorOutput();
    EXPECT_LT(MonotonicMs() - start, withinMs);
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
    EXPECT_FALSE(Trim(Desktop->WaitOutput(FindUpdate, 10000)).empty()) << program->ErrorOutput();
    ASSERT_EQ(Site->Requests().size(), 1u);
    Quit(*program, 8000);
  }
  EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='AutoUpdateChecked'"), TodayText());

  // Due again, now with the program's own version: asked once, no window.
  Sql("UPDATE CONFIG SET VALUE=0 WHERE NAME='AutoUpdateChecked'");
  Site->Route("/products/skeldwatch/version.txt", 200, LocalProgramVersion() + "\n");
  {
    auto program = Start();
    for (int i = 0; i < 250 && Site->Requests().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Site->Requests().size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(Trim(Desktop->Run(FindUpdate)).empty());
    Quit(*program, 8000);
  }
  // Not due the next time: nothing is asked.
  {
    auto program = Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Site->Requests().size(), 2u);
    Quit(*program, 8000);
  }
}

TEST_F(VersionCheckProgram, QuittingDuringAStalledCheckIsClean)
{
  // A server that takes the connection and never answers.
  TSilentServer silent;
  ASSERT_TRUE(silent.Start("127.0.0.1", 8444));
  Services("https://127.0.0.1:8444/version.txt");
  auto program = Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Quit(*program, 5000);
}

TEST_F(VersionCheckProgram, WithoutAnHttpsVersionAddressNothingIsAsked)
{
  THttpFake plain(Dir, "plain");
  ASSERT_TRUE(plain.Start("127.0.0.1", 8080));
  plain.Route("/version.txt", 200, "9.9.9");
  Services(plain.BaseUrl() + "/version.txt");
  auto program = Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(plain.Requests().empty());
  Quit(*program, 8000);
  EXPECT_EQ(Query("SELECT VALUE FROM CONFIG WHERE NAME='AutoUpdateChecked'"), "1899-12-30 00:00:00")
      << "no check, no date";
}

}  // namespace
