/*
 * Builds a two-host lab LAN and runs the program hidden in the tray on the monitor host, then lets
 * tests add DHCP clients and watch for the program's alerts. Create only checks prerequisites;
 * Start must follow before NewHost or ReadPopup, because it fills the host, option and
 * scratch-folder fields those use. Start brings things up in dependency order: DHCP server, SMTP
 * fake, config database, display, tray host, accessibility bus, and last the program. NewHost
 * detects a pop-up as a new visible window and a mail as growth in the SMTP fake's message count.
 * Stop, also run by the destructor, ends the program, tray host and SMTP fake.
 */
#include "tests/lab/AlertLab.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";
const std::string Watcher = std::string(SKW_SOURCE_DIR) + "/tests/lab/sni-watcher.py";

// Prints the visible alert pop-up's title and rows; with "close" presses its OK button.
const char* const PopupReaderText = R"py(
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
def text(cell):
    parts = [text(cell.getChildAtIndex(i)) for i in range(cell.childCount)]
    try:
        tx = cell.queryText()
        parts.append(tx.getText(0, tx.characterCount))
    except Exception:
        parts.append(cell.name or '')
    return ''.join(parts)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or 'skeldwatch' not in (app.name or '').lower():
        continue
    for win in [app.getChildAtIndex(i) for i in range(app.childCount)]:
        nodes = list(walk(win))
        titles = [n.name for n in nodes if n.getRoleName() == 'label' and 'unrecognised' in (n.name or '')]
        if not titles or not win.getState().contains(pyatspi.STATE_SHOWING):
            continue
        print('TITLE\t' + titles[0])
        table = [n for n in nodes if n.getRoleName() == 'table'][0].queryTable()
        for r in range(table.nRows):
            print('\t'.join(text(table.getAccessibleAt(r, c)) for c in range(table.nColumns)))
        if len(sys.argv) > 1 and sys.argv[1] == 'close':
            ok = [n for n in nodes if n.getRoleName() == 'push button' and n.name == 'OK'][0]
            ok.queryAction().doAction(0)
        sys.exit(0)
sys.exit(1)
)py";

}  // namespace

const char* const AlertPopupReader = PopupReaderText;

// Takes everything after the first blank line, drops line breaks and decodes base64 by gathering 6
// bits per digit and emitting a byte whenever 8 are held. Example "TWE=": T=19, W=22 gives 1238
// with 12 bits, emitting (1238>>4)&0xFF=77 'M'; E=4 gives 79236 with 10 bits, emitting
// (79236>>2)&0xFF=97 'a'; so "Ma".
std::string AlertMailBody(const std::string& Data)
{
  // A message with no header/body separator yields an empty body.
  size_t At = Data.find("\r\n\r\n");
  if (At == std::string::npos)
    return "";
  std::string B64;
  for (char C : Data.substr(At + 4))
    if (C != '\r' && C != '\n')
      B64 += C;
  static const std::string Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  unsigned Bits = 0, Value = 0;
  for (char C : B64) {
    size_t D = Digits.find(C);
    // Decoding stops at the first character outside the alphabet, whatever it is.
    if (D == std::string::npos)
      break;  // "=" ends the data
    // Value is unsigned, so bits shifted past its width wrap away; only the low Bits+8 bits are
    // ever read.
    Value = Value << 6 | static_cast<unsigned>(D);
    Bits += 6;
    if (Bits >= 8) {
      Bits -= 8;
      Out += static_cast<char>((Value >> Bits) & 0xFF);
    }
  }
  return Out;
}

// Only matches a header preceded by CRLF, so the message's first line is never found; the name
// match is case-sensitive and the first occurrence wins.
std::string AlertMailHeader(const std::string& Data, const std::string& Name)
{
  size_t At = Data.find("\r\n" + Name + ": ");
  if (At == std::string::npos)
    return "";
  // Skips the CRLF, the name and ": ", e.g. 2+7+2=11 characters for "Subject"; with no closing
  // CRLF, npos minus At makes substr run to the end.
  At += Name.size() + 4;
  return Data.substr(At, Data.find("\r\n", At) - At);
}

// The lab is built first, so the tool checks below run through it in the root namespace (empty
// name); each missing piece sets WhyNot and returns null.
std::unique_ptr<TAlertLab> TAlertLab::Create(std::string& WhyNot)
{
  auto L = std::unique_ptr<TAlertLab>(new TAlertLab);
  L->Lab = TLab::Create(WhyNot);
  if (!L->Lab)
    return nullptr;
  if (!fs::exists(Program) || !TDisplay::ToolsPresent()) {
    WhyNot = "the program, Xvfb or dbus-daemon is missing";
    return nullptr;
  }
  if (!TSmtpFake::Available()) {
    WhyNot = "python3-aiosmtpd is missing";
    return nullptr;
  }
  for (const char* Tool : {"dnsmasq", "busybox", "sqlite3", "xdotool"})
    if (L->Lab->Run("", {"sh", "-c", std::string("command -v ") + Tool}).Status != 0) {
      WhyNot = std::string(Tool) + " is missing";
      return nullptr;
    }
  if (L->Lab->Run("", {"/usr/bin/python3", "-c", "from gi.repository import Gio"}).Status != 0) {
    WhyNot = "python3-gi is missing";
    return nullptr;
  }
  return L;
}

TAlertLab::~TAlertLab() { Stop(); }

bool TAlertLab::Start(std::string& Error)
{
  // The monitor gets the gateway's address as its route, so the program's host has a way off the
  // LAN through the DHCP server's host.
  Gw = Lab->AddHost("gw", "10.200.0.1/24", "00:00:0c:00:00:01");
  Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02", Gw.Ip);
  // Lets every group open ICMP datagram sockets in the monitor namespace, so the program can ping
  // without raw-socket rights.
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  S = Lab->Scratch();
  Lab->MustRun("", {"mkdir", "-p", S + "/cfg", S + "/tmp", S + "/run", S + "/.config/autostart"});
  // The runtime folder handed to the program as XDG_RUNTIME_DIR needs mode 700 for the desktop
  // libraries to accept it.
  Lab->MustRun("", {"chmod", "700", S + "/run"});
  // Leases for the newcomers, answered at once.
  Lab->Start(Gw.Ns, {"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--interface=eth0",
                     "--bind-interfaces", "--user=root", "--group=root", "--pid-file=" + S + "/dnsmasq.pid",
                     "--dhcp-range=10.200.0.100,10.200.0.199,255.255.255.0,5m", "--dhcp-leasefile=" + S + "/leases",
                     "--no-ping"});
  // Clients added later by NewHost would time out if the DHCP server were not yet listening.
  Lab->WaitUdpPort(Gw.Ns, 67);
  SmtpDir = std::make_unique<TPeerDir>("alert-lab-smtp");
  Smtp = std::make_unique<TSmtpFake>(*SmtpDir);
  // Bound to loopback inside the monitor namespace, matching the AdvMailServer value written into
  // the config below.
  if (!Smtp->Start("127.0.0.1", {}, {}, Mon.Ns)) {
    Error = "SMTP: " + Smtp->Log();
    return false;
  }
  // Autostart on: the program starts in the tray when a host shows it.
  Lab->WriteFile(".config/autostart/Skeldwatch.desktop", "[Desktop Entry]\nType=Application\nName=Skeldwatch\n");
  // Seeded under the folder later given as XDG_CONFIG_HOME, before the program starts and reads
  // it.
  const std::string Db = S + "/cfg/Skeldwatch.DB";
  Lab->MustRun("", {"sqlite3", Db,
                    "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                    "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('AdvOnlineRecog',0),"
                    "('AdvDhcpMonitor',-1),('AutoUpdateEnabled',0),('GenRescanFreq',0),('AdvEnableMail',-1),"
                    "('AdvAutoSmtp',0),('AdvMailServer','127.0.0.1:25'),('AdvRecipients','admin@lab.test');"});

  Desktop = std::make_unique<TDisplay>();
  if (!Desktop->Ok()) {
    Error = Desktop->Error();
    return false;
  }
  // The watcher writes S/sni-items, whose appearance Start takes as the program's tray item being
  // registered.
  Sni = std::make_unique<TDesktopProgram>(
      *Desktop, std::vector<std::string>{"/usr/bin/python3", Watcher, "watch", S + "/sni-items", "host"},
      std::vector<std::string>{}, false);
  // The host is there before the program: one that came later would find the window shown already.
  if (!Desktop->WaitBusName("org.kde.StatusNotifierWatcher", 30000)) {
    Error = "the tray host did not own its bus name within 30 s";
    return false;
  }
  // Names are asked of nobody: a resolver on the monitor's loopback that refuses at once.
  ProgOpt.Binds = Lab->NoNameServerBinds();
  ProgOpt.Hostname = "labmon";
  ProgOpt.Env = Desktop->AccessibleEnvironment();
  ProgOpt.Env.insert(ProgOpt.Env.end(), {"HOME=" + S, "XDG_CONFIG_HOME=" + S + "/cfg", "XDG_RUNTIME_DIR=" + S + "/run",
                                         "TEMP=" + S + "/tmp", "LANG=C.UTF-8", "SKW_DEBUG_LOG=" + S + "/trace.log"});
  ProgOpt.Log = S + "/program.log";
  // Same namespace, binds and environment as the program, so launcher and program meet on one
  // session bus; only the log differs.
  TProcOptions BusOpt = ProgOpt;
  BusOpt.Log = S + "/a11y.log";
  Lab->Start(Mon.Ns, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, BusOpt);
  // The program asks for the accessibility bus once, as it starts.
  if (!Desktop->WaitBusName("org.a11y.Bus", 30000)) {
    Error = "the accessibility bus launcher did not own org.a11y.Bus within 30 s";
    return false;
  }
  Pid = Lab->Start(Mon.Ns, {Program}, ProgOpt);
  // In the tray: its item registered and its start-up over, no window of its own on screen.
  if (!TLab::WaitFor([&] { return fs::exists(S + "/sni-items") || !Lab->Running(Pid); }, ProgramStartBoundMs) ||
      !Lab->Running(Pid)) {
    Error = "the program never showed its tray icon within 60 s:\n" + ProgramLog();
    return false;
  }
  if (!TLab::WaitFor([&] { return Trace().find("window: after start-up") != std::string::npos; },
                     ProgramStartBoundMs)) {
    Error = "the program's start-up did not end within 60 s:\n" + Trace() + ProgramLog();
    return false;
  }
  // Nothing to wait for: this gives the program time to take the tray host's answer, which decides whether the
  // window shows, and a window it would show time to reach the screen (some seconds under ASan on 2 cores).
  usleep(3000 * 1000);
  if (WindowVisible()) {
    Error = "the window is on screen although the program started in the tray:\n" + Trace();
    return false;
  }
  return true;
}

std::set<std::string> TAlertLab::VisibleWindows() { return Desktop->VisibleWindows("Skeldwatch"); }

bool TAlertLab::WindowVisible() { return !VisibleWindows().empty(); }

TAlertLab::TRound TAlertLab::NewHost(unsigned Index, int TimeoutMs)
{
  TRound R;
  std::string Name = "c" + std::to_string(Index);
  TLab::THost Host = Lab->AddHost(Name, "10.201.0." + std::to_string(Index % 200 + 1) + "/24",
                                  TLab::VendorMac(0x310000 + Index * 4 + 1));
  // Removes the static address so the host only has the address its DHCP lease gives it.
  Lab->Run("", {"ip", "-n", Host.Ns, "addr", "flush", "dev", "eth0"});
  std::string Script =
      Lab->WriteFile("udhcpc-" + Name + ".sh",
                     "#!/bin/sh\ncase \"$1\" in bound|renew) ip addr add \"$ip/24\" dev \"$interface\" "
                     ";; esac\nexit 0\n",
                     0755);
  // The pop-up is a window of its own: a new one on screen is the alert (an older one may still be open).
  const std::set<std::string> Before = VisibleWindows();
  const long long T0 = MonotonicMs();
  // Busybox udhcpc in the foreground, quitting after a lease and giving up after 5 one-second
  // tries; the script adds the leased address.
  Lab->Start(Host.Ns, {"busybox", "udhcpc", "-i", "eth0", "-f", "-q", "-n", "-t", "5", "-T", "1", "-s", Script});
  const long long End = T0 + TimeoutMs;
  // Polls every 20 ms until both signs arrive or time runs out, so the times carry that
  // granularity plus the cost of each xdotool run.
  while (MonotonicMs() < End && !(R.PopupShown && R.Mailed)) {
    if (!R.PopupShown && [&] {
          for (const std::string& Id : VisibleWindows())
            if (!Before.count(Id))
              return true;
          return false;
        }()) {
      R.PopupShown = true;
      R.PopupMs = MonotonicMs() - T0;
    }
    if (!R.Mailed) {
      auto Mails = Smtp->Messages();
      // MailsSeen carries over between rounds, so only a mail beyond those already counted marks
      // this round, and the newest message is kept.
      if (Mails.size() > MailsSeen) {
        R.Mailed = true;
        R.MailMs = MonotonicMs() - T0;
        R.MailData = Mails.back().Data;
        MailsSeen = Mails.size();
      }
    }
    usleep(20 * 1000);
  }
  return R;
}

std::string TAlertLab::ReadPopup(bool Close)
{
  TProcOptions ReaderOpt = ProgOpt;
  ReaderOpt.Log.clear();
  // Run with the program's environment so the script reaches the same accessibility bus; the
  // cleared log lets its output come back in R.Output.
  std::vector<std::string> Argv = {"/usr/bin/python3", Lab->WriteFile("popup.py", AlertPopupReader)};
  if (Close)
    Argv.push_back("close");
  auto R = Lab->Run(Mon.Ns, Argv, ReaderOpt, 30000);
  // Also empty when no matching pop-up is showing, since the script then exits with status 1.
  return R.Ok() ? R.Output : "";
}

std::string TAlertLab::ProgramLog() const { return Lab ? Lab->Run("", {"cat", S + "/program.log"}).Output : ""; }

std::string TAlertLab::Trace() const { return ReadTextFile(S + "/trace.log"); }

// Pid is reset, so a second call, such as the one from the destructor, does not stop the program
// again; only the program's stop decides the result.
bool TAlertLab::Stop()
{
  bool Ok = true;
  if (Pid > 0 && Lab)
    Ok = Lab->Stop(Pid, 30000);
  Pid = 0;
  Sni.reset();
  if (Smtp)
    Smtp->Stop();
  return Ok;
}
