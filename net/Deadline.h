// The end of a wait, on the monotonic clock: every wait of the program that has a time-out counts to one.
#pragma once

#include <chrono>
#include <cstdint>

class TDeadline
{
public:
  using TClock = std::chrono::steady_clock;

  // TimeoutMs from now; a negative time-out never passes. A deadline of 0 has passed at once, so a wait on
  // it is a single look.
  explicit TDeadline(int64_t TimeoutMs);
  static TDeadline Never() { return TDeadline(-1); }

  bool IsNever() const { return FNever; }
  // True once the time has come: a wait that ends on it has let the whole time-out pass.
  bool Passed() const;
  // The time left in whole ms for poll() and its kin, rounded up (a wait for a rounded-down time ends before
  // the deadline); 0 once passed, -1 for never, at most INT_MAX.
  int LeftMs() const;
  // For the standard library's timed waits; far in the future for never.
  TClock::time_point End() const { return FEnd; }

  // The sooner of two deadlines.
  static TDeadline Sooner(const TDeadline& A, const TDeadline& B);

private:
  TClock::time_point FEnd;
  bool FNever = false;
};
