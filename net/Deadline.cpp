/*
 * Fixes a wait's end time on the clock when it is built, so later calls measure what is left of
 * one fixed span.
 */
#include "net/Deadline.h"

#include <algorithm>
#include <climits>

namespace {
// Some 35 years: far enough for any wait, near enough that the end time cannot overflow.
constexpr int64_t MaxTimeoutMs = int64_t(1) << 40;
}  // namespace

TDeadline::TDeadline(int64_t TimeoutMs)
{
  // A negative time-out never passes, and LeftMs gives -1 for it.
  if (TimeoutMs < 0) {
    FNever = true;
    FEnd = TClock::time_point::max();
  } else
    FEnd = TClock::now() + std::chrono::milliseconds(std::min(TimeoutMs, MaxTimeoutMs));
}

bool TDeadline::Passed() const { return !FNever && TClock::now() >= FEnd; }

int TDeadline::LeftMs() const
{
  if (FNever)
    return -1;
  const auto Left = FEnd - TClock::now();
  if (Left <= TClock::duration::zero())
    return 0;
  // Rounding up keeps a remaining 0.3 ms at 1, so it never reads 0 before Passed is true.
  const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
  return Ms > INT_MAX ? INT_MAX : static_cast<int>(Ms);
}

TDeadline TDeadline::Sooner(const TDeadline& A, const TDeadline& B)
{
  // A never-ending deadline yields the other, so the sooner of two is never "never" unless both
  // are.
  if (A.FNever)
    return B;
  if (B.FNever)
    return A;
  return A.FEnd <= B.FEnd ? A : B;
}
