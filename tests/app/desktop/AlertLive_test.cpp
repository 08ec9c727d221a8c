// The alerts' live launcher: real processes started through GLib, stub players on a test PATH.
#include "app/desktop/AlertLive.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// The bound of a wait for the launched programs: generous, for the sanitizers on a loaded machine.
constexpr int WaitBoundMs = 30000;

// Runs the default main context until Done says so, at most TimeoutMs.
bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs)
{
  const gint64 End = g_get_monotonic_time() + gint64(TimeoutMs) * 1000;
  for (;;) {
    while (g_main_context_iteration(nullptr, false)) {
    }
    if (Done())
      return true;
    if (g_get_monotonic_time() > End)
      return false;
    g_usleep(5000);
  }
}

std::string ReadAll(const fs::path& P)
{
  std::ifstream In(P);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// The same, empty when the file cannot be read to its end: a process's file under /proc goes with it.
std::string ReadAllOrNothing(const fs::path& P)
{
  try {
    return ReadAll(P);
  } catch (const std::exception&) {
    return {};
  }
}

// Children of this process that have ended but were not reaped.
int Zombies()
{
  int Count = 0;
  for (const auto& E : fs::directory_iterator("/proc")) {
    std::string Name = E.path().filename();
    if (Name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::string Stat = ReadAllOrNothing(E.path() / "stat");  // other processes come and go meanwhile
    size_t Close = Stat.rfind(')');
    if (Close == std::string::npos)
      continue;
    char State = 0;
    int PPid = 0;
    if (std::sscanf(Stat.c_str() + Close + 1, " %c %d", &State, &PPid) == 2 && PPid == getpid() && State == 'Z')
      ++Count;
  }
  return Count;
}

class AlertLauncher : public ::testing::Test
{
protected:
  fs::path Dir;
  std::string OldPath;
  void SetUp() override
  {
    char Tmpl[] = "/tmp/skw-launcher-XXXXXX";
    Dir = mkdtemp(Tmpl);
    fs::create_directory(Dir / "bin");
    OldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (Dir / "bin").c_str(), 1);
  }
  void TearDown() override
  {
    setenv("PATH", OldPath.c_str(), 1);
    fs::remove_all(Dir);
  }
  // Whether the program that noted its process id in Name.pid has ended and been reaped: a child that has
  // ended keeps its entry under /proc until its parent reaps it.
  bool Reaped(const std::string& Name) const
  {
    const std::string Pid = ReadAllOrNothing(Dir / (Name + ".pid"));
    return !Pid.empty() && Pid.back() == '\n' && !fs::exists("/proc/" + Pid.substr(0, Pid.size() - 1));
  }
  // A stub that notes its process id, writes its arguments, one per line, and then the targets of its open
  // descriptors.
  void Stub(const std::string& Name)
  {
    fs::path P = Dir / "bin" / Name;
    std::ofstream(P) << "#!/bin/sh\n"
                     << "echo $$ > " << (Dir / (Name + ".pid")) << "\n"
                     << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << (Dir / (Name + ".args")) << "\n"
                     << "for f in /proc/$$/fd/*; do /bin/readlink \"$f\"; done > " << (Dir / (Name + ".tmp")) << "\n"
                     << "/bin/mv " << (Dir / (Name + ".tmp")) << " " << (Dir / (Name + ".fds")) << "\n";
    fs::permissions(P, fs::perms::owner_all);
  }
};

}  // namespace

TEST_F(AlertLauncher, PlayerGetsSeparateItemsNoDescriptorOfOursAndIsReaped)
{
  Stub("ffplay");
  Stub("canberra-gtk-play");
  std::ofstream(Dir / "alert.wav") << "RIFF";
  // Descriptors a careless start would hand on: an open file and a socket, neither close-on-exec.
  int File = open((Dir / "secret.db").c_str(), O_CREAT | O_RDWR, 0600);
  int Sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(File, 0);
  ASSERT_GE(Sock, 0);

  auto Launcher = NewAlertLauncher();
  // From the test folder, with a relative sound path: the player gets it absolute.
  fs::path Cwd = fs::current_path();
  fs::current_path(Dir);
  auto Argv = AlertPlayerCommand("alert.wav", *Launcher);
  fs::current_path(Cwd);
  ASSERT_FALSE(Argv.empty());
  Launcher->Start(Argv);
  ASSERT_TRUE(
      PumpUntil([&] { return fs::exists(Dir / "ffplay.fds") && Reaped("ffplay") && Zombies() == 0; }, WaitBoundMs))
      << "ffplay to run and be reaped: " << fs::exists(Dir / "ffplay.fds") << " " << Reaped("ffplay") << " "
      << Zombies();
  EXPECT_EQ(ReadAll(Dir / "ffplay.args"),
            "-autoexit\n-nodisp\n-loglevel\nquiet\n" + (Dir / "alert.wav").string() + "\n");
  std::string Fds = ReadAll(Dir / "ffplay.fds");
  EXPECT_NE(Fds.find("/dev/null"), std::string::npos) << Fds;  // the standard three are there
  EXPECT_EQ(Fds.find("secret.db"), std::string::npos) << Fds;
  EXPECT_EQ(Fds.find("socket:"), std::string::npos) << Fds;
  close(File);
  close(Sock);

  // Without ffplay, canberra-gtk-play gets "-c", "never" as two items.
  fs::remove(Dir / "bin" / "ffplay");
  Launcher->Start(AlertPlayerCommand((Dir / "alert.wav").string(), *Launcher));
  ASSERT_TRUE(PumpUntil(
      [&] { return fs::exists(Dir / "canberra-gtk-play.fds") && Reaped("canberra-gtk-play") && Zombies() == 0; },
      WaitBoundMs))
      << "canberra-gtk-play to run and be reaped: " << fs::exists(Dir / "canberra-gtk-play.fds") << " "
      << Reaped("canberra-gtk-play") << " " << Zombies();
  EXPECT_EQ(ReadAll(Dir / "canberra-gtk-play.args"), "-c\nnever\n-f\n" + (Dir / "alert.wav").string() + "\n");
}

TEST_F(AlertLauncher, CommandThatCannotStartRaisesItsReason)
{
  auto Launcher = NewAlertLauncher();
  fs::path Cmd = Dir / "not-executable.sh";
  std::ofstream(Cmd) << "#!/bin/sh\n";
  EXPECT_TRUE(Launcher->IsFile(Cmd));
  EXPECT_FALSE(Launcher->IsFile(Dir));
  try {
    Launcher->Start({Cmd.string()});
    FAIL() << "started";
  } catch (const std::runtime_error& E) {
    EXPECT_NE(std::string(E.what()).find("ermission"), std::string::npos) << E.what();
  }
  // A program whose name holds shell characters runs as itself, never through a shell.
  fs::path Odd = Dir / "a;touch pwned";
  std::ofstream(Odd) << "#!/bin/sh\necho $$ > " << (Dir / "odd.pid") << "\n: > " << (Dir / "ran") << "\n";
  fs::permissions(Odd, fs::perms::owner_all);
  Launcher->Start({Odd.string()});
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(Dir / "ran") && Reaped("odd") && Zombies() == 0; }, WaitBoundMs))
      << "the odd program to run and be reaped: " << fs::exists(Dir / "ran") << " " << Reaped("odd") << " "
      << Zombies();
  EXPECT_FALSE(fs::exists(Dir / "a"));
  EXPECT_FALSE(fs::exists(fs::path("pwned")));
}
