/*
 * Writes timestamped trace lines to a file descriptor chosen once from the environment. Target
 * opens the destination on first use and caches it for the life of the process, so
 * DebugLogEnabled, DebugLog and TDebugStep all share one choice, and changing the variable later
 * has no effect.
 */
#include "core/base/DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long long MonotonicUs()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The start of the process, so that lines of several runs line up.
const long long StartUs = MonotonicUs();

int OpenTarget()
{
  const char* value = std::getenv("SKW_DEBUG_LOG");
  // An unset or empty variable, or exactly "0", turns the trace off; "01" does not.
  if (!value || !*value || (value[0] == '0' && !value[1]))
    return -1;
  if (value[0] != '/')
    return STDERR_FILENO;
  // A file that cannot be opened gives -1, which turns the trace off just as an unset variable
  // does.
  return open(value, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int Target()
{
  // A function-local static is initialised only once, even when several threads call at the same
  // time.
  static const int fd = OpenTarget();
  return fd;
}

}  // namespace

bool DebugLogEnabled() { return Target() >= 0; }

void DebugLog(const std::string& text)
{
  int fd = Target();
  if (fd < 0)
    return;
  long long us = MonotonicUs() - StartUs;
  char head[64];
  // The elapsed microseconds are split into milliseconds and a three-digit remainder; 1234567 us
  // prints as "1234.567".
  int n = std::snprintf(head, sizeof head, "skw %lld.%03lld [%ld] ", us / 1000, us % 1000,
                        static_cast<long>(syscall(SYS_gettid)));
  // One write per line, so that lines of several threads never interleave.
  std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
  line += text;
  line += '\n';
  [[maybe_unused]] ssize_t w = write(fd, line.data(), line.size());
}

TDebugStep::TDebugStep(const char* name) : FName(name)
{
  if (!DebugLogEnabled())
    return;
  // The start is recorded only when the trace is on, and the destructor checks the same cached
  // switch.
  FStartUs = MonotonicUs();
  DebugLog(std::string(FName) + " ...");
}

TDebugStep::~TDebugStep()
{
  if (!DebugLogEnabled())
    return;
  long long took = MonotonicUs() - FStartUs;
  char buf[48];
  std::snprintf(buf, sizeof buf, " done (%lld.%03lld ms)", took / 1000, took % 1000);
  DebugLog(std::string(FName) + buf);
}
