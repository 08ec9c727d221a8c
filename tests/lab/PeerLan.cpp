/*
 * Sets up the namespaces of the lab LAN with the ip tool, and starts real daemons and web fakes
 * inside them. TPeerLan makes a bridge namespace in its constructor. AddHost adds one namespace
 * per host, whose eth0 is a veth paired with a port on br0, and the destructor deletes the
 * namespaces. TLabPeers starts each peer through "ip netns exec" with config files in its
 * TPeerDir, and records a command with the text that command must print. WaitReady then runs those
 * commands from a monitor host until each prints its text. EnterNetns and PrivateResolver move the
 * caller into lab namespaces.
 */
#include "tests/lab/PeerLan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// The prefix makes names unique per process and tag. For example, pid 4242 and tag "a" give
// "skw4242a-", so the bridge namespace is "skw4242a-br".
TPeerLan::TPeerLan(const std::string& Tag) : FPrefix("skw" + std::to_string(getpid()) + Tag + "-"), FDir("lan")
{
  std::string br = Ns("br");
  // If the bridge namespace cannot be made, it is not recorded and no bridge exists. Every later
  // AddHost then fails at its batch run in that namespace, with the output in Error.
  if (RunProgram({"ip", "netns", "add", br}) == 0) {
    FNamespaces.push_back(br);
    RunProgram({"ip", "-n", br, "link", "add", "br0", "type", "bridge"});
    RunProgram({"ip", "-n", br, "link", "set", "br0", "up"});
  }
}

TPeerLan::~TPeerLan()
{
  // Deletes in reverse order of creation, so the host namespaces go before the bridge namespace
  // they are plugged into.
  for (auto it = FNamespaces.rbegin(); it != FNamespaces.rend(); ++it)
    RunProgram({"ip", "netns", "del", *it});
}

bool TPeerLan::AddHost(const std::string& Name, const std::string& Ip, const std::string& Mac)
{
  // FNextPort gives the bridge-side ends distinct names (v1, v2, ...) inside the one bridge
  // namespace. The host side is always eth0, in its own namespace.
  std::string br = Ns("br"), ns = Ns(Name), veth = "v" + std::to_string(++FNextPort);
  if (RunProgram({"ip", "netns", "add", ns}) != 0)
    return false;
  // Recorded as soon as it exists, so the destructor removes it even when a later step below
  // fails.
  FNamespaces.push_back(ns);
  // One "ip -batch" per namespace keeps the set-up fast.
  std::string inBridge = "link add " + veth + " type veth peer name eth0 netns " + ns + "\nlink set " + veth +
                         " master br0\nlink set " + veth + " up\n";
  // The MAC is set before the link goes up, so the host's first packets already carry it.
  std::string inHost = "link set eth0 address " + Mac + "\nlink set eth0 up\nlink set lo up\n";
  // A host without an address gets one later (a DHCP client).
  if (!Ip.empty())
    inHost += "addr add " + Ip + "/24 brd + dev eth0\n";
  // The batch files go into the lan scratch folder, named after the host; Write returns their full
  // paths.
  std::string a = FDir.Write(Name + "-br.batch", inBridge), b = FDir.Write(Name + "-host.batch", inHost);
  std::string out;
  // The bridge batch must run first: it creates the veth pair and moves eth0 into ns, and the host
  // batch can only find eth0 after that. Both runs append to one string, so Error shows the ip
  // output of whichever failed.
  if (RunProgram({"ip", "-n", br, "-batch", a}, &out) != 0 || RunProgram({"ip", "-n", ns, "-batch", b}, &out) != 0) {
    Error = "setting up host " + Name + ": " + out;
    return false;
  }
  // Waits for the host end first, then the bridge end. The bridge end must also reach port state
  // "forwarding". An empty Error from both waits means the host is ready.
  Error = WaitLinksUp(ns, {"eth0"});
  if (Error.empty())
    Error = WaitLinksUp(br, {veth});
  return Error.empty();
}

int TPeerLan::Exec(const std::string& Host, const std::vector<std::string>& Argv, std::string* Output) const
{
  // The host name is turned into its namespace name by Ns. The exit status is that of "ip netns
  // exec", which passes on the program's status.
  return RunProgram(InNetns(Ns(Host), Argv), Output);
}

bool EnterNetns(const std::string& Ns)
{
  // The file opened is the one "ip netns add" creates for the namespace under /run/netns.
  int fd = open(("/run/netns/" + Ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // setns with CLONE_NEWNET moves only the calling thread. The descriptor is closed whether or not
  // the move worked.
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

bool PrivateResolver(const std::string& ResolvConf, const std::string& Hosts)
{
  // unshare with CLONE_NEWNS gives the whole process a copy of the mount table.
  if (unshare(CLONE_NEWNS) != 0)
    return false;
  // Making every mount recursively private keeps the bind mounts below from spreading back to the
  // mount namespace it came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  // Both files are bind-mounted over the system ones. If the second mount fails, the result is
  // false, but the first stays in place.
  return mount(ResolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
         mount(Hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

TLabPeers::~TLabPeers()
{
  // Stopped together: SIGTERM to all first, then each is reaped.
  FWeb.clear();
  // The web fakes are cleared first, then the daemons. Each TPeerProcess stops its process group
  // when it is destroyed.
  FProcs.clear();
}

bool TLabPeers::Snmpd(const std::string& Host, const std::string& Ip, const std::string& SysName)
{
  // FCount is shared by every kind of peer, so tags such as snmpd1 and nmbd2 never repeat, and
  // neither do their files.
  std::string tag = "snmpd" + std::to_string(++FCount);
  // The agent listens only on Ip, UDP port 161. It answers read-only community "public" to the
  // lab's /24.
  std::string conf = FDir.Write(tag + ".conf", "agentAddress udp:" + Ip +
                                                   ":161\nrocommunity public 10.200.0.0/24\n"
                                                   "sysName " +
                                                   SysName + "\n");
  // Each snmpd gets its own persistent folder in the scratch folder, passed below as
  // SNMP_PERSISTENT_DIR.
  mkdir(FDir.File(tag).c_str(), 0700);
  auto p = std::make_unique<TPeerProcess>();
  // "-f" keeps snmpd in the foreground, so the pid TPeerProcess holds stays the daemon's. Its log
  // and pid file go to the scratch folder.
  bool ok = p->Start(InNetns(FLan.Ns(Host), {"env", "SNMP_PERSISTENT_DIR=" + FDir.File(tag), "snmpd", "-f", "-C", "-c",
                                             conf, "-Lf", FDir.File(tag + ".log"), "-p", FDir.File(tag + ".pid")}),
                     FDir.File(tag + ".out"));
  // The process and its check are kept even when Start failed. WaitReady then reports this peer
  // through NotReady instead of passing over it.
  FProcs.push_back(std::move(p));
  // The check uses one try with a 0.3 s timeout and no MIB files (-M /dev/null) for the numeric
  // OID. It passes once the output contains SysName.
  FChecks.push_back(
      {{"snmpget", "-v1", "-c", "public", "-t", "0.3", "-r", "0", "-On", "-M", "/dev/null", Ip, "1.3.6.1.2.1.1.5.0"},
       SysName});
  return ok;
}

bool TLabPeers::Nmbd(const std::string& Host, const std::string& Ip, const std::string& NetbiosName)
{
  std::string tag = "nmbd" + std::to_string(++FCount);
  // Every directory samba would use is pointed into this one per-daemon folder by the config
  // below.
  std::string dir = FDir.File(tag);
  mkdir(dir.c_str(), 0700);
  std::string conf = FDir.Write(
      tag + ".conf", "[global]\nnetbios name = " + NetbiosName +
                         "\nworkgroup = LABGROUP\ninterfaces = eth0\nbind interfaces only = yes\n"
                         "lock directory = " +
                         dir + "\nstate directory = " + dir + "\ncache directory = " + dir +
                         "\npid directory = " + dir + "\nprivate dir = " + dir + "\nncalrpc dir = " + dir + "\n");
  // nmbd also writes below /run/samba: a tmpfs of its own there, in the mount namespace that
  // "ip netns exec" gives it.
  auto p = std::make_unique<TPeerProcess>();
  // conf and dir reach the script as $0 and $1 instead of being pasted into it, so the paths need
  // no quoting. exec replaces the shell, so the pid that TPeerProcess holds is nmbd's.
  bool ok = p->Start(InNetns(FLan.Ns(Host), {"sh", "-c",
                                             ("mkdir -p /run/samba && mount -t tmpfs tmpfs /run/samba && exec nmbd -F "
                                              "--no-process-group -s \"$0\" -l \"$1\""),
                                             conf, dir}),
                     FDir.File(tag + ".out"));
  FProcs.push_back(std::move(p));
  // An nmblookup node status query to Ip; it passes once NetbiosName appears in the output.
  FChecks.push_back({{"nmblookup", "-A", Ip}, NetbiosName});
  return ok;
}

bool TLabPeers::Avahi(const std::string& Host, const std::string& Ip, const std::string& HostName)
{
  std::string tag = "avahi" + std::to_string(++FCount);
  // IPv4 only, on eth0 only, and without D-Bus or wide-area lookups.
  std::string conf =
      FDir.Write(tag + ".conf", "[server]\nhost-name=" + HostName +
                                    "\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=no\nallow-interfaces=eth0\n"
                                    "[publish]\npublish-addresses=yes\n[wide-area]\nenable-wide-area=no\n");
  auto p = std::make_unique<TPeerProcess>();
  // Uses the same sh pattern as Nmbd: a private tmpfs for the daemon's run folder, and conf passed
  // as $0.
  bool ok = p->Start(InNetns(FLan.Ns(Host), {"sh", "-c",
                                             "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && "
                                             "exec avahi-daemon -f \"$0\" --no-drop-root --no-chroot --no-rlimits",
                                             conf}),
                     FDir.File(tag + ".out"));
  FProcs.push_back(std::move(p));
  // A unicast reverse query to port 5353; it passes once the answer contains HostName with
  // ".local" appended.
  FChecks.push_back({{"dig", "-p", "5353", "@" + Ip, "-x", Ip, "+short", "+time=1", "+tries=1"}, HostName + ".local"});
  return ok;
}

bool TLabPeers::Dnsmasq(const std::string& Host, const std::string& Ip, const std::string& HostsText,
                        const std::string& RangeFirst, const std::string& RangeLast,
                        const std::vector<std::string>& Extra)
{
  std::string tag = "dnsmasq" + std::to_string(++FCount);
  std::string hosts = FDir.Write(tag + ".hosts", HostsText);
  // "-k" keeps dnsmasq in the foreground. It reads no config file, no upstream resolvers and no
  // /etc/hosts, only the written hosts file. It logs to its output, which goes to the .out file.
  std::vector<std::string> argv = {"dnsmasq",
                                   "-k",
                                   "--conf-file=/dev/null",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--addn-hosts=" + hosts,
                                   "--interface=eth0",
                                   "--bind-interfaces",
                                   "--user=root",
                                   "--group=root",
                                   "--pid-file=" + FDir.File(tag + ".pid"),
                                   "--log-facility=-"};
  if (!RangeFirst.empty()) {
    // RangeLast is used as given; the lease time is 5 minutes.
    argv.push_back("--dhcp-range=" + RangeFirst + "," + RangeLast + ",255.255.255.0,5m");
    argv.push_back("--dhcp-leasefile=" + FDir.File(tag + ".leases"));
    argv.push_back("--no-ping");
  }
  // Extra goes last, so its options come after every option above.
  argv.insert(argv.end(), Extra.begin(), Extra.end());
  auto p = std::make_unique<TPeerProcess>();
  bool ok = p->Start(InNetns(FLan.Ns(Host), argv), FDir.File(tag + ".out"));
  FProcs.push_back(std::move(p));
  // Ready when it answers for the first name of its hosts file.
  std::size_t sp = HostsText.find_first_of(" \t");
  std::size_t nl = HostsText.find('\n');
  if (sp != std::string::npos)
    FChecks.push_back({{"dig", "@" + Ip, "-x", HostsText.substr(0, sp), "+short", "+time=1", "+tries=1"},
                       HostsText.substr(sp + 1, nl == std::string::npos ? std::string::npos : nl - sp - 1)});
  return ok;
}

bool TLabPeers::Web(const std::string& Host, const std::string& Ip, int Port, int Status, const std::string& Body)
{
  // The fake gets the next shared tag, for example "web4". Its only route is "/", which is also
  // what the check fetches.
  auto w = std::make_unique<THttpFake>(FDir, "web" + std::to_string(++FCount));
  w->Route("/", Status, Body);
  // Wait is false here: readiness is tested by the check below, run from the monitor host, instead
  // of from this thread.
  bool ok = w->Start(Ip, Port, "", "", FLan.Ns(Host), false);
  // The host name is kept beside the fake, so that WebRequests can select a host's fakes.
  FWeb.emplace_back(Host, std::move(w));
  // curl prints only the status code and ignores any proxy. The check passes once the output
  // contains Status.
  FChecks.push_back({{"curl", "-s", "--noproxy", "*", "--connect-timeout", "1", "--max-time", "30", "-o", "/dev/null",
                      "-w", "%{http_code}", "http://" + Ip + ":" + std::to_string(Port) + "/"},
                     std::to_string(Status)});
  return ok;
}

std::size_t TLabPeers::WebRequests(const std::string& Host) const
{
  // The count includes the requests made by the readiness check of Web, since they reach the same
  // log.
  std::size_t n = 0;
  for (auto& [h, w] : FWeb)
    if (h == Host)
      n += w->Requests().size();
  return n;
}

bool TLabPeers::WaitReady(const std::string& MonitorHost, int TimeoutMs)
{
  // One deadline covers all checks together, not each check.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // Checks run in the order the peers were started. A check that has passed is not run again, and
  // each failing one is retried every 50 ms.
  for (auto& c : FChecks) {
    for (;;) {
      std::string out;
      // The exit status is ignored; only the printed text decides.
      FLan.Exec(MonitorHost, c.Argv, &out);
      if (out.find(c.Expect) != std::string::npos)
        break;
      if (std::chrono::steady_clock::now() > end) {
        // Names the program and its last argument, for example "snmpget 1.3.6.1.2.1.1.5.0", with
        // the output of its last try.
        NotReady = c.Argv[0] + " " + c.Argv.back() + " did not give \"" + c.Expect + "\" (last: \"" + out + "\")";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return true;
}
