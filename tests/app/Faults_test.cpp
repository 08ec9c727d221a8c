// The whole program under faults, in a namespace LAN of live hosts on a headless desktop: killed at random
// moments of its sweep, its disk filling up during a sweep, its adapter going down and coming back, its
// database unusable at start. The program is driven as assistive tools drive it (Scan Now pressed through
// the accessibility tree).
//
// SKW_KILL_ROUNDS sets the number of kills (default 8; the full run is 50).
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/DatabaseReaders.h"
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"

namespace {

const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";

// Drives the program through the accessibility tree:
//   press PID      press Scan Now once the program is idle
//   idle PID       wait until the program is idle again
//   labels PID     every label of the main window, one a line
//   alerts PID     the open message boxes: "ALERTS n", then their texts
//   close PID      press OK in every open message box
const char* const Driver = R"py(
import sys, time, pyatspi
mode, pid = sys.argv[1], int(sys.argv[2])

def walk(acc, pred, out, depth=0):
    if acc is None or depth > 40:
        return
    try:
        if pred(acc):
            out.append(acc)
        for i in range(acc.childCount):
            walk(acc.getChildAtIndex(i), pred, out, depth + 1)
    except Exception:
        pass

def app():
    for a in pyatspi.Registry.getDesktop(0):
        try:
            if a is not None and a.get_process_id() == pid:
                return a
        except Exception:
            pass

def find(pred, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        out = []
        walk(app(), pred, out)
        if out:
            return out
        time.sleep(0.1)
    return []

def wait(cond, timeout):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if cond():
                return True
        except Exception:
            pass
        time.sleep(0.02)
    return False

if mode in ('press', 'idle'):
    found = find(lambda a: a.getRoleName() == 'push button' and a.name in ('Scan Now', 'Stop Now'))
    if not found:
        print('NO BUTTON'); sys.exit(1)
    button = found[0]
    if not wait(lambda: button.name == 'Scan Now' and button.getState().contains(pyatspi.STATE_SENSITIVE), 60):
        print('BUSY'); sys.exit(1)
    if mode == 'press':
        button.queryAction().doAction(0)
    print('OK')
elif mode == 'labels':
    frames = find(lambda a: a.getRoleName() == 'frame', 10)
    out = []
    for f in frames:
        walk(f, lambda a: a.getRoleName() == 'label', out)
    for l in out:
        print(l.name)
elif mode in ('alerts', 'close'):
    out = []
    walk(app(), lambda a: a.getRoleName() == 'alert' and a.getState().contains(pyatspi.STATE_SHOWING), out)
    print('ALERTS %d' % len(out))
    for a in out:
        labels = []
        walk(a, lambda x: x.getRoleName() == 'label', labels)
        for l in labels:
            if l.name:
                print(l.name)
        if mode == 'close':
            buttons = []
            walk(a, lambda x: x.getRoleName() == 'push button', buttons)
            for b in buttons:
                b.queryAction().doAction(0)
)py";

class Faults : public ::testing::Test
{
protected:
  std::unique_ptr<TLab> Lab;
  std::unique_ptr<TDisplay> Desktop;
  TLab::THost Mon;
  std::vector<TLab::THost> Peers;
  TProcOptions ProgOpt;
  std::string S, Db, DriverFile;

  // The LAN: the gateway and six more live hosts, all answering (unless WithPeers is off); the monitor at
  // .2. The settings sweep these addresses only (a sweep takes about a second) and run no watcher and no
  // timer sweeps.
  void SetUpLan(const std::function<void()>& BeforeLab = {}, bool WithPeers = true)
  {
    if (BeforeLab)
      BeforeLab();
    std::string Why;
    Lab = TLab::Create(Why);
    if (!Lab)
      GTEST_SKIP() << Why;
    if (access(Program.c_str(), X_OK) != 0 || !TDisplay::ToolsPresent())
      GTEST_SKIP() << "the program, Xvfb or dbus-daemon is missing";
    if (Lab->Run("", {"sh", "-c", "command -v sqlite3"}).Status != 0)
      GTEST_SKIP() << "sqlite3 is missing";
    S = Lab->Scratch();
    Lab->AddHost("gw", "10.200.0.1/24", "00:00:0c:00:00:01");
    Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02", "10.200.0.1");
    for (int I = 3; I <= 8 && WithPeers; ++I)
      Peers.push_back(Lab->AddHost("p" + std::to_string(I), "10.200.0." + std::to_string(I) + "/24",
                                   "00:1b:21:00:00:0" + std::to_string(I)));
    Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
    Lab->MustRun("", {"mkdir", "-p", S + "/cfg", S + "/tmp"});
    Db = S + "/cfg/Skeldwatch.DB";
    DriverFile = Lab->WriteFile("driver.py", Driver);

    Desktop = std::make_unique<TDisplay>();
    ASSERT_TRUE(Desktop->Ok()) << Desktop->Error();
    ProgOpt.Binds = Lab->NoNameServerBinds();
    ProgOpt.Env = Desktop->AccessibleEnvironment();
    ProgOpt.Env.insert(ProgOpt.Env.end(), {"HOME=" + S, "XDG_CONFIG_HOME=" + S + "/cfg", "TEMP=" + S + "/tmp",
                                           "LANG=C.UTF-8", "SKW_DEBUG_LOG=" + S + "/trace.log"});
    ProgOpt.Log = S + "/program.log";
  }

  void WriteSettings(const std::string& Range = "10.200.0.1-10.200.0.8")
  {
    Lab->MustRun("", {"sqlite3", Db,
                      "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                      "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('AdvOnlineRecog',0),"
                      "('AdvDhcpMonitor',0),('AutoUpdateEnabled',0),('GenRescanFreq',0),"
                      "('AdvCustRange','" +
                          Range + "');"});
  }

  void StartAccessibility()
  {
    TProcOptions BusOpt = ProgOpt;
    BusOpt.Log = S + "/a11y.log";
    Lab->Start(Mon.Ns, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, BusOpt);
    // The program asks for the accessibility bus once, as it starts.
    ASSERT_TRUE(Desktop->WaitBusName("org.a11y.Bus", 30000))
        << "the accessibility bus launcher did not own org.a11y.Bus within 30 s";
  }

  std::string Drive(const std::string& Mode, pid_t Pid)
  {
    TProcOptions Opt = ProgOpt;
    Opt.Log.clear();
    return Lab->Run(Mon.Ns, {"/usr/bin/python3", DriverFile, Mode, std::to_string(Pid)}, Opt, 180000).Output;
  }

  std::string Query(const std::string& Sql) { return SqliteOutput(Db, Sql); }

  std::map<std::string, std::string> Devices()
  {
    std::map<std::string, std::string> Result;
    const std::string Rows = Query("SELECT HWADDR, LAST_SEEN FROM DEVICE");
    std::size_t Pos = 0;
    while (Pos < Rows.size()) {
      std::size_t End = Rows.find('\n', Pos);
      if (End == std::string::npos)
        End = Rows.size();
      const std::string Line = Rows.substr(Pos, End - Pos);
      Pos = End + 1;
      const auto Bar = Line.find('|');
      if (Bar != std::string::npos)
        Result[Line.substr(0, Bar)] = Line.substr(Bar + 1);
    }
    return Result;
  }

  std::string Log() { return Lab->Run("", {"cat", S + "/program.log"}).Output; }
  // How often the program's trace holds text.
  int TraceCount(const std::string& Text)
  {
    const std::string Trace = ReadTextFile(S + "/trace.log");
    int N = 0;
    for (std::size_t At = Trace.find(Text); At != std::string::npos; At = Trace.find(Text, At + 1))
      ++N;
    return N;
  }
  // Presses Scan Now and waits for the sweep to start (a sweep of hosts that answer at once may be over before
  // the button could be seen to change).
  void Press(pid_t Pid)
  {
    const int Before = TraceCount("sweep: started");
    ASSERT_EQ("OK\n", Drive("press", Pid)) << Log();
    ASSERT_TRUE(TLab::WaitFor([&] { return TraceCount("sweep: started") > Before; }, 30000))
        << "no sweep started within 30 s of Scan Now: " << ReadTextFile(S + "/trace.log");
  }
  // Waits for the sweep's end and for Scan Now to take a press again.
  void Idle(pid_t Pid)
  {
    ASSERT_TRUE(
        TLab::WaitFor([&] { return TraceCount("sweep: ended") >= TraceCount("sweep: started"); }, ProgramStartBoundMs))
        << "the sweep did not end within 60 s: " << ReadTextFile(S + "/trace.log");
    ASSERT_EQ("OK\n", Drive("idle", Pid));
  }

  // What another program finds at a path: a file's bytes and modification time, or a folder's entries.
  std::string Snapshot(const std::string& Path)
  {
    struct stat St
    {};
    if (stat(Path.c_str(), &St) != 0)
      return "missing";
    if (S_ISDIR(St.st_mode))
      return "folder:" + Lab->Run("", {"ls", "-A", Path}).Output;
    std::ifstream In(Path, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    return "mode " + std::to_string(St.st_mode & 0777) + ", modified " + std::to_string(St.st_mtim.tv_sec) + "." +
           std::to_string(St.st_mtim.tv_nsec) + ", " + std::to_string(Bytes.size()) + " bytes hashed " +
           std::to_string(std::hash<std::string>{}(Bytes));
  }
};

// Every committed device (and its last sighting) that another reader saw before the kill is still there.
void ExpectKept(const std::map<std::string, std::string>& Before, const std::map<std::string, std::string>& After)
{
  for (const auto& [Mac, LastSeen] : Before) {
    auto It = After.find(Mac);
    ASSERT_NE(It, After.end()) << Mac << " was saved and is gone";
    EXPECT_GE(It->second, LastSeen) << Mac;
  }
}

TEST_F(Faults, KilledAtRandomMomentsOfItsSweepTheDatabaseStaysWholeAndKeepsWhatWasSaved)
{
  SetUpLan();
  WriteSettings("10.200.0.1-10.200.0.20");  // twelve silent addresses keep the sweep going for 3 s
  const char* RoundsText = std::getenv("SKW_KILL_ROUNDS");
  const int Rounds = RoundsText ? std::max(1, std::atoi(RoundsText)) : 8;
  const unsigned Seed = std::random_device{}();
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<int> Moment(300, 4000);
  int WroteMeanwhile = 0, BeforeEnd = 0;
  for (int Round = 1; Round <= Rounds; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round) + " of seed " + std::to_string(Seed));
    Query("DELETE FROM CONFIG WHERE NAME='GenNextRescan'");  // written again by the end of the sweep
    const pid_t Pid = Lab->Start(Mon.Ns, {Program, "-scan"}, ProgOpt);
    // Not a wait for anything: the kill comes at a random moment of the start or the sweep.
    std::this_thread::sleep_for(std::chrono::milliseconds(Moment(Random)));
    const auto Before = Devices();
    ASSERT_TRUE(Lab->Running(Pid)) << Log();
    ::kill(Pid, SIGKILL);
    Lab->Stop(Pid, 100);  // reaps it
    ASSERT_EQ("ok", Query("PRAGMA integrity_check")) << "round " << Round;
    const auto After = Devices();
    ExpectKept(Before, After);
    WroteMeanwhile += After != Before;
    BeforeEnd += Query("SELECT COUNT(*) FROM CONFIG WHERE NAME='GenNextRescan'") == "0";
    if (HasFatalFailure())
      return;
  }
  // A later start opens the database and sweeps into it: the end of its sweep saves the next sweep's time.
  Query("DELETE FROM CONFIG WHERE NAME='GenNextRescan'");
  const pid_t Pid = Lab->Start(Mon.Ns, {Program, "-scan"}, ProgOpt);
  EXPECT_TRUE(
      TLab::WaitFor([&] { return Query("SELECT VALUE FROM CONFIG WHERE NAME='GenNextRescan'").rfind("20", 0) == 0; },
                    2 * ProgramStartBoundMs))
      << "no end of sweep within 120 s of the start: " << Log();
  EXPECT_EQ("8", Query("SELECT COUNT(*) FROM DEVICE")) << "the live hosts and this computer";
  EXPECT_TRUE(Lab->Stop(Pid, 30000));
  std::printf(
      "%d kills (seed %u): %d before the end of the sweep; in %d the program wrote between the last look "
      "and the kill\n",
      Rounds, Seed, BeforeEnd, WroteMeanwhile);
}

TEST_F(Faults, DiskFullDuringASweepIsSaidOnceTheCycleGoesOnAndSpaceReturning)
{
  // A small disk of its own for the configuration folder, in a mount namespace of this test process that
  // the program inherits.
  std::string Cfg;
  SetUpLan([&] {
    if (geteuid() != 0)
      return;
    ASSERT_EQ(0, unshare(CLONE_NEWNS));
    ASSERT_EQ(0, mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
  });
  Cfg = S + "/cfg";
  ASSERT_EQ(0, mount("tmpfs", Cfg.c_str(), "tmpfs", 0, "size=1m,mode=0755"));
  struct TUnmount
  {
    std::string Dir;
    ~TUnmount() { umount2(Dir.c_str(), MNT_DETACH); }
  } Unmount{Cfg};
  WriteSettings();
  // One host answers only ARP: its result comes after both echo attempts, some 3 s into each sweep, so
  // that it is written after the disk has filled.
  Lab->Sysctl(Peers.back().Ns, "net/ipv4/icmp_echo_ignore_all", "1");
  ASSERT_NO_FATAL_FAILURE(StartAccessibility());
  const pid_t Pid = Lab->Start(Mon.Ns, {Program}, ProgOpt);
  ASSERT_NO_FATAL_FAILURE(Press(Pid));
  ASSERT_NO_FATAL_FAILURE(Idle(Pid));
  const auto Saved = Devices();
  ASSERT_EQ(8u, Saved.size());

  // The disk fills while the next sweep runs.
  ASSERT_NO_FATAL_FAILURE(Press(Pid));
  const std::string Filler = Cfg + "/filler";
  {
    std::ofstream Fill(Filler, std::ios::binary);
    const std::string Block(4096, 'x');
    while (Fill.write(Block.data(), Block.size()))
      ;
  }
  ASSERT_NO_FATAL_FAILURE(Idle(Pid));
  std::string Alerts;
  EXPECT_TRUE(TLab::WaitFor([&] { return (Alerts = Drive("alerts", Pid)).rfind("ALERTS 0", 0) != 0; }, 30000))
      << "no message within 30 s of the sweep's end: " << Log();
  // Said once. Nothing to wait for: a second message would come from the main loop's idle work after the first,
  // and this gives it time to show (some seconds under ASan on 2 cores).
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  Alerts = Drive("alerts", Pid);
  EXPECT_EQ(0u, Alerts.find("ALERTS 1\n")) << Alerts;
  EXPECT_NE(std::string::npos, Alerts.find("full")) << Alerts;
  EXPECT_EQ(2, std::count(Alerts.begin(), Alerts.end(), '\n')) << "one message: " << Alerts;
  Drive("close", Pid);
  // The box goes after its answer, on a later turn of the main loop.
  EXPECT_TRUE(TLab::WaitFor([&] { return (Alerts = Drive("alerts", Pid)) == "ALERTS 0\n"; }, 30000))
      << "the message was still open 30 s after its OK: " << Alerts;

  // The cycle goes on while the disk stays full, without saying it again. Sightings are stamped to the second:
  // a new second on the clock makes the next sweep's stamps later than the last ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_NO_FATAL_FAILURE(Press(Pid));
  ASSERT_NO_FATAL_FAILURE(Idle(Pid));
  // Nothing to wait for: this gives a message shown from idle work after the sweep's end time to show, as above.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  Alerts = Drive("alerts", Pid);
  EXPECT_EQ("ALERTS 0\n", Alerts);

  // Space returns: the next sweep is saved, and nothing saved before is lost. A new second on the clock, as
  // above.
  std::remove(Filler.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_NO_FATAL_FAILURE(Press(Pid));
  ASSERT_NO_FATAL_FAILURE(Idle(Pid));
  EXPECT_EQ("ok", Query("PRAGMA integrity_check"));
  const auto Now = Devices();
  ExpectKept(Saved, Now);
  for (const auto& [Mac, LastSeen] : Now)
    EXPECT_GT(LastSeen, Saved.at(Mac)) << Mac << " was not saved after space returned";
  // Nothing to wait for, as above.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ("ALERTS 0\n", Drive("alerts", Pid));
  EXPECT_TRUE(Lab->Running(Pid)) << Log();
  EXPECT_TRUE(Lab->Stop(Pid, 30000));
}

TEST_F(Faults, AdapterDownDuringASweepIsShownAndTheNextSweepRuns)
{
  SetUpLan();
  WriteSettings();
  ASSERT_NO_FATAL_FAILURE(StartAccessibility());
  const pid_t Pid = Lab->Start(Mon.Ns, {Program}, ProgOpt);
  ASSERT_NO_FATAL_FAILURE(Press(Pid));
  ASSERT_NO_FATAL_FAILURE(Idle(Pid));
  const auto First = Devices();

  // The adapter loses its address and goes down in the middle of a sweep.
  ASSERT_NO_FATAL_FAILURE(Press(Pid));
  Lab->Ip(Mon.Ns, "addr flush dev eth0");
  Lab->Ip(Mon.Ns, "link set eth0 down");
  const std::string Down = "Selected network adapter is unavailable: Ethernet (eth0)";
  EXPECT_TRUE(TLab::WaitFor([&] { return Drive("labels", Pid).find(Down) != std::string::npos; }, 30000))
      << "the status bar did not say the adapter is unavailable within 30 s: " << Drive("labels", Pid);
  EXPECT_TRUE(Lab->Running(Pid)) << Log();

  // It comes back: the status bar names it again and the next sweep runs.
  Lab->Ip(Mon.Ns, "link set eth0 up");
  // Running again at both ends before the sweep that must reach the hosts.
  Lab->WaitLinksUp(Mon.Ns, {"eth0"});
  Lab->WaitLinksUp(Lab->BridgeNs(), {Mon.Port});
  Lab->Ip(Mon.Ns, "addr add 10.200.0.2/24 dev eth0");
  Lab->Ip(Mon.Ns, "route replace default via 10.200.0.1");
  EXPECT_TRUE(TLab::WaitFor([&] { return Drive("labels", Pid).find(Down) == std::string::npos; }, 30000))
      << "the status bar still said the adapter is unavailable after 30 s: " << Drive("labels", Pid);
  // Sightings are stamped to the second: a new second on the clock makes the next sweep's stamps later than the
  // first sweep's.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_NO_FATAL_FAILURE(Press(Pid));
  ASSERT_NO_FATAL_FAILURE(Idle(Pid));
  const auto Again = Devices();
  for (const auto& [Mac, LastSeen] : First)
    EXPECT_GT(Again.at(Mac), LastSeen) << Mac << " not seen by the sweep after the adapter came back";
  EXPECT_TRUE(Lab->Running(Pid)) << Log();
  EXPECT_TRUE(Lab->Stop(Pid, 30000));
  const std::string Output = Log();
  EXPECT_EQ(std::string::npos, Output.find("ERROR: AddressSanitizer")) << Output;
  EXPECT_EQ(std::string::npos, Output.find("runtime error")) << Output;
}

// A hand-edited database with megabytes in GenIfName: the message box and the status bar show the name cut
// to 256 characters, and the window answers at once (before, laying the whole name out held the main loop
// for over a minute and took half a gigabyte).
TEST_F(Faults, AHugeAdapterNameFromTheDatabaseIsCutAndNeverHoldsTheWindow)
{
  SetUpLan({}, false);
  if (HasFatalFailure() || IsSkipped())
    return;
  Lab->MustRun("", {"sqlite3", Db,
                    "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                    "INSERT INTO CONFIG VALUES ('GenIfName', replace(hex(zeroblob(2621440)), '0', 'x')),"
                    "('AdvOnlineRecog',0),('AdvDhcpMonitor',0),('AutoUpdateEnabled',0);"});
  ASSERT_EQ("5242880", Query("SELECT length(VALUE) FROM CONFIG WHERE NAME='GenIfName'"));
  ASSERT_NO_FATAL_FAILURE(StartAccessibility());
  // The switch sweeps at start, which says the adapter is not there.
  const pid_t Pid = Lab->Start(Mon.Ns, {Program, "-scan"}, ProgOpt);
  const std::string Said = "Selected network adapter is unavailable: " + std::string(255, 'x') + "\xE2\x80\xA6";
  std::string Alerts;
  EXPECT_TRUE(
      TLab::WaitFor([&] { return (Alerts = Drive("alerts", Pid)) == "ALERTS 1\n" + Said + "\n"; }, ProgramStartBoundMs))
      << "no message with the cut name within 60 s of the start: " << Alerts.substr(0, 400);
  std::string Labels;
  EXPECT_TRUE(
      TLab::WaitFor([&] { return (Labels = Drive("labels", Pid)).find(Said + "\n") != std::string::npos; }, 30000))
      << "the status bar did not show the cut name within 30 s: " << Labels.substr(0, 400);
  EXPECT_TRUE(Lab->Running(Pid)) << Log();
  Lab->Stop(Pid, 30000);
}

// A database that cannot be opened is said once, in the error report, with its path and the reason; the
// program runs on in memory and leaves the file exactly as it was (before, it said nothing: the user set
// everything up, and it was gone at the next start).
TEST_F(Faults, ADatabaseThatCannotBeOpenedIsSaidOnceAndLeftAsItWas)
{
  SetUpLan({}, false);
  if (HasFatalFailure() || IsSkipped())
    return;
  const std::string Folder = S + "/.config/Brannoquist/Skeldwatch/Skeldwatch.DB";
  const std::string Settings =
      "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
      "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)');";
  const struct
  {
    const char* What;
    std::string Path;  // the file (or folder) the program cannot open
    std::function<void()> Make;
    std::string Reason;                 // part of the engine's reason
    std::vector<std::string> Run = {};  // the program itself when empty
  } Cases[] = {
      {"not a database", Db, [&] { Lab->WriteFile("cfg/Skeldwatch.DB", "GenIfName=eth0\n" + std::string(5000, 'x')); },
       "file is not a database"},
      {"damaged", Db,
       [&] {
         Lab->MustRun("", {"sqlite3", Db, Settings});
         Lab->MustRun("", {"dd", "if=/dev/zero", "of=" + Db, "bs=1", "seek=100", "count=3000", "conv=notrunc"});
       },
       "malformed"},
      {"cannot be upgraded", Db,
       [&] {
         // An older version whose first step cannot run (its column is there already); a table is missing.
         Lab->MustRun("", {"sqlite3", Db,
                           "CREATE TABLE DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, "
                           "INFO TEXT NOT NULL, LAST_SEEN DATETIME NOT NULL);"
                           "CREATE TABLE ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT "
                           "NULL, IPADDR TEXT, PRIMARY KEY(HWADDR, DAY, HOUR));"});
       },
       "duplicate column name"},
      {"not readable",
       Db,
       [&] {
         Lab->MustRun("", {"sqlite3", Db, Settings});
         Lab->MustRun("", {"chmod", "000", Db});
       },
       "unable to open",
       {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--", Program}},
      {"locked for longer than 5 s", Db,
       [&] {
         Lab->MustRun("", {"sqlite3", Db, Settings});
         TProcOptions Opt;
         Opt.Log = S + "/locker.log";
         Lab->Start("",
                    {"/usr/bin/python3", "-c",
                     "import sqlite3, sys, time\n"
                     "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                     "c.execute('BEGIN EXCLUSIVE')\n"
                     "print('locked', flush=True)\n"
                     "time.sleep(60)\n",
                     Db},
                    Opt);
         ASSERT_TRUE(TLab::WaitFor(
             [&] {
               return Lab->Run("", {"cat", Opt.Log}).Output == "locked\n";
             },
             30000))
             << "the locker did not lock within 30 s";
       },
       "database is locked"},
      {"a folder", Folder,
       [&] {
         Lab->MustRun("", {"mkdir", "-p", Folder});
       },
       "unable to open"},
  };
  ASSERT_NO_FATAL_FAILURE(StartAccessibility());
  ProgOpt.Cwd = S;  // the recognition cache of an in-memory database lies in the working folder
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Lab->Run("", {"rm", "-rf", Db, Db + "-journal", S + "/.config"});
    C.Make();
    if (HasFatalFailure())
      return;
    const std::string Before = Snapshot(C.Path);
    const pid_t Pid = Lab->Start(Mon.Ns, C.Run.empty() ? std::vector<std::string>{Program} : C.Run, ProgOpt);
    std::string Alerts;
    EXPECT_TRUE(
        TLab::WaitFor([&] { return (Alerts = Drive("alerts", Pid)).rfind("ALERTS 0", 0) != 0; }, ProgramStartBoundMs))
        << "no message within 60 s of the start: " << Log();
    const std::string Head = "ALERTS 1\nCannot open the database " + C.Path + ": ";
    const std::string Tail = ". Settings and devices are not kept.\n";
    EXPECT_EQ(0u, Alerts.find(Head)) << Alerts;
    EXPECT_NE(std::string::npos, Alerts.find(C.Reason)) << Alerts;
    EXPECT_TRUE(Alerts.size() > Tail.size() && Alerts.compare(Alerts.size() - Tail.size(), Tail.size(), Tail) == 0)
        << "one message, said once: " << Alerts;
    // Said once: the program runs on without repeating it. Nothing to wait for: this gives the rest of its
    // start-up and its timer (every half second) time to run, some seconds under ASan on 2 cores.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(Alerts, Drive("alerts", Pid));
    EXPECT_TRUE(Lab->Running(Pid)) << Log();
    Lab->Stop(Pid, 30000);
    EXPECT_EQ(Before, Snapshot(C.Path));
    EXPECT_EQ("missing", Snapshot(C.Path + "-journal"));
  }
}

}  // namespace
