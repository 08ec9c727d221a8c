/*
 * Answers the TOSUtil queries on Linux through POSIX calls and environment variables, each method
 * standing alone with no shared state. Failures mostly give an empty string or false rather than
 * an exception; UnsupportedOperation is the one method that throws. File times pass through
 * LocalDateTime, which turns a time_t into fractional days in local time.
 */
#include "net/linux/OSUtilLinux.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Days since 1899-12-30 in local time.
double LocalDateTime(time_t t)
{
  tm local;
  // On failure the result is 0, which is day zero itself.
  if (!localtime_r(&t, &local))
    return 0;
  // Days from 1899-12-30 to the local calendar date (proleptic Gregorian, days-from-civil).
  int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
  // January and February count as months 13 and 14 of the previous year, so the leap day falls at
  // the end of the shifted year and doy needs no leap test. Worked: 1970-01-01 gives y=1969,
  // era=4, yoe=369, doy=306, doe=135080, days=0, result 25569.
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = long(era) * 146097 + doe - 719468;  // since 1970-01-01
  days += 25569;                                  // 1899-12-30 to 1970-01-01
  // The time of day becomes a fraction: 12:00:00 adds 0.5.
  return double(days) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

}  // namespace

bool TPlatformOSUtil::IsElevated() { return geteuid() == 0; }

bool TPlatformOSUtil::IsDarkTheme()
{
  uint32_t window, text;
  return GetThemeColours(window, text) && IsDarkColours(window, text);
}

std::string TPlatformOSUtil::GetUserName()
{
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, so 16384 bytes are used instead.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw, *found = nullptr;
  // getpwuid_r returns 0 with found still null when no entry exists; that case and an error both
  // fall back to USER.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
    return found->pw_name;
  const char* user = getenv("USER");
  return user ? user : "";
}

std::string TPlatformOSUtil::GetComputerName()
{
  utsname u;
  if (uname(&u) != 0)
    return {};
  return std::string(u.nodename, strnlen(u.nodename, sizeof u.nodename));
}

std::string TPlatformOSUtil::GetConfigDir()
{
  const char* home = getenv("HOME");
  std::string dir = home ? home : "";
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  return dir + ".config";
}

void TPlatformOSUtil::UnsupportedOperation() { throw ENotImplemented("Unsupported platform"); }

bool TPlatformOSUtil::GetDiskSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes)
{
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0)
    return false;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; both factors are
  // widened before multiplying.
  freeBytes = int64_t(st.f_bavail) * int64_t(st.f_frsize);
  totalBytes = int64_t(st.f_blocks) * int64_t(st.f_frsize);
  return true;
}

bool TPlatformOSUtil::IsDirectoryWritable(const std::string& folder)
{
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK) == 0;
}

std::string TPlatformOSUtil::ExpandEnvironmentVars(const std::string& text)
{
  auto isName = [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::string r;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      r += text[i++];
      continue;
    }
    std::string name;
    size_t next;
    if (i + 1 < text.size() && text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      if (close == std::string::npos) {
        r += text[i++];
        continue;
      }
      name = text.substr(i + 2, close - i - 2);
      next = close + 1;
    } else {
      // A bare name is the longest run of letters, digits and '_', so "$HOME_DIR" looks up
      // HOME_DIR while "$HOME/x" looks up HOME.
      size_t e = i + 1;
      while (e < text.size() && isName(text[e]))
        e++;
      name = text.substr(i + 1, e - i - 1);
      next = e;
    }
    // A lone "$", "$-" or "${}" has an empty name and keeps the '$' as text.
    if (name.empty()) {
      r += text[i++];
      continue;
    }
    if (const char* v = getenv(name.c_str()))
      r += v;
    i = next;
  }
  return r;
}

bool TPlatformOSUtil::GetFileInfo(const std::string& path, double& changed, double& modified, int64_t& size)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return false;
  changed = LocalDateTime(st.st_ctime);
  modified = LocalDateTime(st.st_mtime);
  size = st.st_size;
  return true;
}
