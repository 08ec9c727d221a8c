// The deadline that every wait of the program counts to: the time left is rounded up, so one wait for it
// reaches the deadline; a wait that ends on it has let the whole time pass; a wait of 0 is one look.
#include "net/Deadline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>

using namespace std::chrono;

namespace {

// The waits of the table, in ms, and how often each is tried.
const struct
{
  int Ms;
  int Tries;
} Waits[] = {{0, 50}, {1, 50}, {7, 30}, {50, 10}, {1000, 2}};

// A pipe that nobody writes to: a wait on it runs to its time-out, as a wait on a silent peer does.
class TSilentPipe
{
public:
  TSilentPipe() { Ok = pipe2(Fds, O_CLOEXEC) == 0; }
  ~TSilentPipe()
  {
    if (Ok) {
      close(Fds[0]);
      close(Fds[1]);
    }
  }
  // One look of the program's kind: poll for the time left.
  void Look(const TDeadline& D)
  {
    pollfd P{Fds[0], POLLIN, 0};
    poll(&P, 1, D.LeftMs());
  }
  bool Ok = false;

private:
  int Fds[2] = {-1, -1};
};

}  // namespace

TEST(Deadline, TimeLeftIsRoundedUpToWholeMs)
{
  for (const auto& W : Waits) {
    SCOPED_TRACE(std::to_string(W.Ms) + " ms");
    const TDeadline D(W.Ms);
    // Sampled for 3 ms or until the deadline, so that the samples fall at many points within a ms.
    const auto Until = steady_clock::now() + milliseconds(3);
    int Samples = 0;
    do {
      const auto Before = steady_clock::now();
      const int Left = D.LeftMs();
      const auto After = steady_clock::now();
      ++Samples;
      // Rounded up: a wait for Left ms from any moment of the call reaches the deadline. Rounded down, the
      // time left would fall short by up to a ms.
      ASSERT_GE(After + milliseconds(Left), D.End()) << "sample " << Samples;
      if (Left == 0) {
        ASSERT_TRUE(D.Passed()) << "no time left, yet not passed";
      } else {
        // And by no more than the rounding: under a ms past it. (With none left, the sample may have begun
        // any time after the deadline: a busy machine can stop this thread between two samples.)
        ASSERT_LT(Before + milliseconds(Left), D.End() + milliseconds(1)) << "sample " << Samples;
      }
    } while (steady_clock::now() < Until && !D.Passed());
  }
}

TEST(Deadline, ZeroHasPassedAtOnceANegativeTimeOutNever)
{
  const TDeadline Zero(0);
  EXPECT_TRUE(Zero.Passed());
  EXPECT_EQ(Zero.LeftMs(), 0);
  EXPECT_FALSE(Zero.IsNever());

  const TDeadline Never = TDeadline::Never();
  EXPECT_TRUE(Never.IsNever());
  EXPECT_FALSE(Never.Passed());
  EXPECT_EQ(Never.LeftMs(), -1) << "poll's own \"no limit\"";
  EXPECT_TRUE(TDeadline(-5).IsNever());

  // A time-out too long for poll's int is cut to the largest it takes, without an overflow of the end time.
  const TDeadline Far(int64_t(INT_MAX) * 1000);
  EXPECT_EQ(Far.LeftMs(), INT_MAX);
  EXPECT_FALSE(Far.Passed());
  EXPECT_GT(Far.End(), steady_clock::now() + hours(24 * 365));

  const TDeadline Short(50), Long(5000);
  EXPECT_EQ(TDeadline::Sooner(Short, Long).End(), Short.End());
  EXPECT_EQ(TDeadline::Sooner(Long, Short).End(), Short.End());
  EXPECT_EQ(TDeadline::Sooner(Never, Long).End(), Long.End());
  EXPECT_EQ(TDeadline::Sooner(Long, Never).End(), Long.End());
  EXPECT_TRUE(TDeadline::Sooner(Never, Never).IsNever());
}

// Each wait is timed in µs from before the deadline is made. One look for the time left reaches the deadline
// (a look for the time rounded down would end short of it, and a loop would look a second time for 0 ms);
// the wait is never shorter than asked. How much longer it is, is a figure of bench_deadline.
TEST(Deadline, OneLookReachesTheDeadlineAndTheWaitIsNeverShorterThanAsked)
{
  TSilentPipe Pipe;
  ASSERT_TRUE(Pipe.Ok);
  for (const auto& W : Waits)
    for (int Try = 1; Try <= W.Tries; ++Try) {
      SCOPED_TRACE(std::to_string(W.Ms) + " ms, try " + std::to_string(Try));
      const auto Start = steady_clock::now();
      const TDeadline D(W.Ms);
      int Looks = 0;
      do {
        Pipe.Look(D);
        ++Looks;
      } while (!D.Passed());
      const auto Took = duration_cast<microseconds>(steady_clock::now() - Start);
      EXPECT_EQ(Looks, 1);
      EXPECT_GE(Took, milliseconds(W.Ms)) << "took " << Took.count() << " us";
    }
}
