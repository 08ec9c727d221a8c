#pragma once
// A headless desktop for GUI tests: an Xvfb display, a private session bus on a socket file (so that a
// program in a network namespace of its own still reaches it) and, when asked, the openbox window manager.
// Everything it starts is stopped by the destructor, also when a test fails.
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class TDisplay
{
public:
  explicit TDisplay(bool windowManager = false);
  ~TDisplay();
  TDisplay(const TDisplay&) = delete;
  TDisplay& operator=(const TDisplay&) = delete;

  // Xvfb, dbus-daemon (and openbox) are installed.
  static bool ToolsPresent(bool windowManager = false);

  bool Ok() const { return Failure.empty() && !Name.empty() && !BusAddress.empty(); }
  const std::string& Error() const { return Failure; }

  std::string Name;        // ":N"
  std::string BusAddress;  // "unix:path=..."
  std::string Scratch;     // a folder of the display's own, removed at the end

  // KEY=VALUE settings a program on this desktop needs (display, bus, no accessibility bridge).
  std::vector<std::string> Environment() const;
  // The same with the accessibility bridge on, for a program driven through its accessibility tree (which
  // also needs an at-spi-bus-launcher started with these settings).
  std::vector<std::string> AccessibleEnvironment() const;
  // Puts those settings into this process's environment, for GTK run inside the test itself.
  void UseInThisProcess() const;
  // The same as a prefix for a shell command ("env DISPLAY=... ").
  std::string EnvPrefix() const;
  // Runs a shell command on this desktop; its standard output, and its exit status in *status.
  std::string Run(const std::string& command, int* status = nullptr) const;
  // Runs command until it prints something, for at most timeoutMs; what it printed, or "".
  std::string WaitOutput(const std::string& command, int timeoutMs) const;
  // Waits at most timeoutMs for a program to own name (no quotes in it) on the session bus; true when one does.
  bool WaitBusName(const std::string& name, int timeoutMs) const;
  // Waits at most timeoutMs for name to have no owner on the session bus; true when it has none.
  bool WaitBusNameReleased(const std::string& name, int timeoutMs) const;
  // The X ids of the windows on screen whose title is exactly title (no quotes in it).
  std::set<std::string> VisibleWindows(const std::string& title) const;
  // True while a pop-up menu of a program with this X class name (no quotes in it) is on screen.
  bool PopupMenuShown(const std::string& className) const;

private:
  std::vector<pid_t> Children;
  std::string Failure;
  // Takes the keyboard through the change that its first test key brings, and waits until openbox is past it.
  void SettleKeyboard();
  pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd);
};

// A program started on a display, optionally inside an empty network namespace ("unshare -n"); stopped by
// the destructor when it still runs.
class TDesktopProgram
{
public:
  TDesktopProgram(const TDisplay& display, const std::vector<std::string>& argv,
                  const std::vector<std::string>& extraEnv, bool ownNetworkNamespace);
  ~TDesktopProgram();
  TDesktopProgram(const TDesktopProgram&) = delete;
  TDesktopProgram& operator=(const TDesktopProgram&) = delete;

  pid_t Pid = -1;
  // Sends a signal to the program.
  void Signal(int sig);
  // Waits for the end, at most timeoutMs; true with the exit status (or 128 + signal) in *status.
  bool Wait(int timeoutMs, int* status = nullptr);
  bool Running();
  // Everything the program wrote to its standard error so far.
  std::string ErrorOutput() const;

private:
  std::string ErrFile;
  bool Ended = false;
  int Status = -1;
};

// Milliseconds on the monotonic clock.
long long MonotonicMs();

// The bound of a wait that takes in a whole start of the program: under ASan on a loaded machine a start alone
// can take twenty seconds.
constexpr int ProgramStartBoundMs = 60000;

// A command's output without its trailing line breaks and blanks.
std::string Trim(std::string text);
