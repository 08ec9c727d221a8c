// A throw-away LAN of network namespaces for tests that touch the network.
//
// Usage:
//
//   TEST(Something, AgainstARealPeer) {
//     SKW_LAB_OR_SKIP(lab);                              // skipped (never passed) without root
//     TLab::THost mon = lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02");
//     TLab::THost peer = lab->AddHost("peer", "10.200.0.10/24", "b8:27:eb:00:00:10");
//     lab->Sysctl(mon.Ns, "net/ipv4/ping_group_range", "0 2147483647");
//     pid_t web = lab->Start(peer.Ns, {"busybox", "httpd", "-f", "-p", "10.200.0.10:80", "-h", dir});
//     lab->RunIn(mon.Ns, [&] {                            // the code under test runs inside "mon"
//       uint32_t ms;
//       EXPECT_TRUE(PingAddr(StrToIPAddr(peer.Ip), 1000, ms));
//     });
//   }                                                     // everything is removed here, also on failure
//
// - Every host is a namespace of its own with "lo" up and "eth0", a veth whose other end sits on a
//   bridge in the lab's bridge namespace. Give hosts fixed MACs with real vendor prefixes (VendorMac):
//   a veth's random MAC is locally administered, which the known-device rules treat specially.
// - Addresses: use 10.200.<n>.0/24. Each lab has its own bridge, so labs of parallel tests do not
//   meet even with the same addresses. Nothing here routes anywhere but the lab's own namespaces.
// - Names are unique per process and lab ("skw<pid>x<n>-<name>"), so tests may run in parallel.
//   Namespaces left behind by a crashed test process are removed by the next lab that starts.
// - Links: AddHost returns with eth0 running at both ends. A link a test sets up itself is waited for
//   with WaitLinksUp once both its ends are up, before the test lists adapters or sends on it.
// - Setup helpers throw TLabError with the failing command's output; the test fails and the
//   destructor still cleans up.
// - RunIn forks a child that enters the namespace (network, plus a private mount namespace with
//   the namespace's own /sys) and runs the body there; EXPECT/ASSERT failures of the body, from any
//   thread, are reported in the parent at their source lines. Use it for code under test: probe
//   workers, watchers, the whole program (or Start the program binary in the namespace).
//   TProcOptions::Binds bind-mounts files (e.g. a scratch hosts file over /etc/hosts) for the child
//   only; TProcOptions::Env sets variables; TProcOptions::Hostname gives a private host name.
// - Start/Stop run background peers by PID inside a namespace; they are killed when the lab ends
//   (and with the test process, through the parent-death signal). Peers that need more files
//   (snmpd, nmbd, avahi, dnsmasq, web, udhcpc) belong in tests/lab/Peers.*, built on this class.
#pragma once

#include <sys/types.h>

#include "tests/lab/Peers.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TLabError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct TProcOptions
{
  std::vector<std::string> Env;                            // "NAME=value", added to the environment
  std::vector<std::pair<std::string, std::string>> Binds;  // (source file, target path) bind mounts
  std::string Hostname;                                    // private UTS namespace with this name
  std::string Cwd;                                         // working folder
  std::string Log;                                         // Start: stdout and stderr go here
};

struct TCmdResult
{
  int Status = -1;  // exit status; -1 when killed by a signal or the time-out
  bool TimedOut = false;
  std::string Output;  // stdout and stderr together
  bool Ok() const { return Status == 0; }
};

class TLab
{
public:
  struct THost
  {
    std::string Name;  // short name given to AddHost
    std::string Ns;    // namespace name
    std::string Ip;    // IPv4 address without prefix length
    std::string Cidr;  // as given, e.g. 10.200.0.2/24
    std::string Mac;
    std::string Dev = "eth0";
    std::string Port;  // eth0's other end, on the bridge in BridgeNs()
  };

  // A lab, or nullptr with the reason when this process cannot make namespaces (not root).
  static std::unique_ptr<TLab> Create(std::string& whyNot);
  ~TLab();
  TLab(const TLab&) = delete;
  TLab& operator=(const TLab&) = delete;

  const std::string& Prefix() const { return FPrefix; }
  // A scratch folder removed with the lab.
  const std::string& Scratch() const { return FScratch; }
  // Writes a file into the scratch folder; returns its path.
  std::string WriteFile(const std::string& name, const std::string& text, unsigned mode = 0644);

  // A new empty namespace with "lo" up; returns its full name.
  std::string AddNamespace(const std::string& name);
  // The namespace holding the bridge "br0" that every host's eth0 is plugged into.
  const std::string& BridgeNs();
  // A host namespace on the bridge: eth0 with the MAC and IPv4 address (CIDR form), up and running at both
  // ends (WaitLinksUp). Pass gateway to add a default route. IPv6 link-local addresses are not generated.
  THost AddHost(const std::string& name, const std::string& cidr, const std::string& mac,
                const std::string& gateway = "");
  // A MAC with a real vendor prefix (cycling through four vendors), unique per index.
  static std::string VendorMac(unsigned index);

  // "ip -n NS <args>" (args split at blanks); throws TLabError on failure.
  void Ip(const std::string& ns, const std::string& args);
  // WaitLinksUp of Peers.h; throws TLabError with its reason when the bound passes. Call it after every link a
  // test sets up (each end of a veth, once both are up) and before the test lists adapters or sends on it.
  void WaitLinksUp(const std::string& ns, const std::vector<std::string>& links);
  // Waits, with the same bound, until the namespace takes packets for each address: its local route is in
  // place. An IPv6 address ("nodad" too) gets that route from a kernel worker after "ip addr add" has returned;
  // until then packets to it are dropped. Throws TLabError with what was missing when the bound passes.
  void WaitAddressesUsable(const std::string& ns, const std::vector<std::string>& addresses);
  // Waits, with the same bound, until a program in the namespace takes datagrams on a UDP port (a server just
  // started: a client's first requests would otherwise go nowhere). Throws TLabError when the bound passes.
  void WaitUdpPort(const std::string& ns, int port);
  // Writes /proc/sys/<key> inside the namespace, e.g. Sysctl(ns, "net/ipv4/ping_group_range", "0 2147483647").
  void Sysctl(const std::string& ns, const std::string& key, const std::string& value);

  // Bind mounts (for TProcOptions::Binds) under which name lookups end at once: /etc/hosts knows only
  // localhost and the resolver asks the namespace's own loopback, where nothing listens.
  std::vector<std::pair<std::string, std::string>> NoNameServerBinds();

  // Runs a program inside the namespace ("" = the test's own) and waits for it.
  TCmdResult Run(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt = {},
                 int timeoutMs = 20000);
  // Like Run, but throws TLabError with the output when the program fails.
  std::string MustRun(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt = {},
                      int timeoutMs = 20000);

  // Starts a background program inside the namespace; its output goes to opt.Log (default: a file
  // in the scratch folder). Throws TLabError when it cannot be started.
  pid_t Start(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt = {});
  // SIGTERM, then SIGKILL after termWaitMs; reaps it. False when it was not running.
  bool Stop(pid_t pid, int termWaitMs = 2000);
  // True while a started program has not ended (and reaps it once it has).
  bool Running(pid_t pid);

  // Runs body in a forked child inside the namespace; failures come back to the calling test.
  // The child is killed after timeoutMs (a failure).
  void RunIn(const std::string& ns, const std::function<void()>& body, const TProcOptions& opt = {},
             int timeoutMs = 60000);

  // Polls cond every 20 ms until it holds or timeoutMs passes.
  static bool WaitFor(const std::function<bool()>& cond, int timeoutMs);

private:
  TLab(std::string prefix, std::string scratch);
  std::string NsName(const std::string& name) const { return FPrefix + "-" + name; }
  pid_t Spawn(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt, int outFd);

  std::string FPrefix;
  std::string FScratch;
  std::string FBridgeNs;
  std::vector<std::string> FNamespaces;
  std::vector<pid_t> FStarted;
  unsigned FPorts = 0;
};

// Declares `std::unique_ptr<TLab> var` or skips the test (never passes it) when there is no lab.
#define SKW_LAB_OR_SKIP(var)        \
  std::unique_ptr<TLab> var;        \
  {                                 \
    std::string skwWhyNot_;         \
    var = TLab::Create(skwWhyNot_); \
    if (!var)                       \
      GTEST_SKIP() << skwWhyNot_;   \
  }
