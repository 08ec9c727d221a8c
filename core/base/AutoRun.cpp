#include "core/base/AutoRun.h"

#include "core/data/Database.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

TAutoRunStatus* AutoRunStatus = nullptr;

namespace {

std::string ProgramPath()
{
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool ForceDirectories(const std::string& dir)
{
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    }
  }
  struct stat st
  {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string TAutoRunStatus::AutostartDir() const
{
  const char* home = std::getenv("HOME");
  std::string dir = home ? home : "";
  if (!dir.empty() && dir.back() != '/')
    dir += '/';
  return dir + ".config/autostart";
}

std::string TAutoRunStatus::DesktopFile() const { return AutostartDir() + "/" + GetAppName() + ".desktop"; }

bool TAutoRunStatus::IsEnabled() const
{
  struct stat st
  {};
  return stat(DesktopFile().c_str(), &st) == 0;
}

std::string TAutoRunStatus::ExecArgument(const std::string& programPath)
{
  static const char reserved[] = " \t\n\"'\\><~|&;$*?#()`";
  std::string arg;
  if (programPath.find_first_of(reserved, 0, sizeof reserved - 1) == std::string::npos) {
    arg = programPath;
  } else {
    arg = "\"";
    for (char c : programPath) {
      if (c == '"' || c == '`' || c == '$' || c == '\\')
        arg += '\\';
      arg += c;
    }
    arg += '"';
  }
  // The general string escapes apply on top of the quoting, and "%" would start a field code.
  std::string out;
  for (char c : arg) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TAutoRunStatus::DesktopFileText(const std::string& programPath)
{
  const std::string name = GetAppName();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Exec=" +
         ExecArgument(programPath) +
         "\n"
         "Hidden=false\n"
         "NoDisplay=false\n"
         "X-GNOME-Autostart-enabled=true\n"
         "Name=" +
         name +
         "\n"
         "Comment=" +
         name + "\n";
}

void TAutoRunStatus::SetEnabled(bool value)
{
  const std::string file = DesktopFile();
  if (!value) {
    unlink(file.c_str());
    return;
  }
  if (!ForceDirectories(AutostartDir()))
    return;
  const std::string text = DesktopFileText(ProgramPath());
  // Written beside the file and renamed over it, so a failed write never leaves half an entry.
  const std::string tmp = file + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::runtime_error("Unable to create file \"" + tmp + "\": " + std::generic_category().message(errno));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), file.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    unlink(tmp.c_str());
    throw std::runtime_error("Unable to write file \"" + file + "\": " + std::generic_category().message(err));
  }
}

void AutoRunInitialize()
{
  if (!AutoRunStatus)
    AutoRunStatus = new TAutoRunStatus();
}

void AutoRunFinalize()
{
  delete AutoRunStatus;
  AutoRunStatus = nullptr;
}
