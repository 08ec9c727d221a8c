/*
 * Starts and stops the external programs of the lab tests, and waits for what they set up.
 * RunProgram and TPeerProcess both fork through Spawn, which gives each child its own process
 * group and only the standard descriptors. RunProgram collects the output and waits, while
 * TPeerProcess keeps the pid and later signals the group. TPeerDir gives a scratch folder whose
 * files are replaced by rename. THttpFake writes its routes and an embedded python server there
 * and starts it, in a namespace through InNetns when asked. WaitLinksUp polls ip's link listing;
 * TSilentServer, WaitForTcpPort and TTestCA give stalled ports, port polling and openssl-made
 * certificates.
 */
#include "tests/lab/Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

// The fake web server: status and body per path from a routes file, every request logged.
const char* HttpFakeScript = R"PY(
import http.server, json, ssl, sys, threading
ip, port, routes_file, log_file, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
lock = threading.Lock()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def answer(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n).decode('utf-8', 'replace') if n else ''
        with lock, open(log_file, 'a') as f:
            f.write('%s %s\t%s\n' % (self.command, self.path, body))
        path = self.path.split('?')[0]
        routes = json.load(open(routes_file))
        status, data = routes.get(path, [404, ''])
        data = data.encode('utf-8', 'surrogateescape')
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.send_header('Content-Type', 'text/html')
        self.end_headers()
        self.wfile.write(data)
    do_GET = answer
    do_POST = answer
class S(http.server.ThreadingHTTPServer):
    daemon_threads = True
# The port takes connections only once TLS is ready: a client that connects is served.
s = S((ip, port), H, bind_and_activate=False)
if cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
s.server_bind()
s.server_activate()
s.serve_forever()
)PY";

std::string JsonString(const std::string& s)
{
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else
      out += char(c);
  }
  return out + "\"";
}

}  // namespace

TPeerDir::TPeerDir(const std::string& Tag)
{
  // mkdtemp writes the random part into its argument, hence the writable copy. Tag "lan" gives,
  // for example, /tmp/skw-lan-Ab12Cd.
  std::string tmpl = "/tmp/skw-" + Tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  // Throws on failure, so every constructed object has a path.
  if (!mkdtemp(buf.data()))
    throw std::runtime_error("mkdtemp failed");
  FPath = buf.data();
}

TPeerDir::~TPeerDir()
{
  // Removes only a path with the prefix the constructor uses.
  if (!FPath.empty() && FPath.rfind("/tmp/skw-", 0) == 0)
    RunProgram({"rm", "-rf", FPath});
}

std::string TPeerDir::Write(const std::string& Name, const std::string& Text) const
{
  // Written beside and renamed into place: a peer started from an earlier copy (the web fakes share one
  // script) may still be reading it, and must never find it cut short.
  static std::atomic<unsigned> Count{0};
  // The temporary name carries the pid and a process-wide atomic counter. Writers in other threads
  // or processes therefore never share a temporary file.
  std::string f = File(Name), tmp = f + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(++Count);
  // The unnamed stream is flushed and closed at the end of this statement, before the rename.
  // Write errors are not reported.
  std::ofstream(tmp, std::ios::binary) << Text;
  std::rename(tmp.c_str(), f.c_str());
  return f;
}

std::string ReadTextFile(const std::string& FileName)
{
  std::ifstream f(FileName, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

pid_t Spawn(const std::vector<std::string>& Argv, int OutFd)
{
  // The argument array is built before fork, so the child does no allocation before exec.
  std::vector<char*> args;
  for (auto& a : Argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads a process group of its own, so Stop can signal -pid and reach what the child
    // starts.
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // With OutFd at -1, the child keeps the parent's stdout and stderr.
    if (OutFd >= 0) {
      dup2(OutFd, 1);
      dup2(OutFd, 2);
    }
    // Only the standard descriptors cross into the peer.
    for (int fd = 3; fd < 1024; fd++)
      close(fd);
    execvp(args[0], args.data());
    // A failed exec exits with 127, which RunProgram returns as the status.
    _exit(127);
  }
  return pid;
}

}  // namespace

int RunProgram(const std::vector<std::string>& Argv, std::string* Output)
{
  int fds[2];
  // O_CLOEXEC keeps the pipe out of other children. dup2 in Spawn still gives this child the write
  // end as its stdout and stderr.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  pid_t pid = Spawn(Argv, fds[1]);
  // The parent's write end must be closed now, or read below would never see end of file. The loop
  // ends only when every process holding the write end has closed it or exited.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  // Reads until end of file; an interrupted read is retried, and any other error ends the loop.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && Output)
      Output->append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal gives -1, the same as a program that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The state of each link in "ip -d -o link show": its operstate, and "forwarding" for a bridge port whose
// bridge forwards on it.
struct TLinkState
{
  // The operstate word, such as "UP" or "DOWN".
  std::string Oper;
  // The bridge port state, such as "forwarding"; empty for a link that is not a bridge port.
  std::string Port;
};

// "ip [-n ns] args..."; its exit status, with what it printed in *out.
int RunIp(const std::string& ns, std::vector<std::string> args, std::string* out)
{
  std::vector<std::string> argv = {"ip"};
  // ns empty: ip runs in the calling thread's namespace.
  if (!ns.empty())
    argv.insert(argv.end(), {"-n", ns});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, out);
}

std::map<std::string, TLinkState> LinkStates(const std::string& ns)
{
  std::string out;
  // The exit status is ignored: a failed listing leaves the map empty, and WaitLinksUp then
  // reports each link as missing.
  RunIp(ns, {"-d", "-o", "link", "show"}, &out);
  std::map<std::string, TLinkState> states;
  std::istringstream lines(out);
  // 3: v1@if2: <BROADCAST,...> mtu 1500 qdisc noqueue master br0 state UP mode ... bridge_slave state forwarding ...
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos)
      continue;
    // "3: v1@if2: ..." gives "v1", ending at '@'. "1: lo: ..." gives "lo", ending at ':'.
    size_t end = line.find_first_of("@:", colon + 2);
    if (end == std::string::npos)
      continue;
    TLinkState& st = states[line.substr(colon + 2, end - colon - 2)];
    auto word = [&](const std::string& key) {
      // find returns the first match. " state " therefore finds the operstate, which comes before
      // the later " bridge_slave state " words.
      size_t at = line.find(key);
      if (at == std::string::npos)
        return std::string();
      at += key.size();
      // With no space after the word, npos - at takes the rest of the line.
      return line.substr(at, line.find(' ', at) - at);
    };
    st.Oper = word(" state ");
    if (line.find(" bridge_slave ") != std::string::npos)
      st.Port = word(" bridge_slave state ");
  }
  return states;
}

}  // namespace

std::string WaitLinksUp(const std::string& ns, const std::vector<std::string>& links, int boundMs)
{
  using Clock = std::chrono::steady_clock;
  // Polls every 5 ms. A link passes when its operstate is "UP" and, if it is a bridge port, its
  // port state is "forwarding".
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(boundMs);
  std::string last;
  for (;;) {
    std::map<std::string, TLinkState> states = LinkStates(ns);
    // Rebuilt on each round, so on time-out it holds only the last state seen, for example " eth0
    // DOWN" or " v3 UP port learning".
    last.clear();
    for (const std::string& link : links) {
      auto it = states.find(link);
      if (it == states.end())
        last += " " + link + " missing";
      else if (it->second.Oper != "UP" || (!it->second.Port.empty() && it->second.Port != "forwarding"))
        last += " " + link + " " + it->second.Oper + (it->second.Port.empty() ? "" : " port " + it->second.Port);
    }
    if (last.empty())
      break;
    if (Clock::now() >= deadline) {
      std::string names;
      for (const std::string& link : links)
        names += " " + link;
      // boundMs 30000 gives "waited 30 s for eth0 in skw4242a-h1 to be up; last seen: eth0 DOWN".
      return "waited " + std::to_string(boundMs / 1000) + " s for" + names + " in " +
             (ns.empty() ? std::string("the test's namespace") : ns) + " to be up; last seen:" + last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The time is measured before the extra "link set up" below, so the log shows only the wait
  // itself.
  const long long upMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The worker sets the state a moment before it turns the queue on, under the lock every change of a link
  // takes. A change that changes nothing goes through only once the worker has let go of it.
  for (const std::string& link : links) {
    std::string out;
    // A failure here ends the wait with ip's output, even though the links were seen up.
    if (RunIp(ns, {"link", "set", "dev", link, "up"}, &out) != 0)
      return "ip link set dev " + link + " up in " + ns + ": " + out;
  }
  if (const char* log = std::getenv("SKW_LINK_WAIT_LOG")) {
    // For example "12 skw4242a-h1 eth0"; "-" stands for the calling thread's namespace.
    std::string line = std::to_string(upMs) + " " + (ns.empty() ? "-" : ns);
    for (const std::string& link : links)
      line += " " + link;
    line += "\n";
    // O_APPEND makes each write land at the current end of the file, also when several test
    // processes share the log.
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());  // one short write: lines do not mix
      close(fd);
    }
  }
  return {};
}

bool TPeerProcess::Start(const std::vector<std::string>& Argv, const std::string& LogFile)
{
  // Stops any earlier process first, so one object tracks at most one.
  Stop();
  // The log is opened for appending, so a restart adds to it. If opening fails, fd is -1 and the
  // child keeps this process's output.
  int fd = open(LogFile.empty() ? "/dev/null" : LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  FPid = Spawn(Argv, fd);
  if (fd >= 0)
    close(fd);
  // True once fork succeeded, even if exec fails afterwards: that child then exits with 127.
  return FPid > 0;
}

bool TPeerProcess::Running()
{
  if (FPid <= 0)
    return false;
  int status;
  // Reaps a child that has exited and forgets its pid, so later Stop calls do nothing.
  if (waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

void TPeerProcess::Stop()
{
  if (FPid <= 0)
    return;
  // SIGTERM goes to the group and to the pid itself.
  kill(-FPid, SIGTERM);
  kill(FPid, SIGTERM);
  // A grace time of 200 polls of 10 ms, about 2 s.
  for (int i = 0; i < 200; i++) {
    int status;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      kill(-FPid, SIGKILL);  // anything it left in its group
      FPid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After the grace time, SIGKILL and a blocking wait, so the child is always reaped before FPid
  // is reset.
  kill(-FPid, SIGKILL);
  kill(FPid, SIGKILL);
  int status;
  waitpid(FPid, &status, 0);
  FPid = -1;
}

std::vector<std::string> InNetns(const std::string& Ns, std::vector<std::string> Argv)
{
  // {"snmpd", "-f"} in "skw1a-h1" becomes {"ip", "netns", "exec", "skw1a-h1", "snmpd", "-f"}.
  Argv.insert(Argv.begin(), {"ip", "netns", "exec", Ns});
  return Argv;
}

bool EnterPrivateNetns()
{
  // Checks root first, so without it nothing changes.
  if (geteuid() != 0)
    return false;
  if (unshare(CLONE_NEWNET) != 0)
    return false;
  // Loopback starts down in a new network namespace. ip is forked from this thread, so it runs in
  // the new namespace and turns lo up there.
  return RunProgram({"ip", "link", "set", "lo", "up"}) == 0;
}

bool WaitForTcpPort(const std::string& Ip, int Port, int TimeoutMs)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // A fresh socket for each try, because a socket whose connect failed is not reused. A refused
    // port is retried after 20 ms.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    inet_pton(AF_INET, Ip.c_str(), &a.sin_addr);
    // A port that only accepts, such as a TSilentServer, also counts as open.
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TSilentServer::~TSilentServer()
{
  if (FFd >= 0)
    close(FFd);
}

bool TSilentServer::Start(const std::string& Ip, int Port, const std::string& Ns)
{
  // Closes any earlier socket, so one object listens on at most one port.
  if (FFd >= 0)
    close(FFd);
  FFd = -1;
  // The socket is made by this thread inside Ns; it stays there when the thread goes back to its own.
  int own = -1;
  if (!Ns.empty()) {
    // The thread's own namespace is held open by a descriptor, so the thread can go back to it
    // after creating the socket.
    own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + Ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
      close(target);
    if (!entered) {
      if (own >= 0)
        close(own);
      return false;
    }
  }
  FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A fresh server may take the port of one just closed.
  const int reuse = 1;
  if (FFd >= 0)
    setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (own >= 0) {
    // A thread that cannot return would keep running in the lab namespace, so this throws rather
    // than returning false.
    if (setns(own, CLONE_NEWNET) != 0)
      throw std::runtime_error("cannot return to the test's own network namespace");
    close(own);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(Port));
  inet_pton(AF_INET, Ip.c_str(), &a.sin_addr);
  // Backlog 4: the listen queue holds a few connections that are never accepted.
  return FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(FFd, 4) == 0;
}

int TSilentServer::Waiting() const
{
  // For a listening socket the kernel reports its accept queue's length as the unacknowledged count.
  tcp_info info{};
  socklen_t size = sizeof info;
  // No socket, or a failed query, counts as 0 waiting.
  if (FFd < 0 || getsockopt(FFd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
    return 0;
  return int(info.tcpi_unacked);
}

bool TTestCA::Make(const TPeerDir& Dir, const std::string& Prefix, const std::string& Ip, TTestCA& Out)
{
  std::string p = Dir.File(Prefix);
  Out.CaFile = p + "-ca.pem";
  Out.CertFile = p + "-server.pem";
  Out.KeyFile = p + "-server.key";
  std::string caKey = p + "-ca.key", csr = p + "-server.csr",
              ext = Dir.Write(Prefix + "-ext.cnf", "subjectAltName=IP:" + Ip + "\nbasicConstraints=CA:FALSE\n");
  std::string out;
  // Three openssl steps: a self-signed CA with its key, a server key and request with CN=Ip, and
  // the request signed by the CA, valid for 2 days. && stops at the first step that fails; its
  // output stays in out.
  return RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", caKey, "-out", Out.CaFile, "-days", "2", "-subj", "/CN=Skeldwatch test CA " + Prefix},
                    &out) == 0 &&
         RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     Out.KeyFile, "-out", csr, "-subj", "/CN=" + Ip},
                    &out) == 0 &&
         RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", Out.CaFile, "-CAkey", caKey, "-CAcreateserial",
                     "-out", Out.CertFile, "-days", "2", "-extfile", ext},
                    &out) == 0;
}

THttpFake::THttpFake(const TPeerDir& Dir, const std::string& Name) : FDir(Dir), FName(Name) {}

void THttpFake::WriteRoutes()
{
  // Route("/", 200, "ok") gives {"/":[200,"ok"]}. The std::map writes the paths in sorted order.
  std::string j = "{";
  for (auto& [path, r] : FRoutes) {
    if (j.size() > 1)
      j += ",";
    j += JsonString(path) + ":[" + std::to_string(r.first) + "," + JsonString(r.second) + "]";
  }
  j += "}";
  // Written beside and renamed, so the server never reads half a file.
  std::string tmp = FDir.Write(FName + "-routes.tmp", j);
  std::rename(tmp.c_str(), FDir.File(FName + "-routes.json").c_str());
}

void THttpFake::Route(const std::string& Path, int Status, const std::string& Body)
{
  // The file is rewritten at once. The server reads it on each request, so the new answer holds
  // from the next request on.
  FRoutes[Path] = {Status, Body};
  WriteRoutes();
}

bool THttpFake::Start(const std::string& Ip, int Port, const std::string& CertFile, const std::string& KeyFile,
                      const std::string& Ns, bool Wait)
{
  // Written even with no routes set, as "{}", so the server then answers 404 on every path.
  WriteRoutes();
  // The script is rewritten at each Start, through Write's rename, while other fakes may be
  // reading the earlier copy.
  std::string script = FDir.Write("httpfake.py", HttpFakeScript);
  // The arguments are in the order the script reads from sys.argv. An empty CertFile makes the
  // script's "if cert" false, so it serves plain HTTP.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   script,
                                   Ip,
                                   std::to_string(Port),
                                   FDir.File(FName + "-routes.json"),
                                   FDir.File(FName + "-requests.log"),
                                   CertFile,
                                   KeyFile};
  if (!Ns.empty())
    argv = InNetns(Ns, argv);
  FBase = std::string(CertFile.empty() ? "http://" : "https://") + Ip + ":" + std::to_string(Port);
  if (!FProc.Start(argv, FDir.File(FName + ".out")))
    return false;
  if (!Wait)
    return true;
  // python's start is slow on a loaded machine: the port may take seconds to open.
  if (Ns.empty())
    return WaitForTcpPort(Ip, Port, 30000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    if (RunProgram(InNetns(Ns, {"/usr/bin/python3", "-c",
                                "import socket,sys; s=socket.create_connection(('" + Ip + "'," + std::to_string(Port) +
                                    "),0.2)"})) == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::vector<std::string> THttpFake::Requests() const
{
  std::vector<std::string> lines;
  // The log is read anew on each call. Each line is "METHOD PATH<TAB>BODY", as the script writes
  // it.
  std::istringstream in(ReadTextFile(FDir.File(FName + "-requests.log")));
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}
