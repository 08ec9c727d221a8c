#include "tests/lab/Display.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Reads one line from fd within timeoutMs.
std::string ReadLine(int fd, int timeoutMs)
{
  std::string line;
  long long end = MonotonicMs() + timeoutMs;
  char c;
  while (MonotonicMs() < end) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r <= 0)
      continue;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0)
      break;
    if (c == '\n')
      return line;
    line += c;
  }
  return line;
}

bool WaitPid(pid_t pid, int timeoutMs, int* status)
{
  long long end = MonotonicMs() + timeoutMs;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    if (r < 0)
      return true;
    if (MonotonicMs() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Stop(pid_t pid)
{
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  if (!WaitPid(pid, 3000, nullptr)) {
    kill(pid, SIGKILL);
    WaitPid(pid, 3000, nullptr);
  }
}

pid_t SpawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd, int errFd)
{
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  // Whatever the test starts goes with it, also when the test process crashes or is killed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setpgid(0, 0);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(outFd >= 0 ? outFd : devnull, 1);
  dup2(errFd >= 0 ? errFd : devnull, 2);
  for (const auto& e : env)
    putenv(strdup(e.c_str()));
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// A call of the bus's own object about a name, its errors dropped.
std::string BusNameCall(const std::string& method, const std::string& name)
{
  return "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
         "org.freedesktop.DBus." +
         method + " " + name + " 2>/dev/null";
}

}  // namespace

long long MonotonicMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TDisplay::ToolsPresent(bool windowManager)
{
  return OnPath("Xvfb") && OnPath("dbus-daemon") && OnPath("xdotool") && (!windowManager || OnPath("openbox"));
}

pid_t TDisplay::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd)
{
  pid_t pid = SpawnWith(argv, extraEnv, outFd, -1);
  if (pid > 0)
    Children.push_back(pid);
  return pid;
}

TDisplay::TDisplay(bool windowManager)
{
  char tmpl[] = "/tmp/skw-display-XXXXXX";
  if (!mkdtemp(tmpl)) {
    Failure = "no scratch folder";
    return;
  }
  Scratch = tmpl;

  int fds[2];
  if (pipe(fds) != 0) {
    Failure = "pipe";
    return;
  }
  Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        {}, -1);
  // Xvfb writes the display number it chose to that descriptor.
  close(fds[1]);
  std::string number = ReadLine(fds[0], 30000);
  close(fds[0]);
  if (number.empty()) {
    Failure = "Xvfb did not start";
    return;
  }

  int bus[2];
  if (pipe(bus) != 0) {
    Failure = "pipe";
    return;
  }
  Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + Scratch + "/bus",
         "--print-address=1"},
        {}, bus[1]);
  close(bus[1]);
  std::string address = ReadLine(bus[0], 30000);
  close(bus[0]);
  if (address.empty()) {
    Failure = "dbus-daemon did not start";
    return;
  }
  Name = ":" + number;
  BusAddress = address;
  if (windowManager) {
    Spawn({"openbox", "--sm-disable"}, Environment(), -1);
    // The manager is ready once it has claimed the screen; tests that move, raise or close windows need it.
    if (WaitOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o 'window id'", 30000).empty())
      Failure = "openbox did not take the screen within 30 s";
    else
      SettleKeyboard();
  }
}

void TDisplay::SettleKeyboard()
{
  // The first key that xdotool sends after openbox has started moves the core keyboard onto the test keyboard
  // device. openbox answers that change by dropping every key binding and taking them back one by one, a round
  // trip each: a key that comes meanwhile goes to the focused window, as a Shift would, and an alt+F4 closes
  // nothing. So one harmless key now, and then a desktop switch there and back, which openbox handles only after
  // that change: once both have been seen, its bindings are whole again, before any test sends a key.
  int status = -1;
  Run("xdotool key shift", &status);
  if (status != 0) {
    Failure = "xdotool could not send a key";
    return;
  }
  for (const char* desktop : {"1", "0"})
    if (WaitOutput("xdotool set_desktop " + std::string(desktop) +
                       " && xprop -root _NET_CURRENT_DESKTOP | grep -o '= " + desktop + "$'",
                   30000)
            .empty()) {
      Failure = std::string("openbox did not switch to desktop ") + desktop + " within 30 s";
      return;
    }
}

TDisplay::~TDisplay()
{
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    Stop(*it);
  if (!Scratch.empty())
    std::system(("rm -rf '" + Scratch + "'").c_str());
}

std::vector<std::string> TDisplay::Environment() const
{
  return {"DISPLAY=" + Name, "DBUS_SESSION_BUS_ADDRESS=" + BusAddress, "NO_AT_BRIDGE=1", "GDK_BACKEND=x11",
          "XDG_RUNTIME_DIR=" + Scratch};
}

std::vector<std::string> TDisplay::AccessibleEnvironment() const
{
  std::vector<std::string> env;
  for (const auto& e : Environment())
    if (e.rfind("NO_AT_BRIDGE=", 0) != 0)
      env.push_back(e);
  env.push_back("GTK_A11Y=atspi");
  return env;
}

void TDisplay::UseInThisProcess() const
{
  for (const auto& e : Environment()) {
    auto eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

std::string TDisplay::EnvPrefix() const
{
  std::string s = "env";
  for (const auto& e : Environment())
    s += " '" + e + "'";
  return s + " ";
}

std::string TDisplay::Run(const std::string& command, int* status) const
{
  std::string full = EnvPrefix() + "sh -c '" + [&] {
    std::string q;
    for (char c : command)
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q;
  }() + "' 2>/dev/null";
  FILE* p = popen(full.c_str(), "r");
  if (!p) {
    if (status)
      *status = -1;
    return {};
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int st = pclose(p);
  if (status)
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string TDisplay::WaitOutput(const std::string& command, int timeoutMs) const
{
  long long end = MonotonicMs() + timeoutMs;
  do {
    std::string out = Run(command);
    if (!out.empty())
      return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (MonotonicMs() < end);
  return {};
}

bool TDisplay::WaitBusName(const std::string& name, int timeoutMs) const
{
  return !WaitOutput(BusNameCall("GetNameOwner", name), timeoutMs).empty();
}

bool TDisplay::WaitBusNameReleased(const std::string& name, int timeoutMs) const
{
  return !WaitOutput(BusNameCall("NameHasOwner", name) + " | grep -q false && echo released", timeoutMs).empty();
}

std::set<std::string> TDisplay::VisibleWindows(const std::string& title) const
{
  std::set<std::string> ids;
  std::istringstream lines(Run("xdotool search --onlyvisible --name '^" + title + "$'"));
  std::string id;
  while (std::getline(lines, id))
    if (!id.empty())
      ids.insert(id);
  return ids;
}

bool TDisplay::PopupMenuShown(const std::string& className) const
{
  return Run("for w in $(xdotool search --onlyvisible --classname '^" + className +
             "$'); do xprop -id $w _NET_WM_WINDOW_TYPE; done")
             .find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos;
}

TDesktopProgram::TDesktopProgram(const TDisplay& display, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnv, bool ownNetworkNamespace)
{
  ErrFile = display.Scratch + "/stderr-" + std::to_string(MonotonicMs()) + "-" + std::to_string(rand());
  int err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env = display.Environment();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> args;
  if (ownNetworkNamespace)
    args = {"unshare", "-n", "--"};
  args.insert(args.end(), argv.begin(), argv.end());
  Pid = SpawnWith(args, env, -1, err);
  close(err);
}

TDesktopProgram::~TDesktopProgram()
{
  if (!Ended && Pid > 0) {
    kill(Pid, SIGKILL);
    WaitPid(Pid, 3000, nullptr);
  }
}

void TDesktopProgram::Signal(int sig)
{
  if (!Ended && Pid > 0)
    kill(Pid, sig);
}

bool TDesktopProgram::Wait(int timeoutMs, int* status)
{
  if (!Ended && Pid > 0 && WaitPid(Pid, timeoutMs, &Status))
    Ended = true;
  if (status)
    *status = Status;
  return Ended;
}

bool TDesktopProgram::Running() { return !Wait(0); }

std::string TDesktopProgram::ErrorOutput() const
{
  std::ifstream in(ErrFile);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#if defined(__SANITIZE_ADDRESS__)
// The desktop libraries keep their caches (font tables, type data, theme) for the life of the process;
// the leak checker of sanitizer builds is told so, and still reports what the program itself loses.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11.so\n"
         "leak:libdbus\nleak:libgdk_pixbuf\nleak:librsvg\nleak:libatk\nleak:libxml2\nleak:libsecret\n";
}
#endif

std::string Trim(std::string text)
{
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}
