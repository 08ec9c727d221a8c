#include "core/base/Thread.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/lab/MainContext.h"

using namespace std::chrono;

namespace {

struct TProbe
{
  std::atomic<int> Destroyed{0};
  std::atomic<bool> BodyEnded{false};
  std::atomic<bool> HandlerSawBodyEnded{false};
  std::atomic<bool> HandlerOnGuiThread{false};
  std::atomic<int> HandlerRuns{0};
  std::size_t StackSize = 0;
};

class TTestThread : public TThread
{
public:
  TTestThread(TProbe& p, bool Throw) : FProbe(p), FThrow(Throw) {}
  ~TTestThread() override { FProbe.Destroyed++; }

protected:
  void Execute() override
  {
    pthread_attr_t a;
    pthread_getattr_np(pthread_self(), &a);
    pthread_attr_getstacksize(&a, &FProbe.StackSize);
    pthread_attr_destroy(&a);
    // A body that takes a while: a handler run before it ended would see BodyEnded still false.
    std::this_thread::sleep_for(milliseconds(20));
    FProbe.BodyEnded = true;
    if (FThrow)
      throw std::runtime_error("body failed");
  }

private:
  TProbe& FProbe;
  bool FThrow;
};

}  // namespace

TEST(Thread, HandlerRunsOnGuiThreadAfterBodyThenThreadFreesItself)
{
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "body throws" : "body returns");
    TProbe p;
    pthread_t gui = pthread_self();
    auto* t = new TTestThread(p, failing);
    t->OnTerminate = [&](TThread*) {
      p.HandlerRuns++;
      p.HandlerSawBodyEnded = p.BodyEnded.load();
      p.HandlerOnGuiThread = pthread_equal(pthread_self(), gui);
    };
    t->FreeOnTerminate = true;
    t->Start();
    ASSERT_TRUE(LoopUntil([&] { return p.Destroyed == 1; }, LoopBound)) << "the thread to free itself";
    EXPECT_EQ(p.HandlerRuns, 1);
    EXPECT_TRUE(p.HandlerSawBodyEnded);
    EXPECT_TRUE(p.HandlerOnGuiThread);
    EXPECT_EQ(p.StackSize, 4194304u);
  }
}

TEST(Thread, DetachedHandlerStillFreesAndDeletedOwnerDropsCompletion)
{
  // Detached at quit: no handler, the thread still frees itself.
  TProbe a;
  auto* t = new TTestThread(a, false);
  t->OnTerminate = [&](TThread*) { a.HandlerRuns++; };
  t->FreeOnTerminate = true;
  t->Start();
  t->OnTerminate = nullptr;
  t->Terminate();
  ASSERT_TRUE(LoopUntil([&] { return a.Destroyed == 1; }, LoopBound)) << "the detached thread to free itself";
  EXPECT_EQ(a.HandlerRuns, 0);

  // Owned thread deleted before the main loop ran its completion: the completion is dropped.
  TProbe b;
  auto* u = new TTestThread(b, false);
  u->OnTerminate = [&](TThread*) { b.HandlerRuns++; };
  u->Start();
  u->WaitFor();
  EXPECT_TRUE(u->Finished());
  delete u;
  DispatchReady();  // the completion was posted before the thread ended
  EXPECT_EQ(b.HandlerRuns, 0);
}

namespace {

class THandOff : public TWaitableThread
{
public:
  std::atomic<int> Calls{0};
  std::atomic<int> Results{0};  // 1 = ran, 2 = given up
  std::atomic<bool> Waiting{false};
  std::atomic<bool> WakeEnded{false};
  std::atomic<pid_t> Tid{0};
  steady_clock::duration WakeTook{0};
  bool WaitOnEvent = false;
  ~THandOff() override { StopAndJoin(); }

protected:
  void DoExecute() override
  {
    if (WaitOnEvent) {
      Tid = pid_t(syscall(SYS_gettid));
      auto t0 = steady_clock::now();
      Waiting = true;
      WakeEvent.WaitFor(10000);
      WakeTook = steady_clock::now() - t0;
      WakeEnded = true;
      return;
    }
    Waiting = true;
    bool ran = Synchronize([this] { Calls++; });
    Results = ran ? 1 : 2;
  }
};

// Polls Done without running the main context, up to the bound.
template <class Pred>
bool WaitWithoutLoop(Pred Done)
{
  const auto End = steady_clock::now() + LoopBound;
  while (!Done()) {
    if (steady_clock::now() > End)
      return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Whether a thread of this process is asleep in the kernel (in a wait), as its task's state says.
bool Sleeps(pid_t Tid)
{
  std::ifstream in("/proc/self/task/" + std::to_string(Tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace

TEST(WaitableThread, HandOffRunsOnGuiThreadAndWaits)
{
  THandOff t;
  t.Start();
  ASSERT_TRUE(LoopUntil([&] { return t.Results != 0; }, LoopBound)) << "the hand-off to end";
  EXPECT_EQ(t.Results, 1);
  EXPECT_EQ(t.Calls, 1);
}

TEST(WaitableThread, OwnerThatJoinsDuringHandOffDoesNotDeadlock)
{
  // The GUI thread destroys the thread while it waits for the GUI thread: the hand-off gives up.
  DispatchReady();  // what earlier tests left, so that only the hand-off is pending below
  auto* t = new THandOff;
  t->Start();
  ASSERT_TRUE(WaitWithoutLoop([] { return g_main_context_pending(nullptr) != FALSE; })) << "the hand-off to be posted";
  // A main loop that would take the call up late: a join that waited for the call would return only then,
  // with the call run; one that waited for ever would fail here rather than hang.
  std::mutex lock;
  std::condition_variable changed;
  bool joined = false;
  std::thread lateLoop([&] {
    std::unique_lock<std::mutex> g(lock);
    if (!changed.wait_for(g, LoopBound / 3, [&] { return joined; }))
      DispatchReady();
  });
  std::atomic<int>* results = &t->Results;
  t->StopAndJoin();
  const int seen = results->load();
  {
    std::lock_guard<std::mutex> g(lock);
    joined = true;
  }
  changed.notify_all();
  lateLoop.join();
  delete t;
  EXPECT_EQ(seen, 2) << "the join returned only once the main loop had taken the call up";
  // The dropped call must not run later on the GUI thread (the object is gone).
  DispatchReady();
}

TEST(WaitableThread, TerminateEndsWakeEventWaitAtOnce)
{
  THandOff t;
  t.WaitOnEvent = true;
  t.Start();
  ASSERT_TRUE(WaitWithoutLoop([&] { return t.Waiting && Sleeps(t.Tid); })) << "the thread to sleep in its wait";
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.WakeEnded);
  // A wait that Terminate did not end would run its whole ten seconds; ended, it lasts as long as the test
  // takes to see the thread asleep and wake it, some ms.
  EXPECT_LT(t.WakeTook, seconds(5)) << duration_cast<milliseconds>(t.WakeTook).count() << " ms";
  EXPECT_TRUE(t.Terminated());
}

TEST(Event, AutoResetAndTimeout)
{
  TEvent e;
  e.SetEvent();
  EXPECT_EQ(e.WaitFor(0), TEvent::wrSignaled) << "a signal already there is found by a single look";
  EXPECT_EQ(e.WaitFor(0), TEvent::wrTimeout) << "the signal was not consumed";
  e.SetEvent();
  EXPECT_EQ(e.WaitFor(1000), TEvent::wrSignaled);
  EXPECT_EQ(e.WaitFor(0), TEvent::wrTimeout);  // consumed by the wait
}

// A wait that ends by its time-out has let at least the time asked pass, timed in us from before the call.
TEST(Event, WaitThatTimesOutIsNeverShorterThanAsked)
{
  TEvent e;
  for (int ms : {0, 1, 7, 50, 1000})
    for (int i = 0; i < (ms >= 1000 ? 2 : 20); ++i) {
      SCOPED_TRACE(std::to_string(ms) + " ms, try " + std::to_string(i + 1));
      const auto t0 = steady_clock::now();
      ASSERT_EQ(e.WaitFor(ms), TEvent::wrTimeout);
      const auto took = duration_cast<microseconds>(steady_clock::now() - t0);
      EXPECT_GE(took, milliseconds(ms)) << "took " << took.count() << " us";
    }
}
