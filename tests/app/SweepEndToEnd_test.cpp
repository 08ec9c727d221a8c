// The program as a user starts it with "-scan", inside the monitor namespace of a lab LAN with real peers
// (SNMP, NetBIOS, multicast DNS, DNS, a web page, a host that answers only ARP): after the sweep the
// database holds every live host with its activity row, the known-device rules have marked this computer,
// the gateway and the prefix-rule host, and the main list shows the names the probes found, as plain text
// whatever bytes a device sends.
#include <gtest/gtest.h>

#include <iostream>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app/DatabaseReaders.h"
#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"

namespace fs = std::filesystem;

namespace {

// Two end-to-end tests start the program with "-scan" in a lab namespace whose peers are real
// services or a scripted agent. Each waits for the sweep to end by polling the database for the
// next-rescan setting, then checks the stored rows with sqlite3 and reads the main list through
// the accessibility tree with the Python reader. The first brings up SNMP, NetBIOS, multicast DNS,
// DNS and HTTP peers and a host that ignores pings, then checks known-device marks, stored
// addresses, shown names and a clean quit. The second feeds names holding control and direction
// characters and checks the shown cells.
const std::string Program = std::string(SKW_BINARY_DIR) + "/app/skeldwatch";

// Reads the main list through the accessibility tree: one line per row, cells separated by tabs.
const char* const ListReader = R"py(
import sys, pyatspi
def find(acc, role, depth=0):
    if acc is None or depth > 40:
        return None
    try:
        if acc.getRoleName() == role:
            return acc
        for i in range(acc.childCount):
            hit = find(acc.getChildAtIndex(i), role, depth + 1)
            if hit:
                return hit
    except Exception:
        return None
    return None
for app in pyatspi.Registry.getDesktop(0):
    if app is None or 'skeldwatch' not in (app.name or '').lower():
        continue
    table = find(app, 'table')
    if table is None:
        continue
    t = table.queryTable()
    # A column with a picture and a text shows as a cell holding one cell per renderer.
    def text(cell):
        parts = [text(cell.getChildAtIndex(i)) for i in range(cell.childCount)]
        try:
            tx = cell.queryText()
            parts.append(tx.getText(0, tx.characterCount))
        except Exception:
            parts.append(cell.name or '')
        return ''.join(parts)
    for r in range(t.nRows):
        print('\t'.join(text(t.getAccessibleAt(r, c)) for c in range(t.nColumns)))
    sys.exit(0)
sys.exit(1)
)py";

// An SNMP agent that answers every GetRequest with the name given in hex: a device that names itself with
// whatever bytes it likes.
const char* const HostileSnmpAgent = R"py(
import socket, sys
ip, name = sys.argv[1], bytes.fromhex(sys.argv[2])
def length(n):
    return bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
def tlv(t, v):
    return bytes([t]) + length(len(v)) + v
def read(b, i):
    t, n, i = b[i], b[i + 1], i + 2
    if n & 0x80:
        k = n & 0x7f
        n, i = int.from_bytes(b[i:i + k], 'big'), i + k
    return t, b[i:i + n], i + n
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((ip, 161))
while True:
    req, peer = s.recvfrom(2048)
    try:
        _, msg, _ = read(req, 0)
        _, ver, i = read(msg, 0)
        _, community, i = read(msg, i)
        _, pdu, _ = read(msg, i)
        _, rid, j = read(pdu, 0)
        _, _, j = read(pdu, j)
        _, _, j = read(pdu, j)
        _, binds, _ = read(pdu, j)
        _, bind, _ = read(binds, 0)
        _, oid, _ = read(bind, 0)
        value = tlv(0x30, tlv(0x30, tlv(0x06, oid) + tlv(0x04, name)))
        answer = tlv(0x02, rid) + tlv(0x02, b'\0') + tlv(0x02, b'\0') + value
        s.sendto(tlv(0x30, tlv(0x02, ver) + tlv(0x04, community) + tlv(0xA2, answer)), peer)
    except Exception:
        pass
)py";

// Writes each byte as two lowercase hex digits, high half first, so raw bytes such as ESC, CR LF
// or UTF-8 sequences pass as one command-line argument that the agent script turns back with
// bytes.fromhex; "\x1b[" gives "1b5b", and an empty input gives an empty result.
std::string HexOf(const std::string& Bytes)
{
  static const char* const Digits = "0123456789abcdef";
  std::string Out;
  // The loop reads each byte as unsigned char, so bytes from 0x80 up shift and index as positive
  // values: 0xe2 gives Digits[14] 'e' and Digits[2] '2'.
  for (unsigned char C : Bytes) {
    Out += Digits[C >> 4];
    Out += Digits[C & 15];
  }
  return Out;
}

// Name, address and hardware address of one lab peer; all three point at string literals, so
// copies of the struct stay valid.
struct TPeerHost
{
  const char* Name;
  const char* Ip;
  const char* Mac;
};

// Skips rather than fails when the lab, the built program or the display tools are absent, then
// builds the peers, waits until each one answers, seeds the database and runs one sweep.
TEST(SweepEndToEnd, ProgramSweepsTheLanStoresAndListsWhatItFound)
{
  SKW_LAB_OR_SKIP(Lab);
  if (!fs::exists(Program) || !TDisplay::ToolsPresent())
    GTEST_SKIP() << "the program, Xvfb or dbus-daemon is missing";
  // Each tool is looked up inside the lab with "command -v"; a non-zero status for any one of them
  // skips the whole test.
  for (const char* Tool : {"snmpd", "nmbd", "avahi-daemon", "dnsmasq", "busybox", "sqlite3"})
    if (Lab->Run("", {"sh", "-c", std::string("command -v ") + Tool}).Status != 0)
      GTEST_SKIP() << Tool << " is missing";

  // The rule host's address begins 00:1b:21, the prefix stored in PARTIAL below, and the monitor's
  // and gateway's addresses are the ones the KNOWN checks query in upper case.
  const TPeerHost Gw{"gw", "10.200.0.1", "00:00:0c:00:00:01"}, Nb{"nb", "10.200.0.11", "00:15:5d:00:00:11"},
      Md{"md", "10.200.0.12", "00:0c:29:00:00:12"}, Web{"web", "10.200.0.13", "00:15:5d:00:00:13"},
      Rule{"rule", "10.200.0.14", "00:1b:21:00:00:14"}, Arp{"arp", "10.200.0.15", "00:0c:29:00:00:15"},
      Dns{"dns", "10.200.0.16", "00:00:0c:00:00:16"};
  const std::vector<TPeerHost> Peers = {Gw, Nb, Md, Web, Rule, Arp, Dns};
  std::map<std::string, TLab::THost> Hosts;
  for (const auto& P : Peers)
    Hosts[P.Name] = Lab->AddHost(P.Name, std::string(P.Ip) + "/24", P.Mac);
  // The monitor host is added last with the gateway peer's address as its default route, which is
  // the host later expected to be marked "Internet gateway".
  const TLab::THost Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02", Gw.Ip);
  const std::string S = Lab->Scratch();

  // SNMP on the gateway.
  Lab->MustRun("", {"mkdir", "-p", S + "/snmp", S + "/nb/lock", S + "/nb/state", S + "/nb/cache", S + "/nb/pid",
                    S + "/nb/private", S + "/nb/ncalrpc", S + "/nb/log", S + "/www", S + "/cfg", S + "/tmp"});
  // SNMP_PERSISTENT_DIR points snmpd's persistent files at the scratch folder made above.
  TProcOptions SnmpOpt;
  SnmpOpt.Env = {"SNMP_PERSISTENT_DIR=" + S + "/snmp"};
  Lab->Start(Hosts["gw"].Ns,
             {"snmpd", "-f", "-C", "-c",
              Lab->WriteFile("snmpd.conf", std::string("agentAddress udp:") + Gw.Ip +
                                               ":161\nrocommunity public 10.200.0.0/24\nsysName lab-gateway\n"),
              "-Lf", S + "/snmpd.log", "-p", S + "/snmpd.pid"},
             SnmpOpt);
  // NetBIOS; its fixed state folder is a private one in this namespace.
  const std::string NbConf =
      Lab->WriteFile("smb.conf",
                     "[global]\nnetbios name = LABNB\nworkgroup = LAB\ninterfaces = eth0\nbind interfaces only = yes\n"
                     "lock directory = " +
                         S + "/nb/lock\nstate directory = " + S + "/nb/state\ncache directory = " + S +
                         "/nb/cache\npid directory = " + S + "/nb/pid\nprivate dir = " + S +
                         "/nb/private\nncalrpc dir = " + S + "/nb/ncalrpc\n");
  // The shell execs nmbd, so the process Start returns becomes nmbd itself once the tmpfs is
  // mounted.
  Lab->Start(Hosts["nb"].Ns,
             {"sh", "-c",
              "mkdir -p /run/samba && mount -t tmpfs tmpfs /run/samba && exec nmbd -F --no-process-group -s " + NbConf +
                  " -l " + S + "/nb/log"});
  // Multicast DNS, with its pid folder private to this namespace.
  const std::string AvahiConf =
      Lab->WriteFile("avahi.conf",
                     "[server]\nhost-name=lab-mdns\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\nenable-dbus=no\n"
                     "[publish]\npublish-addresses=yes\n");
  Lab->Start(Hosts["md"].Ns,
             {"sh", "-c",
              "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon -f " +
                  AvahiConf + " --no-drop-root --no-chroot --no-rlimits"});
  // A web page without any name service on its host.
  Lab->WriteFile("www/index.html", "<html><head><title>Lab Web Page</title></head><body></body></html>\n");
  // busybox httpd runs in the foreground (-f) and listens only on the web peer's address, serving
  // the page written above.
  Lab->Start(Hosts["web"].Ns, {"busybox", "httpd", "-f", "-p", std::string(Web.Ip) + ":80", "-h", S + "/www"});
  // Reverse names of the prefix-rule host and of the host that answers only ARP.
  Lab->Start(
      Hosts["dns"].Ns,
      {"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
       "--addn-hosts=" + Lab->WriteFile("lab.hosts", std::string(Rule.Ip) + " rule-host\n" + Arp.Ip + " arp-only\n"),
       "--interface=eth0", "--bind-interfaces", "--user=root", "--group=root", "--pid-file=" + S + "/dnsmasq.pid"});
  // The ARP-only host ignores ICMP echo requests, so an echo probe gets no reply from it; its list
  // row is later expected to hold "---".
  Lab->Sysctl(Hosts["arp"].Ns, "net/ipv4/icmp_echo_ignore_all", "1");
  // A ping_group_range of every group id lets processes in the monitor namespace open ICMP
  // datagram sockets without raw-socket rights.
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");

  TProcOptions MonOpt;
  // The monitor's resolver asks only the dnsmasq peer, with a one-second timeout and one attempt,
  // and its hosts file holds nothing but localhost, so reverse names can come only from the lab.
  MonOpt.Binds = {
      {Lab->WriteFile("resolv.conf", std::string("nameserver ") + Dns.Ip + "\noptions timeout:1 attempts:1\n"),
       "/etc/resolv.conf"},
      {Lab->WriteFile("hosts", "127.0.0.1 localhost\n"), "/etc/hosts"}};
  // Polls for up to 30000 ms until every peer answers the way the sweep will ask it: the SNMP
  // system name, a NetBIOS node status, a reverse lookup on port 5353, a reverse DNS lookup of the
  // rule host and a fetch of the page.
  ASSERT_TRUE(TLab::WaitFor(
      [&] {
        return Lab->Run(Mon.Ns, {"snmpget", "-v1", "-c", "public", "-t", "1", "-r", "0", Gw.Ip, "1.3.6.1.2.1.1.5.0"})
                   .Ok() &&
               Lab->Run(Mon.Ns, {"nmblookup", "-A", Nb.Ip}).Output.find("LABNB") != std::string::npos &&
               Lab->Run(Mon.Ns,
                        {"dig", "+short", "+time=1", "+tries=1", "-p", "5353", "@" + std::string(Md.Ip), "-x", Md.Ip})
                       .Output.find("lab-mdns") != std::string::npos &&
               Lab->Run(Mon.Ns, {"dig", "+short", "+time=1", "+tries=1", "@" + std::string(Dns.Ip), "-x", Rule.Ip})
                       .Output.find("rule-host") != std::string::npos &&
               Lab->Run(Mon.Ns, {"busybox", "wget", "-q", "-O", "/dev/null", "http://" + std::string(Web.Ip) + "/"})
                   .Ok();
      },
      30000))
      << "the peers did not come up within 30 s";
  // The readiness probes above filled the monitor's neighbour table; flushing it leaves the sweep
  // to resolve every host itself.
  Lab->Run(Mon.Ns, {"ip", "neigh", "flush", "all"});

  // The database as a user may have it: a prefix rule and the chosen adapter; nothing asked outside.
  const std::string Db = S + "/cfg/Skeldwatch.DB";
  // The database is made before the start: CONFIG picks the adapter and turns off online
  // recognition, the DHCP monitor and automatic updates, and PARTIAL maps the eight-character
  // prefix "00:1B:21" to "Lab boards".
  Lab->MustRun("", {"sqlite3", Db,
                    "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                    "CREATE TABLE PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL);"
                    "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('AdvOnlineRecog',0),"
                    "('AdvDhcpMonitor',0),('AutoUpdateEnabled',0);"
                    "INSERT INTO PARTIAL VALUES ('00:1B:21','Lab boards');"});

  TDisplay Desktop;
  ASSERT_TRUE(Desktop.Ok()) << Desktop.Error();
  // The program gets the monitor's resolver binds plus the display's accessibility environment;
  // HOME and XDG_CONFIG_HOME point into the scratch folder, where the database above sits under
  // cfg.
  TProcOptions ProgOpt = MonOpt;
  const auto Accessible = Desktop.AccessibleEnvironment();
  ProgOpt.Env.insert(ProgOpt.Env.end(), Accessible.begin(), Accessible.end());
  ProgOpt.Env.insert(ProgOpt.Env.end(), {"HOME=" + S, "XDG_CONFIG_HOME=" + S + "/cfg", "TEMP=" + S + "/tmp",
                                         "LANG=C.UTF-8", "SKW_DEBUG_LOG=1"});
  ProgOpt.Log = S + "/program.log";
  // The accessibility bus launcher shares the program's environment but writes its own log.
  TProcOptions BusOpt = ProgOpt;
  BusOpt.Log = S + "/a11y.log";
  Lab->Start(Mon.Ns, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, BusOpt);
  // The program is started only after the bus name is owned, so the list reader later finds the
  // program on the same accessibility bus.
  ASSERT_TRUE(Desktop.WaitBusName("org.a11y.Bus", 30000))
      << "the accessibility bus launcher did not own org.a11y.Bus within 30 s";

  // Taken before the start, it is one of the two times whose hour an activity row may carry.
  const std::time_t Before = std::time(nullptr);
  const pid_t Pid = Lab->Start(Mon.Ns, {Program, "-scan"}, ProgOpt);
  // The end of the sweep saves the settings, and with them the next sweep's time.
  const bool Ended =
      TLab::WaitFor(
          [&] {
            // The wait ends either when GenNextRescan holds a value beginning with "20" or when
            // the program has exited; Ended also requires the program to be still running, so an
            // early exit counts as no end of sweep.
            return SqliteOutput(Db, "SELECT VALUE FROM CONFIG WHERE NAME='GenNextRescan'").rfind("20", 0) == 0 ||
                   !Lab->Running(Pid);
          },
          2 * ProgramStartBoundMs) &&
      Lab->Running(Pid);
  // The program's trace (SKW_DEBUG_LOG) shows where a start stopped; its threads show what they wait for.
  if (!Ended && Lab->Running(Pid))
    std::cerr << "no end of sweep; threads of the program:\n"
              << Lab->Run("", {"gdb", "-p", std::to_string(Pid), "-batch", "-ex", "thread apply all bt 12"}).Output;
  // On failure, the program's own output log is attached.
  ASSERT_TRUE(Ended) << "no end of sweep within 120 s of the start; program output:\n"
                     << Lab->Run("", {"cat", S + "/program.log"}).Output;

  // Every live host with its activity row for the hour of the sweep: the hour at the start or at the end,
  // each with its own day, so that a run across midnight holds too.
  const std::time_t After = std::time(nullptr);
  // Builds one SQL condition for a time, with HOUR as a bare integer: "%H" gives "07" and
  // std::stoi turns it into 7. Each std::localtime result is used at once by strftime, before the
  // next call reuses its buffer.
  const auto DayAndHour = [](std::time_t t) {
    char Day[16], Hour[4];
    std::strftime(Day, sizeof Day, "%Y-%m-%d", std::localtime(&t));
    std::strftime(Hour, sizeof Hour, "%H", std::localtime(&t));
    return "(DAY='" + std::string(Day) + "' AND HOUR=" + std::to_string(std::stoi(Hour)) + ")";
  };
  // If the start and the end fall in the same hour, both halves match the same rows and the count
  // stays one.
  const std::string When = "(" + DayAndHour(Before) + " OR " + DayAndHour(After) + ")";
  // The live set is the monitor plus the seven peers, eight addresses in all, and it also gives
  // the expected DEVICE count below.
  std::vector<std::string> Live = {Mon.Mac};
  for (const auto& P : Peers)
    Live.push_back(P.Mac);
  for (std::string Mac : Live) {
    // Stored hardware addresses are upper case, as the literal queries below show, while the peers
    // were given lower-case ones.
    std::transform(Mac.begin(), Mac.end(), Mac.begin(), ::toupper);
    SCOPED_TRACE(Mac);
    EXPECT_EQ("1", SqliteOutput(Db, "SELECT COUNT(*) FROM DEVICE WHERE HWADDR='" + Mac + "'"));
    // Exactly one activity row per host for the hour of the sweep, on the matching day.
    EXPECT_EQ("1", SqliteOutput(Db, "SELECT COUNT(*) FROM ACTIVITY WHERE HWADDR='" + Mac + "' AND " + When));
  }
  // No device beyond the eight live hosts may be stored.
  EXPECT_EQ(std::to_string(Live.size()), SqliteOutput(Db, "SELECT COUNT(*) FROM DEVICE"));
  EXPECT_EQ("1|This computer", SqliteOutput(Db, "SELECT KNOWN, INFO FROM DEVICE WHERE HWADDR='00:15:5D:00:00:02'"));
  EXPECT_EQ("1|Internet gateway", SqliteOutput(Db, "SELECT KNOWN, INFO FROM DEVICE WHERE HWADDR='00:00:0C:00:00:01'"));
  EXPECT_EQ("1|Lab boards", SqliteOutput(Db, "SELECT KNOWN, INFO FROM DEVICE WHERE HWADDR='00:1B:21:00:00:14'"));
  // No rule covers the web host's address, so it stays unknown; its stored address must be the one
  // it was given.
  EXPECT_EQ("0", SqliteOutput(Db, "SELECT KNOWN FROM DEVICE WHERE HWADDR='00:15:5D:00:00:13'"));
  EXPECT_EQ(std::string(Web.Ip), SqliteOutput(Db, "SELECT IPADDR FROM ACTIVITY WHERE HWADDR='00:15:5D:00:00:13'"));

  // The main list, read as assistive tools read it.
  TProcOptions ReaderOpt = ProgOpt;
  ReaderOpt.Log.clear();
  // The reader exits with status 1 when no window of the program offers a table, which makes Ok
  // fail with its output shown.
  const auto List = Lab->Run(Mon.Ns, {"/usr/bin/python3", Lab->WriteFile("list.py", ListReader)}, ReaderOpt, 30000);
  ASSERT_TRUE(List.Ok()) << List.Output;
  struct TExpectRow
  {
    const char* Ip;
    const char* Name;
  };
  // Each name comes from a different source: SNMP sysName, the NetBIOS name, the multicast DNS
  // host name, the page title, and reverse DNS for the rule and ARP-only hosts.
  for (const TExpectRow& E : std::vector<TExpectRow>{{Gw.Ip, "lab-gateway"},
                                                     {Nb.Ip, "LABNB"},
                                                     {Md.Ip, "lab-mdns"},
                                                     {Web.Ip, "Lab Web Page"},
                                                     {Rule.Ip, "rule-host"},
                                                     {Arp.Ip, "arp-only"}}) {
    SCOPED_TRACE(E.Ip);
    const std::string Row = std::string(E.Ip) + "\t";
    const auto At = List.Output.find(Row);
    ASSERT_NE(std::string::npos, At) << List.Output;
    // On the last line, with no newline after it, find returns npos and substr takes the rest of
    // the output.
    const std::string Line = List.Output.substr(At, List.Output.find('\n', At) - At);
    EXPECT_NE(std::string::npos, Line.find(E.Name)) << Line;
  }
  // This search runs only after the loop's ASSERT_NE has found the ARP-only row, so the position
  // is valid.
  const auto ArpRow = List.Output.substr(List.Output.find(std::string(Arp.Ip) + "\t"));
  EXPECT_NE(std::string::npos, ArpRow.substr(0, ArpRow.find('\n')).find("---"))
      << "no echo reply from the ARP-only host";

  // Quitting while nothing runs ends the program without memory errors (sanitizer builds report them
  // here; the toolkit's own allocations left at exit are not ours to judge).
  EXPECT_TRUE(Lab->Stop(Pid, 30000));
  // "ERROR: AddressSanitizer" and "runtime error" are the report prefixes of AddressSanitizer and
  // UndefinedBehaviorSanitizer.
  const std::string Log = Lab->Run("", {"cat", S + "/program.log"}).Output;
  EXPECT_EQ(std::string::npos, Log.find("ERROR: AddressSanitizer")) << Log;
  EXPECT_EQ(std::string::npos, Log.find("runtime error")) << Log;
}

// Names that devices give themselves reach the main list as plain text: control characters (an escape
// sequence, CR LF, a C1 control) show as blanks and direction overrides and isolates are dropped, so that
// "gnp<U+202E>exe.png" cannot read as "exe.png" on screen.
TEST(SweepEndToEnd, HostileDeviceNamesShowAsPlainSafeText)
{
  SKW_LAB_OR_SKIP(Lab);
  if (!fs::exists(Program) || !TDisplay::ToolsPresent())
    GTEST_SKIP() << "the program, Xvfb or dbus-daemon is missing";
  // Only busybox, sqlite3 and snmpget are looked up here; the SNMP peer is the Python agent above.
  for (const char* Tool : {"busybox", "sqlite3", "snmpget"})
    if (Lab->Run("", {"sh", "-c", std::string("command -v ") + Tool}).Status != 0)
      GTEST_SKIP() << Tool << " is missing";

  const TLab::THost Gw = Lab->AddHost("gw", "10.200.0.1/24", "00:00:0c:00:00:01");
  const TLab::THost Snmp = Lab->AddHost("snmp", "10.200.0.21/24", "00:15:5d:00:00:21");
  const TLab::THost Web = Lab->AddHost("web", "10.200.0.22/24", "00:0c:29:00:00:22");
  const TLab::THost Mon = Lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02", Gw.Ip);
  const std::string S = Lab->Scratch();
  Lab->MustRun("", {"mkdir", "-p", S + "/www", S + "/cfg", S + "/tmp"});

  // The literal is split before "exe" because a hex escape takes every hex digit that follows, so
  // "\xae" followed by "e" would not end where the UTF-8 bytes of U+202E end.
  const std::string SnmpName =
      "\x1b[31mevil\r\nhost gnp\xe2\x80\xae"
      "exe.png\x1b[0m";
  Lab->Start(Snmp.Ns, {"/usr/bin/python3", Lab->WriteFile("agent.py", HostileSnmpAgent), Snmp.Ip, HexOf(SnmpName)});
  // The same split keeps "\x9b" apart from "31m". The title holds U+009B, the isolates U+2066 and
  // U+2069, and a tab.
  Lab->WriteFile("www/index.html",
                 "<html><title>Web\xc2\x9b"
                 "31m\xe2\x81\xa6page\tone\xe2\x81\xa9</title></html>");
  Lab->Start(Web.Ns, {"busybox", "httpd", "-f", "-p", Web.Ip + ":80", "-h", S + "/www"});
  Lab->Sysctl(Mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
  ASSERT_TRUE(TLab::WaitFor(
      [&] {
        return Lab->Run(Mon.Ns, {"snmpget", "-v1", "-c", "public", "-t", "1", "-r", "0", Snmp.Ip, "1.3.6.1.2.1.1.5.0"})
                   .Ok() &&
               Lab->Run(Mon.Ns, {"busybox", "wget", "-q", "-O", "/dev/null", "http://" + Web.Ip + "/"}).Ok();
      },
      30000))
      << "the peers did not come up within 30 s";

  const std::string Db = S + "/cfg/Skeldwatch.DB";
  // AdvCustRange keeps the sweep to .21 through .22, the two peers whose names are checked.
  Lab->MustRun("", {"sqlite3", Db,
                    "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                    "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('AdvOnlineRecog',0),"
                    "('AdvDhcpMonitor',0),('AutoUpdateEnabled',0),('AdvCustRange','10.200.0.21-10.200.0.22');"});
  TDisplay Desktop;
  ASSERT_TRUE(Desktop.Ok()) << Desktop.Error();
  TProcOptions ProgOpt;
  ProgOpt.Binds = Lab->NoNameServerBinds();
  const auto Accessible = Desktop.AccessibleEnvironment();
  ProgOpt.Env.insert(ProgOpt.Env.end(), Accessible.begin(), Accessible.end());
  ProgOpt.Env.insert(ProgOpt.Env.end(),
                     {"HOME=" + S, "XDG_CONFIG_HOME=" + S + "/cfg", "TEMP=" + S + "/tmp", "LANG=C.UTF-8"});
  ProgOpt.Log = S + "/program.log";
  TProcOptions BusOpt = ProgOpt;
  BusOpt.Log = S + "/a11y.log";
  Lab->Start(Mon.Ns, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, BusOpt);
  ASSERT_TRUE(Desktop.WaitBusName("org.a11y.Bus", 30000))
      << "the accessibility bus launcher did not own org.a11y.Bus within 30 s";
  const pid_t Pid = Lab->Start(Mon.Ns, {Program, "-scan"}, ProgOpt);
  // Unlike the first test, this wait does not stop early when the program exits; it runs until the
  // setting appears or the bound passes.
  ASSERT_TRUE(TLab::WaitFor(
      [&] { return SqliteOutput(Db, "SELECT VALUE FROM CONFIG WHERE NAME='GenNextRescan'").rfind("20", 0) == 0; },
      2 * ProgramStartBoundMs))
      << "no end of sweep within 120 s of the start: " << Lab->Run("", {"cat", S + "/program.log"}).Output;

  TProcOptions ReaderOpt = ProgOpt;
  ReaderOpt.Log.clear();
  const auto List = Lab->Run(Mon.Ns, {"/usr/bin/python3", Lab->WriteFile("list.py", ListReader)}, ReaderOpt, 30000);
  ASSERT_TRUE(List.Ok()) << List.Output;
  const struct
  {
    std::string Ip;
    std::string Name;
  } Expected[] = {{Snmp.Ip, " [31mevil  host gnpexe.png [0m"}, {Web.Ip, "Web 31mpage one"}};
  for (const auto& E : Expected) {
    SCOPED_TRACE(E.Ip);
    const auto At = List.Output.find(E.Ip + "\t");
    ASSERT_NE(std::string::npos, At) << List.Output;
    const std::string Line = List.Output.substr(At, List.Output.find('\n', At) - At);
    std::vector<std::string> Cells;
    // Pos runs up to and including the line's length, so a trailing empty cell still counts:
    // "a\tb" gives two cells and "a\t" gives "a" and "".
    for (std::size_t Pos = 0; Pos <= Line.size();) {
      const std::size_t Tab = std::min(Line.find('\t', Pos), Line.size());
      Cells.push_back(Line.substr(Pos, Tab - Pos));
      Pos = Tab + 1;
    }
    // A row must have exactly seven cells, with the name in the fourth.
    ASSERT_EQ(7u, Cells.size()) << Line;
    EXPECT_EQ(E.Name, Cells[3]);
  }
  EXPECT_TRUE(Lab->Stop(Pid, 30000));
}

}  // namespace
