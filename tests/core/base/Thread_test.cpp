#include "core/base/Thread.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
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
    ASSERT_TRUE(LoopUntil([&] { return p.Destroyed == 1; }));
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
  ASSERT_TRUE(LoopUntil([&] { return a.Destroyed == 1; }));
  EXPECT_EQ(a.HandlerRuns, 0);

  // Owned thread deleted before the main loop ran its completion: the completion is dropped.
  TProbe b;
  auto* u = new TTestThread(b, false);
  u->OnTerminate = [&](TThread*) { b.HandlerRuns++; };
  u->Start();
  u->WaitFor();
  EXPECT_TRUE(u->Finished());
  delete u;
  for (int i = 0; i < 50; i++)
    g_main_context_iteration(nullptr, FALSE);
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
  milliseconds WakeTook{0};
  bool WaitOnEvent = false;
  ~THandOff() override { StopAndJoin(); }

protected:
  void DoExecute() override
  {
    if (WaitOnEvent) {
      auto t0 = steady_clock::now();
      Waiting = true;
      WakeEvent.WaitFor(10000);
      WakeTook = duration_cast<milliseconds>(steady_clock::now() - t0);
      WakeEnded = true;
      return;
    }
    Waiting = true;
    bool ran = Synchronize([this] { Calls++; });
    Results = ran ? 1 : 2;
  }
};

}  // namespace

TEST(WaitableThread, HandOffRunsOnGuiThreadAndWaits)
{
  THandOff t;
  t.Start();
  ASSERT_TRUE(LoopUntil([&] { return t.Results != 0; }));
  EXPECT_EQ(t.Results, 1);
  EXPECT_EQ(t.Calls, 1);
}

TEST(WaitableThread, OwnerThatJoinsDuringHandOffDoesNotDeadlock)
{
  // The GUI thread destroys the thread while it waits for the GUI thread: the hand-off gives up.
  auto* t = new THandOff;
  t->Start();
  while (!t->Waiting)
    std::this_thread::sleep_for(milliseconds(1));
  std::this_thread::sleep_for(milliseconds(20));
  auto t0 = steady_clock::now();
  std::atomic<int>* results = &t->Results;
  int seen = 0;
  t->StopAndJoin();
  seen = results->load();
  delete t;
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 500);
  EXPECT_EQ(seen, 2);
  // The dropped call must not run later on the GUI thread (the object is gone).
  for (int i = 0; i < 50; i++)
    g_main_context_iteration(nullptr, FALSE);
}

TEST(WaitableThread, TerminateEndsWakeEventWaitAtOnce)
{
  THandOff t;
  t.WaitOnEvent = true;
  t.Start();
  while (!t.Waiting)
    std::this_thread::sleep_for(milliseconds(1));
  std::this_thread::sleep_for(milliseconds(50));
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.WakeEnded);
  EXPECT_LT(t.WakeTook.count(), 1000);
  EXPECT_TRUE(t.Terminated());
}

TEST(Event, AutoResetAndTimeout)
{
  TEvent e;
  auto t0 = steady_clock::now();
  EXPECT_EQ(e.WaitFor(50), TEvent::wrTimeout);
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 45);
  e.SetEvent();
  EXPECT_EQ(e.WaitFor(1000), TEvent::wrSignaled);
  EXPECT_EQ(e.WaitFor(0), TEvent::wrTimeout);  // consumed
}
