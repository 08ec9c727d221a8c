// The alerts of the whole program at the end of a real sweep, inside the monitor namespace of a lab LAN
// with three unknown peers (one of them mailed before) and mail-once on: the pop-up lists three devices
// and counts them, one mail with two lines counts two, the alert command and the player (stubs on the
// program's PATH) run with their arguments, the mailed devices are marked, and the next sweep mails
// nothing. Closing the pop-up selects the first unknown row of the main list.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/DatabaseReaders.h"
#include "tests/lab/AlertLab.h"
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"
#include "tests/lab/SmtpFake.h"

namespace fs = std::filesystem;

namespace {

const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";

// The main list's selected row (its address), or presses a command button of the main window.
const char* const MainReader = R"py(
import sys, pyatspi
def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    try:
        for i in range(acc.childCount):
            yield from walk(acc.getChildAtIndex(i), depth + 1)
    except Exception:
        return
for app in pyatspi.Registry.getDesktop(0):
    if app is None or 'skeldwatch' not in (app.name or '').lower():
        continue
    nodes = list(walk(app))
    if sys.argv[1] == 'selected':
        for n in nodes:
            if n.getRoleName() == 'table':
                t = n.queryTable()
                if t.nColumns < 7:
                    continue
                rows = t.getSelectedRows()
                if rows:
                    cell = t.getAccessibleAt(rows[0], 0)
                    parts = [cell.getChildAtIndex(i).name for i in range(cell.childCount)] + [cell.name]
                    print(''.join(p or '' for p in parts))
                sys.exit(0)
    else:
        for n in nodes:
            if n.name == sys.argv[1] and n.getRoleName() in ('push button', 'button'):
                n.queryAction().doAction(0)
                sys.exit(0)
sys.exit(1)
)py";

}  // namespace

TEST(AlertEndToEnd, SweepWithThreeUnknownPeersAlertsOnceAndMailsEachDeviceOnce)
{
  SKW_LAB_OR_SKIP(Lab);
  if (!fs::exists(Program) || !TDisplay::ToolsPresent())
    GTEST_SKIP() << "the program, Xvfb or dbus-daemon is missing";
  if (!TSmtpFake::Available() || Lab->Run("", {"sh", "-c", "command -v sqlite3"}).Status != 0)
    GTEST_SKIP() << "python3-aiosmtpd or sqlite3 is missing";

  const TLab::THost Gw = Lab->AddHost("gw", "10.200.0.1/24", "00:00:0c:00:00:01");
  const std::vector<TLab::THost> Unknown = {Lab->AddHost("u1", "10.200.0.21/24", "00:15:5d:00:00:21"),
                                            Lab->AddHost("u2", "10.200.0.22/24", "00:15:5d:00:00:22"),
                                            Lab->AddHost("u3", "10.200.0.23/24", "00:15:5d:00:00:23")};
  const TLab::THost Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02", Gw.Ip);
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  const std::string S = Lab->Scratch();
  Lab->MustRun("", {"mkdir", "-p", S + "/cfg", S + "/tmp", S + "/bin", S + "/run"});
  Lab->MustRun("", {"chmod", "700", S + "/run"});

  // The mail server on the monitor's loopback.
  TPeerDir SmtpDir("alert-smtp");
  TSmtpFake Smtp(SmtpDir);
  ASSERT_TRUE(Smtp.Start("127.0.0.1", {}, {}, Mon.Ns)) << Smtp.Log();

  // A stub player first on the program's PATH, and the user's alert command; both record their runs.
  Lab->WriteFile("bin/play", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + S + "/play.args\n",
                 0755);
  Lab->WriteFile("alert-command", "#!/bin/sh\necho ran >> " + S + "/command.marker\n", 0755);
  Lab->WriteFile("alert.wav", "RIFF");

  // The store as a user has it after an earlier alert mailed the second peer.
  const std::string Db = S + "/cfg/Skeldwatch.DB";
  Lab->MustRun("", {"sqlite3", Db,
                    "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                    "CREATE TABLE DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, INFO TEXT "
                    "NOT NULL, LAST_SEEN DATETIME NOT NULL, EMAILED BOOLEAN NOT NULL DEFAULT 0, FIRST_SEEN DATETIME "
                    "NOT NULL DEFAULT 0);"
                    "CREATE TABLE PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL);"
                    "CREATE TABLE ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT NULL "
                    "CHECK (HOUR BETWEEN 0 AND 23), IPADDR TEXT, PRIMARY KEY(HWADDR, DAY, HOUR));"
                    "PRAGMA user_version = 3;"
                    "INSERT INTO DEVICE VALUES ('00:15:5D:00:00:22', 0, '', '2026-01-01 10:00:00', 1, "
                    "'2026-01-01 10:00:00');"
                    "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('AdvOnlineRecog',0),"
                    "('AdvDhcpMonitor',0),('AutoUpdateEnabled',0),('AdvEnableMail',-1),('AdvAutoSmtp',0),"
                    "('AdvEmailOnce',-1),('AdvMailServer','127.0.0.1:25'),('AdvMailConnection',0),"
                    "('AdvRecipients','Lab Admin <admin@lab.test>'),('AdvMailSender','monitor@lab.test'),"
                    "('GenSoundAlert','" +
                        S + "/alert.wav'),('GenExecCommand','" + S + "/alert-command');"});

  TDisplay Desktop;
  ASSERT_TRUE(Desktop.Ok()) << Desktop.Error();
  TProcOptions ProgOpt;
  // Names are asked of nobody: a resolver on the monitor's loopback that refuses at once.
  ProgOpt.Binds = Lab->NoNameServerBinds();
  ProgOpt.Hostname = "labmon";
  ProgOpt.Env = Desktop.AccessibleEnvironment();
  ProgOpt.Env.insert(ProgOpt.Env.end(), {"HOME=" + S, "XDG_CONFIG_HOME=" + S + "/cfg", "XDG_RUNTIME_DIR=" + S + "/run",
                                         "TEMP=" + S + "/tmp", "LANG=C.UTF-8", "SKW_DEBUG_LOG=" + S + "/trace.log",
                                         "PATH=" + S + "/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"});
  ProgOpt.Log = S + "/program.log";
  TProcOptions BusOpt = ProgOpt;
  BusOpt.Log = S + "/a11y.log";
  Lab->Start(Mon.Ns, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, BusOpt);
  ASSERT_TRUE(Desktop.WaitBusName("org.a11y.Bus", 30000))
      << "the accessibility bus launcher did not own org.a11y.Bus within 30 s";
  TProcOptions ReaderOpt = ProgOpt;
  ReaderOpt.Log.clear();
  const std::string Popup = Lab->WriteFile("popup.py", AlertPopupReader);
  const std::string Main = Lab->WriteFile("main.py", MainReader);

  const pid_t Pid = Lab->Start(Mon.Ns, {Program, "-scan"}, ProgOpt);
  ASSERT_TRUE(
      TLab::WaitFor([&] { return fs::exists(S + "/command.marker") || !Lab->Running(Pid); }, 2 * ProgramStartBoundMs) &&
      Lab->Running(Pid))
      << "no alert within 120 s of the start; program output:\n"
      << Lab->Run("", {"cat", S + "/program.log"}).Output;

  // The pop-up: three rows, counted in its title.
  TCmdResult Shown;
  ASSERT_TRUE(TLab::WaitFor(
      [&] {
        Shown = Lab->Run(Mon.Ns, {"/usr/bin/python3", Popup}, ReaderOpt, 30000);
        return Shown.Ok();
      },
      30000))
      << "no pop-up within 30 s: " << Shown.Output;
  EXPECT_NE(Shown.Output.find("TITLE\tSkeldwatch has found 3 unrecognised devices!"), std::string::npos)
      << Shown.Output;
  for (const auto& U : Unknown)
    EXPECT_NE(Shown.Output.find(U.Ip + "\t" + U.Mac.substr(0, 2)), std::string::npos) << Shown.Output;
  EXPECT_EQ(Shown.Output.find(Gw.Ip), std::string::npos) << Shown.Output;

  // The player got its option and the absolute sound file as separate items.
  // The stub makes its file before it writes the lines: both lines, not the file, show that it ran.
  ASSERT_TRUE(TLab::WaitFor(
      [&] {
        const std::string Args = ReadTextFile(S + "/play.args");
        return std::count(Args.begin(), Args.end(), '\n') >= 2;
      },
      30000))
      << "the player did not write its two arguments within 30 s";
  EXPECT_EQ(ReadTextFile(S + "/play.args"), "-q\n" + S + "/alert.wav\n");

  // One mail with the two devices not mailed before, counted in its subject.
  ASSERT_TRUE(TLab::WaitFor([&] { return !Smtp.Messages().empty(); }, 30000)) << "no mail within 30 s: " << Smtp.Log();
  auto Mails = Smtp.Messages();
  ASSERT_EQ(Mails.size(), 1u);
  EXPECT_EQ(Mails[0].To, std::vector<std::string>{"admin@lab.test"});
  EXPECT_EQ(AlertMailHeader(Mails[0].Data, "Subject"), "[labmon] Skeldwatch has found 2 unrecognised devices!")
      << Mails[0].Data;
  const std::string Body = AlertMailBody(Mails[0].Data);
  // Two lines joined by CRLF, in the order the sweep listed the devices.
  const std::string Line1 = Unknown[0].Ip + "\t00:15:5D:00:00:21\t", Line3 = Unknown[2].Ip + "\t00:15:5D:00:00:23\t";
  EXPECT_TRUE((Body.rfind(Line1, 0) == 0 && Body.find("\r\n" + Line3) != std::string::npos) ||
              (Body.rfind(Line3, 0) == 0 && Body.find("\r\n" + Line1) != std::string::npos))
      << Body;
  EXPECT_EQ(Body.find(Unknown[1].Ip), std::string::npos) << Body;
  ASSERT_TRUE(
      TLab::WaitFor([&] { return SqliteOutput(Db, "SELECT COUNT(*) FROM DEVICE WHERE EMAILED <> 0") == "3"; }, 30000))
      << "the mailed devices were not marked within 30 s";
  EXPECT_EQ(SqliteOutput(Db, "SELECT HWADDR FROM DEVICE WHERE EMAILED <> 0 ORDER BY HWADDR"),
            "00:15:5D:00:00:21\n00:15:5D:00:00:22\n00:15:5D:00:00:23");

  // Closing the pop-up selects the first unknown row of the main list.
  ASSERT_TRUE(Lab->Run(Mon.Ns, {"/usr/bin/python3", Popup, "close"}, ReaderOpt, 30000).Ok());
  TCmdResult Selected;
  EXPECT_TRUE(TLab::WaitFor(
      [&] {
        Selected = Lab->Run(Mon.Ns, {"/usr/bin/python3", Main, "selected"}, ReaderOpt, 30000);
        return Selected.Output.find(Unknown[0].Ip) != std::string::npos;
      },
      30000))
      << "the first unknown row was not selected within 30 s: " << Selected.Output;

  // The next sweep alerts again but mails nobody.
  ASSERT_TRUE(Lab->Run(Mon.Ns, {"/usr/bin/python3", Main, "Scan Now"}, ReaderOpt, 30000).Ok());
  ASSERT_TRUE(TLab::WaitFor(
      [&] {
        return Lab->Run("", {"cat", S + "/command.marker"}).Output == "ran\nran\n";
      },
      60000))
      << "the alert command did not run again within 60 s";
  // The end of the sweep decides on the mail before it saves the settings: once the save after the second
  // sweep's end is in the trace, a mail would be on its way.
  const auto SavedAfterSecondSweep = [&] {
    const std::string Trace = ReadTextFile(S + "/trace.log");
    const size_t First = Trace.find("sweep: ended");
    const size_t Second = First == std::string::npos ? First : Trace.find("sweep: ended", First + 1);
    return Second != std::string::npos && Trace.find("window: settings saved done", Second) != std::string::npos;
  };
  ASSERT_TRUE(TLab::WaitFor(SavedAfterSecondSweep, 30000)) << "no settings save after the second sweep within 30 s:\n"
                                                           << ReadTextFile(S + "/trace.log");
  // Nothing more to wait for: this gives a mail the program would have sent time to reach the server (some
  // seconds under ASan on 2 cores).
  g_usleep(3000 * 1000);
  EXPECT_EQ(Smtp.Messages().size(), 1u);

  EXPECT_TRUE(Lab->Stop(Pid, 30000));
  const std::string Log = Lab->Run("", {"cat", S + "/program.log"}).Output;
  EXPECT_EQ(Log.find("ERROR: AddressSanitizer"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("runtime error"), std::string::npos) << Log;
}

TEST(AlertEndToEnd, NewHostOnTheLanAlertsAtOnceWhileTheWindowIsInTheTray)
{
  std::string WhyNot;
  auto L = TAlertLab::Create(WhyNot);
  if (!L)
    GTEST_SKIP() << WhyNot;
  std::string Error;
  ASSERT_TRUE(L->Start(Error)) << Error;

  // No timed sweep is due: only the newcomer's DHCP request can bring the alert.
  auto Round = L->NewHost(1, 30000);
  ASSERT_TRUE(Round.PopupShown)
      << L->ProgramLog() << L->Lab->Run("", {"cat", L->S + "/leases"}).Output
      << L->Lab->Run("", {"sqlite3", L->S + "/cfg/Skeldwatch.DB", "select * from DEVICE"}).Output
      << L->Lab->Run(L->Mon.Ns, {"ip", "neigh"}).Output << L->Lab->Run(L->Mon.Ns, {"ss", "-uanp"}).Output;
  ASSERT_TRUE(Round.Mailed) << L->ProgramLog();
  const std::string Mac = "00:15:5D:31:00:05";
  std::string Shown = L->ReadPopup(true);
  EXPECT_NE(Shown.find("TITLE\tSkeldwatch has found 1 unrecognised devices!"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("\t" + Mac), std::string::npos) << Shown;
  EXPECT_EQ(AlertMailHeader(Round.MailData, "Subject"), "[labmon] Skeldwatch has found 1 unrecognised devices!");
  EXPECT_NE(AlertMailBody(Round.MailData).find("\t" + Mac + "\t"), std::string::npos) << Round.MailData;
  // Closing the pop-up brings the window out of the tray.
  EXPECT_TRUE(TLab::WaitFor([&] { return L->WindowVisible(); }, 30000)) << "the window did not show within 30 s";
  EXPECT_TRUE(L->Stop());
}
