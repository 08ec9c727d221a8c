#pragma once
// A trace of the program's steps with their times, for finding where a start or a sweep waits. Off
// unless the environment variable SKW_DEBUG_LOG is set: "1" (or any value not starting with "/")
// writes to standard error, a value starting with "/" appends to that file. Never holds secrets.
#include <string>

// True when the trace is on (read once).
bool DebugLogEnabled();

// One line: milliseconds since the process started, the thread, the text.
void DebugLog(const std::string& text);

// Logs on entry and, with the time taken, on exit.
class TDebugStep
{
public:
  explicit TDebugStep(const char* name);
  ~TDebugStep();
  TDebugStep(const TDebugStep&) = delete;
  TDebugStep& operator=(const TDebugStep&) = delete;

private:
  const char* FName;
  long long FStartUs = 0;
};
