#pragma once
// Thread base for every background thread of the program (GLib only, no GTK).
//
// Usage:
//   auto* w = new TWorkerThread(addr, onlineRecog);          // created suspended
//   w->OnTerminate = [this](TThread* t) { WorkerTerminated(static_cast<TWorkerThread*>(t)); };
//   w->FreeOnTerminate = true;                                // deleted after the handler has run
//   w->Start();
// The completion handler runs on the GUI thread (the default GMainContext) after Execute has ended.
// At quit: set OnTerminate = nullptr, then Terminate(); the thread still frees itself on the context.
// A thread that is not FreeOnTerminate is deleted by its owner; the destructor requests termination
// and joins, and a completion not yet run is dropped.
// TWaitableThread adds a wake event that Terminate() signals, so waits on it end at once, and
// Synchronize() runs a call on the GUI thread and waits for it unless termination is requested.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

class TThread;
using TThreadNotify = std::function<void(TThread*)>;

class TThread
{
public:
  static constexpr std::size_t DefaultStackSize = 4194304;

  explicit TThread(std::size_t stackSize = DefaultStackSize);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the body; a thread starts once only. Throws std::runtime_error when no thread can be made.
  void Start();
  // Sets the terminate flag (any thread), then runs TerminatedSet once.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
  // True once Execute has returned (or thrown).
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // Joins the thread; not for FreeOnTerminate threads.
  void WaitFor();
  // Terminates and joins; a derived class whose body uses its own members calls this first in its
  // destructor, before those members go away.
  void StopAndJoin();

  // Set on the GUI thread before Start (or cleared there later).
  TThreadNotify OnTerminate;
  bool FreeOnTerminate = false;

protected:
  // The thread body; an exception that leaves it is dropped.
  virtual void Execute() = 0;
  // Called by Terminate() on the terminating thread.
  virtual void TerminatedSet() {}
  // Runs Method on the GUI thread and waits until it has run. Returns false, without waiting further,
  // when termination is requested before the GUI thread took the call up (the call is then dropped).
  // Called on the GUI thread itself it runs Method at once.
  bool Synchronize(const std::function<void()>& Method);

private:
  struct TShared;
  struct TSyncCall;
  static void* ThreadProc(void* self);
  void PostCompletion();

  std::size_t FStackSize;
  pthread_t FHandle{};
  bool FStarted = false;
  bool FJoined = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminateHookRun{false};
  std::shared_ptr<TShared> FShared;
};

// An auto-reset event backed by an eventfd, so that poll() can wait on it beside a socket.
class TEvent
{
public:
  enum TWaitResult
  {
    wrSignaled,
    wrTimeout
  };
  TEvent();
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  void SetEvent();
  // Waits up to TimeoutMs (negative: for ever); a signal found is consumed.
  TWaitResult WaitFor(int TimeoutMs);
  // Consumes a pending signal without waiting.
  void ResetEvent();
  int Handle() const { return FFd; }

private:
  int FFd;
};

class TWaitableThread : public TThread
{
public:
  explicit TWaitableThread(std::size_t stackSize = DefaultStackSize);
  ~TWaitableThread() override;
  TEvent WakeEvent;

protected:
  void TerminatedSet() override;
  void Execute() final;
  virtual void DoExecute() = 0;
};
