/*
 * Builds throw-away LANs from network namespaces by running the ip tool as child processes, and
 * runs commands, background programs or test code inside them. Every child is forked, then joins a
 * namespace through EnterChild: it gets a private mount namespace with the requested binds, host
 * name, environment and working folder before exec or the test body runs. A close-on-exec pipe
 * carries the reason back to the parent when that setup fails. TLab records each namespace it adds
 * and each PID that Start returns; its destructor stops those programs, deletes the namespaces in
 * reverse order and removes the scratch folder. RunIn turns the child's googletest failures into a
 * length-prefixed report, which the parent replays at their source lines.
 */
#include "tests/lab/Lab.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Splits at runs of whitespace, so leading, trailing or repeated blanks give no empty parts: "  a
// b " yields {"a", "b"}.
std::vector<std::string> SplitBlanks(const std::string& s)
{
  std::istringstream in(s);
  std::vector<std::string> parts;
  for (std::string p; in >> p;)
    parts.push_back(p);
  return parts;
}

// Retries after EINTR and after short writes; any other error, or a zero-byte write, ends it
// without a report, and the callers here do not check for that.
void WriteAll(int fd, const std::string& data)
{
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    off += static_cast<size_t>(n);
  }
}

// In a freshly forked child: enter the namespace and apply the options. Returns an error text.
std::string EnterChild(const std::string& ns, const TProcOptions& opt)
{
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing outlives a crashed test process
  // Joins the namespace through the file that "ip netns add" leaves under /run/netns.
  if (!ns.empty()) {
    int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return "cannot open namespace " + ns + ": " + strerror(errno);
    if (setns(fd, CLONE_NEWNET) != 0)
      return "setns " + ns + ": " + strerror(errno);
    close(fd);
  }
  // A private mount namespace is taken whenever a network namespace is joined or binds are
  // requested, so the /sys remount and the bind mounts stay inside this child. Making /
  // recursively private first keeps those mounts from propagating to the host.
  if (!ns.empty() || !opt.Binds.empty()) {
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("unshare mount namespace: ") + strerror(errno);
    if (mount("", "/", nullptr, MS_PRIVATE | MS_REC, nullptr) != 0)
      return std::string("private mounts: ") + strerror(errno);
    if (!ns.empty() && umount2("/sys", MNT_DETACH) == 0)
      mount(ns.c_str(), "/sys", "sysfs", 0, nullptr);  // this namespace's view
    for (const auto& [source, target] : opt.Binds)
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind " + source + " over " + target + ": " + strerror(errno);
  }
  // A new UTS namespace keeps the host name change away from the test process and from other
  // tests.
  if (!opt.Hostname.empty()) {
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(opt.Hostname.data(), opt.Hostname.size()) != 0)
      return std::string("host name: ") + strerror(errno);
  }
  // Entries without '=' are ignored, and setenv overwrites existing variables; since this runs
  // after fork, only the child sees them.
  for (const std::string& e : opt.Env) {
    size_t eq = e.find('=');
    if (eq != std::string::npos)
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  if (!opt.Cwd.empty() && chdir(opt.Cwd.c_str()) != 0)
    return "chdir " + opt.Cwd + ": " + strerror(errno);
  return {};
}

// Waits for a child; kills it when the deadline passes. Returns the wait status, or -1 on time-out.
int WaitChild(pid_t pid, Clock::time_point deadline)
{
  int status = 0;
  for (;;) {
    // Polls every 5 ms with WNOHANG instead of blocking, so the deadline can be checked. After the
    // deadline it sends SIGKILL and reaps with a blocking wait, so no zombie is left, yet it still
    // returns -1. A waitpid error other than EINTR, such as ECHILD for a child already reaped,
    // also gives -1.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid)
      return status;
    if (r < 0 && errno != EINTR)
      return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads a pipe until it closes or the deadline passes.
std::string ReadUntilClosed(int fd, Clock::time_point deadline, bool& timedOut)
{
  std::string out;
  char buf[4096];
  timedOut = false;
  for (;;) {
    // The remaining time is recomputed each round, so repeated EINTR or partial reads cannot
    // stretch the wait past the deadline. A poll error, or end-of-file once every write end is
    // closed, returns what has arrived so far; only the deadline sets timedOut.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      return out;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return out;
    if (r == 0)
      continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Plain runner for the lab's own ip commands (no namespace entered by us).
TCmdResult RunPlain(const std::vector<std::string>& argv, int timeoutMs = 20000)
{
  // stdout and stderr share one pipe. Status stays -1 when pipe or fork fails, on a time-out, or
  // on death by signal; an exec failure gives 127.
  TCmdResult res;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0)
    return res;
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy)
    args.push_back(a.data());
  args.push_back(nullptr);
  // Flushing stdio before fork keeps buffered output from being written twice, once by each
  // process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(p[1], 1);
    dup2(p[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must close its write end, or the read below would never see end-of-file.
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return res;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  res.Output = ReadUntilClosed(p[0], deadline, res.TimedOut);
  close(p[0]);
  // The child gets one more second after the read deadline to exit before WaitChild kills it.
  int status = WaitChild(pid, deadline + std::chrono::seconds(1));
  if (status >= 0 && WIFEXITED(status) && !res.TimedOut)
    res.Status = WEXITSTATUS(status);
  return res;
}

void KillPidsIn(const std::string& ns)
{
  // "ip netns pids" prints the PIDs inside the namespace, separated by whitespace; PID 1 and this
  // process are never killed.
  TCmdResult r = RunPlain({"ip", "netns", "pids", ns}, 5000);
  for (const std::string& p : SplitBlanks(r.Output)) {
    pid_t pid = static_cast<pid_t>(std::atol(p.c_str()));
    if (pid > 1 && pid != getpid())
      kill(pid, SIGKILL);
  }
}

// Namespaces of test processes that died without cleaning up ("skw<pid>x<n>-...").
void RemoveStaleNamespaces()
{
  // Only names made of "skw", digits and then 'x' are considered: "skw4123x0-br" gives the PID
  // text "4123". A namespace counts as stale only when kill(pid, 0) fails with ESRCH (no such
  // process); a live owner or EPERM keeps it.
  DIR* d = opendir("/run/netns");
  if (!d)
    return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("skw", 0) != 0)
      continue;
    size_t x = name.find('x', 3);
    if (x == std::string::npos || x == 3)
      continue;
    std::string pidText = name.substr(3, x - 3);
    if (!std::all_of(pidText.begin(), pidText.end(), ::isdigit))
      continue;
    pid_t pid = static_cast<pid_t>(std::atol(pidText.c_str()));
    if (kill(pid, 0) != 0 && errno == ESRCH)
      stale.push_back(name);
  }
  closedir(d);
  // Processes still inside are killed before the namespace is deleted, as the destructor does.
  for (const std::string& ns : stale) {
    KillPidsIn(ns);
    RunPlain({"ip", "netns", "del", ns}, 5000);
  }
}

}  // namespace

std::unique_ptr<TLab> TLab::Create(std::string& whyNot)
{
  // Besides a missing root, a scratch folder that cannot be made or a bridge namespace that cannot
  // be created also give nullptr with whyNot set.
  if (geteuid() != 0) {
    whyNot = "network namespaces need root";
    return nullptr;
  }
  // The counter is shared by every lab in the process, so a second lab gets a new prefix, such as
  // "skw4123x1". The scratch path begins with that prefix, which is what the destructor checks
  // before removing it.
  static std::atomic<unsigned> counter{0};
  std::string prefix = "skw" + std::to_string(getpid()) + "x" + std::to_string(counter++);
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    whyNot = std::string("no scratch folder: ") + strerror(errno);
    return nullptr;
  }
  // This process's own namespaces are never counted as stale, because its PID is alive.
  RemoveStaleNamespaces();
  std::unique_ptr<TLab> lab(new TLab(prefix, tmpl));
  try {
    // Creating the bridge namespace at once proves that namespaces can be made here. On failure
    // the unique_ptr destroys the lab, whose destructor deletes any namespaces already recorded
    // and the scratch folder.
    lab->BridgeNs();
  } catch (const TLabError& e) {
    whyNot = std::string("cannot make network namespaces here: ") + e.what();
    return nullptr;
  }
  return lab;
}

TLab::TLab(std::string prefix, std::string scratch) : FPrefix(std::move(prefix)), FScratch(std::move(scratch)) {}

TLab::~TLab()
{
  // Iterates over a copy because Stop erases from FStarted; each program gets 500 ms after
  // SIGTERM.
  for (pid_t pid : std::vector<pid_t>(FStarted))
    Stop(pid, 500);
  // hosts first, the bridge last
  for (auto it = FNamespaces.rbegin(); it != FNamespaces.rend(); ++it) {
    KillPidsIn(*it);
    RunPlain({"ip", "netns", "del", *it}, 5000);
  }
  // The prefix check limits rm -rf to folders this class made under /tmp.
  if (!FScratch.empty() && FScratch.rfind("/tmp/skw", 0) == 0)
    RunPlain({"rm", "-rf", FScratch}, 10000);
}

std::string TLab::WriteFile(const std::string& name, const std::string& text, unsigned mode)
{
  // Written beside and renamed into place: a program started from an earlier copy may still be reading it.
  std::string path = FScratch + "/" + name, tmp = path + ".tmp";
  std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  // A failure to open, write or close the stream shows up in !f after close.
  if (!f || chmod(tmp.c_str(), mode) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0)
    throw TLabError("cannot write " + path);
  return path;
}

std::string TLab::AddNamespace(const std::string& name)
{
  std::string ns = NsName(name);
  // The namespace is recorded only after "ip netns add" succeeds. If bringing lo up then throws,
  // the namespace is already recorded, so the destructor still deletes it.
  TCmdResult r = RunPlain({"ip", "netns", "add", ns});
  if (!r.Ok())
    throw TLabError("ip netns add " + ns + ": " + r.Output);
  FNamespaces.push_back(ns);
  Ip(ns, "link set lo up");
  return ns;
}

const std::string& TLab::BridgeNs()
{
  // Created once, on first use, and shared by every host of this lab.
  if (FBridgeNs.empty()) {
    std::string ns = AddNamespace("br");
    Ip(ns, "link add br0 type bridge");
    Ip(ns, "link set br0 up");
    FBridgeNs = ns;
  }
  return FBridgeNs;
}

TLab::THost TLab::AddHost(const std::string& name, const std::string& cidr, const std::string& mac,
                          const std::string& gateway)
{
  THost h;
  h.Name = name;
  h.Cidr = cidr;
  h.Ip = cidr.substr(0, cidr.find('/'));
  h.Mac = mac;
  const std::string& br = BridgeNs();
  h.Ns = AddNamespace(name);
  // Ports are numbered v1, v2, ... per lab; they live in this lab's bridge namespace, so the same
  // names in other labs do not clash.
  std::string port = "v" + std::to_string(++FPorts);
  // The veth is created inside the host namespace and its peer is moved straight into the bridge
  // namespace, so neither end ever sits in the test's own namespace.
  Ip(h.Ns, "link add eth0 type veth peer name " + port + " netns " + br);
  Ip(br, "link set " + port + " master br0");
  Ip(br, "link set " + port + " up");
  Ip(h.Ns, "link set eth0 address " + mac);
  Ip(h.Ns, "link set eth0 addrgenmode none");
  Ip(h.Ns, "addr add " + cidr + " dev eth0");
  Ip(h.Ns, "link set eth0 up");
  h.Port = port;
  WaitLinksUp(h.Ns, {"eth0"});
  WaitLinksUp(br, {port});
  if (!gateway.empty())
    Ip(h.Ns, "route add default via " + gateway);
  return h;
}

std::string TLab::VendorMac(unsigned index)
{
  // index % 4 picks the vendor prefix and the low 24 bits fill the last three bytes: index 5 gives
  // 00:15:5d:00:00:05, and index 4 gives 00:00:0c:00:00:04.
  static const char* const prefixes[] = {"00:00:0c", "00:15:5d", "b8:27:eb", "00:0c:29"};
  char buf[32];
  snprintf(buf, sizeof buf, "%s:%02x:%02x:%02x", prefixes[index % 4], (index >> 16) & 0xFF, (index >> 8) & 0xFF,
           index & 0xFF);
  return buf;
}

void TLab::Ip(const std::string& ns, const std::string& args)
{
  // With ns empty, "-n" is left out and the command acts on the test's own namespace. Because args
  // are split at blanks, no single argument can contain a space.
  std::vector<std::string> argv = {"ip"};
  if (!ns.empty())
    argv.insert(argv.end(), {"-n", ns});
  for (const std::string& a : SplitBlanks(args))
    argv.push_back(a);
  TCmdResult r = RunPlain(argv);
  if (!r.Ok())
    throw TLabError("ip -n " + ns + " " + args + ": " + r.Output);
}

void TLab::WaitLinksUp(const std::string& ns, const std::vector<std::string>& links)
{
  // The leading :: calls the free function from Peers.h, not this member; a non-empty result is
  // its reason for failing.
  std::string why = ::WaitLinksUp(ns, links);
  if (!why.empty())
    throw TLabError(why);
}

void TLab::WaitAddressesUsable(const std::string& ns, const std::vector<std::string>& addresses)
{
  std::string missing;
  auto local = [&](const char* family) {
    return RunPlain({"ip", family, "-n", ns, "route", "show", "table", "local"}, 5000).Output;
  };
  bool usable = WaitFor(
      [&] {
        std::string v4 = local("-4"), v6 = local("-6");
        missing.clear();
        for (const std::string& a : addresses)
          if ((a.find(':') == std::string::npos ? v4 : v6).find("local " + a + " ") == std::string::npos)
            missing += " " + a;
        return missing.empty();
      },
      LinkUpBoundMs);
  if (!usable)
    throw TLabError("waited " + std::to_string(LinkUpBoundMs / 1000) + " s for the local routes of" + missing + " in " +
                    ns);
}

void TLab::WaitUdpPort(const std::string& ns, int port)
{
  // ss -H drops the header, and -lun lists listening UDP sockets numerically, so any output line
  // means a socket holds the port.
  const std::string sport = "sport = :" + std::to_string(port);
  if (!WaitFor([&] { return !Run(ns, {"ss", "-Hlun", sport}, {}, 5000).Output.empty(); }, LinkUpBoundMs))
    throw TLabError("waited " + std::to_string(LinkUpBoundMs / 1000) + " s for a program to take UDP port " +
                    std::to_string(port) + " in " + ns);
}

void TLab::Sysctl(const std::string& ns, const std::string& key, const std::string& value)
{
  // Key and value reach sh -c as $0 and $1, so the shell never parses them as code. Running inside
  // the namespace makes the write hit that namespace's per-network settings.
  MustRun(ns, {"sh", "-c", "printf '%s\\n' \"$1\" > \"/proc/sys/$0\"", key, value});
}

std::vector<std::pair<std::string, std::string>> TLab::NoNameServerBinds()
{
  // Both files go into the scratch folder and come back as (source, target) pairs ready for
  // TProcOptions::Binds; calling this again overwrites the same two files.
  return {{WriteFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"), "/etc/resolv.conf"},
          {WriteFile("hosts", "127.0.0.1 localhost\n"), "/etc/hosts"}};
}

pid_t TLab::Spawn(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt, int outFd)
{
  if (argv.empty())
    throw TLabError("no program to run");
  // execvp takes non-const char*, so the arguments are copied into strings that stay alive across
  // the fork.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy)
    args.push_back(a.data());
  args.push_back(nullptr);
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0)
    throw TLabError("pipe");
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(errPipe[0]);
    std::string err = EnterChild(ns, opt);
    if (err.empty()) {
      // stdin comes from /dev/null, so the program never reads the test's input. The dup2 copies
      // of outFd on stdout and stderr lose close-on-exec and so survive exec.
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      dup2(outFd, 1);
      dup2(outFd, 2);
      execvp(args[0], args.data());
      err = std::string("exec ") + args[0] + ": " + strerror(errno);
    }
    WriteAll(errPipe[1], err);
    _exit(127);
  }
  close(errPipe[1]);
  if (pid < 0) {
    close(errPipe[0]);
    throw TLabError("fork failed");
  }
  // The pipe closes on exec (success) or carries the reason of the failure.
  bool timedOut;
  // Ten seconds bounds the child's namespace setup. A time-out returns empty text, and the program
  // is then treated as started.
  std::string err = ReadUntilClosed(errPipe[0], Clock::now() + std::chrono::seconds(10), timedOut);
  close(errPipe[0]);
  // The child has exited with 127 or is about to; it is reaped before throwing, so no zombie is
  // left.
  if (!err.empty()) {
    WaitChild(pid, Clock::now() + std::chrono::seconds(2));
    throw TLabError(err);
  }
  return pid;
}

TCmdResult TLab::Run(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt,
                     int timeoutMs)
{
  TCmdResult res;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0)
    throw TLabError("pipe");
  pid_t pid;
  // If Spawn throws, both pipe ends are closed before rethrowing.
  try {
    pid = Spawn(ns, argv, opt, p[1]);
  } catch (...) {
    close(p[0]);
    close(p[1]);
    throw;
  }
  // Once the parent's write end is closed, end-of-file comes only after the program, and any
  // process that inherited its stdout, have closed theirs.
  close(p[1]);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  res.Output = ReadUntilClosed(p[0], deadline, res.TimedOut);
  close(p[0]);
  // After a read time-out the child is killed at once; otherwise it gets one more second. Either
  // way Status stays -1.
  int status = WaitChild(pid, res.TimedOut ? Clock::now() : deadline + std::chrono::seconds(1));
  if (status < 0)
    res.TimedOut = true;
  if (!res.TimedOut && WIFEXITED(status))
    res.Status = WEXITSTATUS(status);
  return res;
}

std::string TLab::MustRun(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt,
                          int timeoutMs)
{
  TCmdResult r = Run(ns, argv, opt, timeoutMs);
  if (!r.Ok()) {
    std::string cmd;
    // Joins the arguments with blanks for the error text, for example "in skw4123x0-mon: ss -Hlun
    // sport = :53 -> status 1" followed by the output.
    for (const auto& a : argv)
      cmd += (cmd.empty() ? "" : " ") + a;
    throw TLabError("in " + (ns.empty() ? std::string("the test's namespace") : ns) + ": " + cmd + " -> " +
                    (r.TimedOut ? "timed out" : "status " + std::to_string(r.Status)) + "\n" + r.Output);
  }
  return r.Output;
}

pid_t TLab::Start(const std::string& ns, const std::vector<std::string>& argv, const TProcOptions& opt)
{
  // Default logs are numbered by the count of programs still tracked, so after a Stop a later
  // Start can reuse a name; O_APPEND then adds to that file instead of replacing it.
  std::string log = opt.Log;
  if (log.empty())
    log = FScratch + "/proc" + std::to_string(FStarted.size() + 1) + ".log";
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    throw TLabError("cannot open log " + log);
  pid_t pid;
  try {
    pid = Spawn(ns, argv, opt, fd);
  } catch (...) {
    close(fd);
    throw;
  }
  // Once Spawn has returned, the child holds its own copy of the log descriptor.
  close(fd);
  FStarted.push_back(pid);
  return pid;
}

bool TLab::Stop(pid_t pid, int termWaitMs)
{
  // Only PIDs recorded by Start are touched, so an unknown or already stopped PID returns false.
  // The entry is erased first; if waitpid reaps the program here, it had already ended, and the
  // result is false.
  auto it = std::find(FStarted.begin(), FStarted.end(), pid);
  if (it == FStarted.end())
    return false;
  FStarted.erase(it);
  int status;
  if (waitpid(pid, &status, WNOHANG) == pid)
    return false;
  kill(pid, SIGTERM);
  WaitChild(pid, Clock::now() + std::chrono::milliseconds(termWaitMs));  // kills after the wait
  return true;
}

bool TLab::Running(pid_t pid)
{
  // Once a PID is reaped here it is forgotten, so later Running or Stop calls on it return false;
  // a waitpid error also counts as ended.
  if (std::find(FStarted.begin(), FStarted.end(), pid) == FStarted.end())
    return false;
  int status;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0)
    return true;
  FStarted.erase(std::find(FStarted.begin(), FStarted.end(), pid));
  return false;
}

void TLab::RunIn(const std::string& ns, const std::function<void()>& body, const TProcOptions& opt, int timeoutMs)
{
  int p[2];
  // ASSERT_* here return from this void function with a fatal failure before anything is forked.
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string report;
    auto add = [&](int type, const char* file, int line, const std::string& msg) {
      std::string f = file ? file : "";
      report += std::to_string(type) + "\n" + std::to_string(line) + "\n" + std::to_string(f.size()) + "\n" + f +
                std::to_string(msg.size()) + "\n" + msg;
    };
    std::string err = EnterChild(ns, opt);
    if (!err.empty()) {
      add(testing::TestPartResult::kFatalFailure, __FILE__, __LINE__, "RunIn: " + err);
    } else {
      testing::TestPartResultArray results;
      {
        // both: other threads report globally, this thread may have a reporter of its own
        testing::ScopedFakeTestPartResultReporter allThreads(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        testing::ScopedFakeTestPartResultReporter thisThread(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Exceptions from the body become failures here, so they reach the report instead of
        // ending the child abnormally.
        try {
          body();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "exception inside RunIn: " << e.what();
        } catch (...) {
          ADD_FAILURE() << "unknown exception inside RunIn";
        }
      }
      // Successes are dropped; skips are passed on and become failures in the parent.
      for (int i = 0; i < results.size(); i++) {
        const testing::TestPartResult& r = results.GetTestPartResult(i);
        if (r.type() == testing::TestPartResult::kSuccess)
          continue;
        add(r.type(), r.file_name(), r.line_number(), r.message());
      }
    }
    WriteAll(p[1], report);
    close(p[1]);
    fflush(nullptr);
    // _exit skips the destructors and atexit handlers inherited from the test process; the report
    // pipe alone carries the child's outcome.
    _exit(0);
  }
  close(p[1]);
  ASSERT_GE(pid, 0) << "fork failed";
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut;
  std::string report = ReadUntilClosed(p[0], deadline, timedOut);
  close(p[0]);
  // After a read time-out the child is killed at once; otherwise it gets two more seconds to exit.
  int status = WaitChild(pid, timedOut ? Clock::now() : deadline + std::chrono::seconds(2));
  if (timedOut || status < 0) {
    ADD_FAILURE() << "RunIn(" << ns << "): the body did not end within " << timeoutMs << " ms";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "RunIn(" << ns << "): the child died"
                  << (WIFSIGNALED(status) ? " by signal " + std::to_string(WTERMSIG(status)) : std::string());
  }
  // type \n line \n filelen \n file msglen \n msg
  size_t pos = 0;
  // Reads one decimal number up to the next newline and moves pos past it; returns false when no
  // newline is left.
  auto number = [&](long& v) {
    size_t nl = report.find('\n', pos);
    if (nl == std::string::npos)
      return false;
    v = std::atol(report.substr(pos, nl - pos).c_str());
    pos = nl + 1;
    return true;
  };
  auto text = [&](std::string& s) {
    long n;
    // A negative length, or one running past the end of the report (as when a killed child cut it
    // short), stops parsing with the "damaged report" failure.
    if (!number(n) || n < 0 || pos + size_t(n) > report.size())
      return false;
    s = report.substr(pos, size_t(n));
    pos += size_t(n);
    return true;
  };
  while (pos < report.size()) {
    long type, line;
    std::string file, msg;
    if (!number(type) || !number(line) || !text(file) || !text(msg)) {
      ADD_FAILURE() << "RunIn: damaged report from the child";
      break;
    }
    // A skip in the child cannot skip the parent's test, so it becomes a nonfatal failure with a
    // marked message; every type except fatal is reported as nonfatal.
    if (type == testing::TestPartResult::kSkip)
      msg = "skipped inside RunIn: " + msg;
    auto kind = type == testing::TestPartResult::kFatalFailure ? testing::TestPartResult::kFatalFailure
                                                               : testing::TestPartResult::kNonFatalFailure;
    // Records the failure at the child's file and line without returning, so every record is
    // replayed and the caller continues after RunIn even on a fatal one.
    GTEST_MESSAGE_AT_(file.empty() ? nullptr : file.c_str(), static_cast<int>(line), msg.c_str(), kind);
  }
}

bool TLab::WaitFor(const std::function<bool()>& cond, int timeoutMs)
{
  // cond is tested before the deadline, so a timeout of 0 still evaluates it once. With 20 ms
  // sleeps, the wait can overrun timeoutMs by up to 20 ms plus one evaluation of cond.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cond())
      return true;
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
