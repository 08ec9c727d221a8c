// Quitting the whole program as a user does: on a desktop with a window manager and a tray host, the program
// in the monitor namespace of a lab LAN with one live host. Quit from the File menu, from the tray icon's menu
// (clicked as a host clicks it) and by SIGTERM, in every state the program can be in; and quitting while
// probe workers wait on a recognition service that never answers.
//
// SKW_QUIT_ROUNDS sets the number of quits during a sweep with online recognition (default 3; the full run is
// 20).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/DatabaseReaders.h"
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Peers.h"

namespace {

const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";
const std::string Watcher = std::string(SKW_SOURCE_DIR) + "/tests/lab/sni-watcher.py";

// The LAN: the monitor at .2 and one live host at .3; the sweep covers .1 to .8, so that the silent
// addresses keep it running for some three seconds.
class Quitting : public ::testing::Test
{
protected:
  std::unique_ptr<TLab> Lab;
  std::unique_ptr<TDisplay> Desktop;
  TLab::THost Mon;
  std::string S, Db, Items, TraceFile;

  void SetUp() override
  {
    std::string why;
    Lab = TLab::Create(why);
    if (!Lab)
      GTEST_SKIP() << why;
    if (access(Program.c_str(), X_OK) != 0 || !TDisplay::ToolsPresent(true))
      GTEST_SKIP() << "the program, Xvfb, dbus-daemon, xdotool or openbox is missing";
    if (Lab->Run("", {"sh", "-c", "command -v sqlite3"}).Status != 0)
      GTEST_SKIP() << "sqlite3 is missing";
    if (Lab->Run("", {"/usr/bin/python3", "-c", "from gi.repository import Gio"}).Status != 0)
      GTEST_SKIP() << "python3-gi is missing";
    Mon = Lab->AddHost("mon", "10.200.41.2/24", "00:15:5d:00:41:02");
    Lab->AddHost("peer", "10.200.41.3/24", "00:1b:21:00:41:03");
    Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
    S = Lab->Scratch();
    Lab->MustRun("", {"mkdir", "-p", S + "/cfg", S + "/tmp"});
    Db = S + "/cfg/Skeldwatch.DB";
    Items = S + "/sni-items";
    TraceFile = S + "/trace.log";
    Desktop = std::make_unique<TDisplay>(true);
    ASSERT_TRUE(Desktop->Ok()) << Desktop->Error();
  }

  void WriteSettings(const std::string& more = "")
  {
    std::remove(Db.c_str());
    Lab->MustRun("", {"sqlite3", Db,
                      "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                      "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('GenMinToTray',1),"
                      "('AdvDhcpMonitor',0),('AutoUpdateEnabled',0),('GenRescanFreq',0),"
                      "('AdvCustRange','10.200.41.1-10.200.41.8')" +
                          more + ";"});
  }
  std::string Query(const std::string& sql) { return SqliteOutput(Db, sql); }
  // A change beside the running program, which may hold the database for a moment.
  std::string Change(const std::string& sql)
  {
    std::string out;
    RunProgram({"sqlite3", "-cmd", ".timeout 5000", Db, sql}, &out);
    return out;
  }

  // The program in the monitor namespace; "ip netns exec" becomes the program, so that its exit status is
  // the program's. Its trace of its steps goes to TraceFile.
  std::unique_ptr<TDesktopProgram> Start(const std::vector<std::string>& args = {})
  {
    std::vector<std::string> argv = {Program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::remove(TraceFile.c_str());
    return std::make_unique<TDesktopProgram>(
        *Desktop, InNetns(Mon.Ns, argv),
        std::vector<std::string>{"HOME=" + S, "XDG_CONFIG_HOME=" + S + "/cfg", "TEMP=" + S + "/tmp", "LANG=C.UTF-8",
                                 "SKW_DEBUG_LOG=" + TraceFile},
        false);
  }
  std::string Trace() { return ReadTextFile(TraceFile); }

  bool Shown(const std::string& id) { return Desktop->VisibleWindows("Skeldwatch").count(id) > 0; }
  bool WaitUntil(const std::function<bool()>& cond, int ms = 30000) { return TLab::WaitFor(cond, ms); }

  // Clicks an entry of the tray icon's menu, as the host does when the user picks it.
  bool TrayClick(const std::string& label)
  {
    std::ifstream in(Items);
    std::string line, item;
    while (std::getline(in, line))
      item = line;
    return !item.empty() &&
           Trim(Desktop->Run("/usr/bin/python3 " + Watcher + " click " + item + " '" + label + "'")) == "clicked";
  }
  // The File menu's entry that many places above its last one (0: Quit).
  void FileMenu(const std::string& window, int fromBottom)
  {
    Xdotool("windowactivate --sync " + window + " mousemove --window " + window + " 18 12 click 1");
    if (!WaitUntil([&] { return Desktop->PopupMenuShown("skeldwatch"); }))
      ADD_FAILURE() << "the File menu did not open within 30 s";
    std::string keys;
    for (int i = 0; i <= fromBottom; ++i)
      keys += " Up";
    Xdotool("key" + keys + " Return");
  }
  // alt+F4 through openbox's binding; the desktop has taken the keyboard through its first key's change already.
  void CloseWindow(const std::string& window)
  {
    Xdotool("windowactivate --sync " + window + " key --clearmodifiers alt+F4");
  }
  // An xdotool command that must have done its part: a chain that stops half way sends nothing after that.
  void Xdotool(const std::string& args)
  {
    int status = -1;
    Desktop->Run("xdotool " + args, &status);
    if (status != 0)
      ADD_FAILURE() << "xdotool " << args << " ended with status " << status;
  }
};

enum class TWay
{
  FileMenu,
  TrayMenu,
  Signal
};

}  // namespace

// After the window has once been closed to the tray and brought back from it, every way of quitting ends the
// program, with exit code 0 and the settings saved, whatever is open (the time each took is printed).
TEST_F(Quitting, EveryWayEndsTheProgramFromEveryStateAfterACloseToTheTray)
{
  using TEnter = std::function<bool(const std::string& main)>;
  const struct
  {
    const char* state;
    TEnter enter;
    std::vector<TWay> ways;
  } states[] = {
      {"window shown again", [](const std::string&) { return true; }, {TWay::FileMenu, TWay::TrayMenu, TWay::Signal}},
      {"hidden to the tray",
       [this](const std::string& main) {
         CloseWindow(main);
         return WaitUntil([&] { return !Shown(main); });
       },
       {TWay::TrayMenu, TWay::Signal}},
      {"alert pop-up open",
       [this](const std::string&) {
         return TrayClick("Scan Now") && WaitUntil([&] { return Desktop->VisibleWindows("Skeldwatch").size() == 2; });
       },
       {TWay::FileMenu, TWay::TrayMenu, TWay::Signal}},
      {"settings window open",
       [this](const std::string&) {
         return TrayClick("Settings") && WaitUntil([&] { return !Desktop->VisibleWindows("Settings").empty(); });
       },
       {TWay::TrayMenu, TWay::Signal}},
      {"device manager open",
       [this](const std::string& main) {
         FileMenu(main, 1);
         return WaitUntil([&] { return !Desktop->VisibleWindows("All devices ever seen on the network").empty(); });
       },
       {TWay::TrayMenu, TWay::Signal}},
      {"sweep running",
       [this](const std::string&) {
         return TrayClick("Scan Now") && WaitUntil([&] { return Trace().find("sweep: started") != std::string::npos; });
       },
       {TWay::FileMenu, TWay::TrayMenu, TWay::Signal}},
  };
  const char* const wayNames[] = {"File menu", "tray menu", "SIGTERM"};
  auto host = std::make_unique<TDesktopProgram>(
      *Desktop, std::vector<std::string>{"/usr/bin/python3", Watcher, "watch", Items, "host"},
      std::vector<std::string>{}, false);
  ASSERT_TRUE(Desktop->WaitBusName("org.kde.StatusNotifierWatcher", 30000))
      << "the tray host did not own its bus name within 30 s";
  for (const auto& state : states)
    for (TWay way : state.ways) {
      SCOPED_TRACE(std::string(state.state) + ", " + wayNames[int(way)]);
      WriteSettings();
      std::remove(Items.c_str());
      auto program = Start();
      std::string main;
      ASSERT_TRUE(WaitUntil(
          [&] {
            auto shown = Desktop->VisibleWindows("Skeldwatch");
            main = shown.empty() ? "" : *shown.begin();
            return !main.empty() && std::ifstream(Items).good();
          },
          ProgramStartBoundMs))
          << "no window and tray icon within 60 s (window shown: " << !Desktop->VisibleWindows("Skeldwatch").empty()
          << ", tray icon: " << std::ifstream(Items).good() << "): " << program->ErrorOutput() << Trace();
      // A close hides the window only into a tray the program knows is shown: the host's answer comes on its own.
      ASSERT_TRUE(WaitUntil([&] { return Trace().find("tray: host present") != std::string::npos; }))
          << "the program did not see the tray host within 30 s: " << Trace();
      CloseWindow(main);
      ASSERT_TRUE(WaitUntil([&] { return !Shown(main); })) << "not hidden to the tray";
      ASSERT_TRUE(TrayClick("Show Skeldwatch"));
      ASSERT_TRUE(WaitUntil([&] { return Shown(main); })) << "not shown again from the tray";
      ASSERT_TRUE(state.enter(main)) << "state not reached";
      // Every key the quit saves, from nothing.
      ASSERT_EQ(Change("DELETE FROM CONFIG"), "");

      long long start = MonotonicMs();
      if (way == TWay::FileMenu)
        FileMenu(main, 0);
      else if (way == TWay::TrayMenu)
        EXPECT_TRUE(TrayClick("Quit"));
      else
        program->Signal(SIGTERM);
      int status = -1;
      if (!program->Wait(30000, &status)) {
        ADD_FAILURE() << "still running 30 s after the quit";
        continue;
      }
      EXPECT_EQ(status, 0) << program->ErrorOutput();
      std::printf("%s, %s: ended in %lld ms\n", state.state, wayNames[int(way)], MonotonicMs() - start);
      // The window's 28 keys; the device manager writes its own three as it closes.
      EXPECT_EQ(
          Query("SELECT COUNT(*) FROM CONFIG WHERE NAME NOT IN ('DevManSortColumn','DevManSortDesc','DeviceFilter')"),
          "28");
    }
}

// Probe workers wait one after another on a recognition service that takes the connection and never answers;
// a quit during the sweep lets them go, joins them and ends cleanly, every time.
TEST_F(Quitting, QuitDuringASweepWaitingOnARecognitionServiceEndsCleanly)
{
  // Four more live hosts, each one a worker that asks the services.
  for (int i = 4; i <= 7; ++i)
    Lab->AddHost("p" + std::to_string(i), "10.200.41." + std::to_string(i) + "/24",
                 "00:1b:21:00:41:0" + std::to_string(i));
  // Only a test authority: reading the system's whole bundle at the first request is seconds of work under a
  // loaded sanitizer build, which no abort cuts short. The service never gets as far as a certificate.
  TPeerDir caDir("quit-ca");
  TTestCA ca;
  ASSERT_TRUE(TTestCA::Make(caDir, "svc", "127.0.0.1", ca)) << "openssl made no test authority";
  std::ofstream(S + "/cfg/Skeldwatch.conf")
      << "recognition_url=https://127.0.0.1:8443\nclassify_url=https://127.0.0.1:8443\n"
      << "ca_file=" << ca.CaFile << "\n";
  const char* roundsText = std::getenv("SKW_QUIT_ROUNDS");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
  int clean = 0;
  long long slowest = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A service of its own each round: the connections it holds are this round's requests.
    TSilentServer silent;
    ASSERT_TRUE(silent.Start("127.0.0.1", 8443, Mon.Ns));
    // A fresh recognition cache each time: nothing is known, every worker asks.
    std::remove((S + "/cfg/Skeldwatch.DBM").c_str());
    WriteSettings(",('AdvOnlineRecog',1)");
    auto program = Start({"-scan"});
    // The quit comes while a worker waits on the service.
    ASSERT_TRUE(WaitUntil([&] { return silent.Waiting() > 0 || !program->Running(); }, ProgramStartBoundMs))
        << "no worker asked the recognition service within 60 s: " << Trace() << program->ErrorOutput();
    ASSERT_TRUE(program->Running()) << program->ErrorOutput();
    long long start = MonotonicMs();
    program->Signal(SIGTERM);
    int status = -1;
    if (!program->Wait(60000, &status)) {
      ADD_FAILURE() << "still running 60 s after the quit";
      continue;
    }
    long long took = MonotonicMs() - start;
    slowest = std::max(slowest, took);
    // A quit that waited for the workers would wait for the requests they queue for the silent service: 5 s
    // each, one after another, two for each of the five hosts, 50 s. The bound is half of that, and well above
    // a quit under ASan on a loaded machine (up to 11 s seen).
    EXPECT_LT(took, 25000);
    // Let go, the workers end within the program's bound for joining them: none is left running at the end.
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("probe workers still running"), std::string::npos) << trace;
    std::string errors = program->ErrorOutput();
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    clean += status == 0;
    if (status != 0)
      std::printf("round %d: exit status %d\n", round, status);
  }
  std::printf("%d of %d quits during the sweep clean; the slowest took %lld ms\n", clean, rounds, slowest);
}
