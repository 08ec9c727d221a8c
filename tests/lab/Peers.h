#pragma once
// Real peers for the discovery tests: daemons from Debian started inside a test's own network
// namespaces, loopback HTTPS fakes with a test CA made by openssl, and the small helpers they need.
// Everything started is stopped by its object's destructor, also when a test fails.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// A scratch folder, removed with everything in it.
class TPeerDir
{
public:
  explicit TPeerDir(const std::string& Tag);
  ~TPeerDir();
  TPeerDir(const TPeerDir&) = delete;
  TPeerDir& operator=(const TPeerDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }
  std::string Write(const std::string& Name, const std::string& Text) const;

private:
  std::string FPath;
};

std::string ReadTextFile(const std::string& FileName);

// A duration in ms with its fraction, for the failure messages of timed assertions.
inline double Ms(std::chrono::steady_clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// Runs a program (no shell) and waits; returns the exit status (-1 when it cannot run). Output is
// appended to *Output when given.
int RunProgram(const std::vector<std::string>& Argv, std::string* Output = nullptr);

// The bound of the wait for links to come up: the kernel's link watch runs as a worker after "ip link set up"
// has returned, and on two cores loaded by the rest of the suite it can run late.
constexpr int LinkUpBoundMs = 30000;

// Waits until each link of namespace ns ("" = the calling thread's) is running: operstate "up", as the
// kernel's link watch sets it when the link has its carrier, and for a bridge port the bridge forwarding on
// it. The same worker turns on the link's queueing discipline; until it has run, packets sent on the link
// are dropped and the link is not listed as running. A link meant to stay down is not waited for.
// "" when they are up; otherwise what was waited for, with the last state seen.
// With SKW_LINK_WAIT_LOG set, each wait appends "<ms> <ns> <links>" to that file, to measure the worker.
std::string WaitLinksUp(const std::string& ns, const std::vector<std::string>& links, int boundMs = LinkUpBoundMs);

// A background process; Stop() (or the destructor) sends SIGTERM, then SIGKILL after a grace time,
// to the process group it leads.
class TPeerProcess
{
public:
  TPeerProcess() = default;
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;
  // Argv[0] is searched on PATH; stdout and stderr go to LogFile (or /dev/null).
  bool Start(const std::vector<std::string>& Argv, const std::string& LogFile = "");
  void Stop();
  bool Running();
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
};

// The argument vector that runs Argv inside network namespace Ns ("ip netns exec").
std::vector<std::string> InNetns(const std::string& Ns, std::vector<std::string> Argv);

// Moves the calling thread into a new, empty network namespace with loopback up. Children spawned
// from this thread afterwards share it. Needs root; false otherwise.
bool EnterPrivateNetns();

// Waits until a TCP port accepts connections (from the calling thread's namespace).
bool WaitForTcpPort(const std::string& Ip, int Port, int TimeoutMs);

// A stalled peer: a TCP port that takes connections and never answers. Closed by the destructor.
class TSilentServer
{
public:
  TSilentServer() = default;
  ~TSilentServer();
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  // Listens on Ip:Port in network namespace Ns (empty: the calling thread's); false when the port cannot
  // be had.
  bool Start(const std::string& Ip, int Port, const std::string& Ns = "");
  // Connections taken and waiting for an answer that never comes.
  int Waiting() const;

private:
  int FFd = -1;
};

// A test certificate authority and a server certificate for the given IP address, made by openssl.
struct TTestCA
{
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;
  // False when openssl fails.
  static bool Make(const TPeerDir& Dir, const std::string& Prefix, const std::string& Ip, TTestCA& Out);
};

// An HTTPS (or plain HTTP) fake in python: Routes maps a path (without query) to "STATUS BODY-FILE";
// the routes file is read on every request, so a test may rewrite it between requests. Every request
// is logged to RequestLog as one line: METHOD PATH?QUERY<TAB>BODY.
class THttpFake
{
public:
  explicit THttpFake(const TPeerDir& Dir, const std::string& Name);
  // CertFile empty: plain HTTP. Ns empty: the calling thread's namespace.
  // Wait: until the port accepts connections.
  bool Start(const std::string& Ip, int Port, const std::string& CertFile = "", const std::string& KeyFile = "",
             const std::string& Ns = "", bool Wait = true);
  void Stop() { FProc.Stop(); }
  // Sets a route's answer: status and body.
  void Route(const std::string& Path, int Status, const std::string& Body);
  std::vector<std::string> Requests() const;
  std::string BaseUrl() const { return FBase; }

private:
  void WriteRoutes();
  const TPeerDir& FDir;
  std::string FName;
  std::string FBase;
  std::map<std::string, std::pair<int, std::string>> FRoutes;
  TPeerProcess FProc;
};
