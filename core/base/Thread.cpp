/*
 * Runs each thread body on a pthread, then posts its completion to the default GLib main context,
 * where OnTerminate runs and a FreeOnTerminate thread is deleted. A TShared block, held both by
 * the object and by each posted completion, carries the owner pointer and the pending Synchronize
 * call, so a completion that runs after the owner is gone finds a null owner. Synchronize posts a
 * TSyncCall and waits on its condition variable, and Terminate wakes that wait. TEvent wraps an
 * eventfd as an auto-reset event, which TWaitableThread signals from TerminatedSet.
 */
#include "core/base/Thread.h"

#include "net/Deadline.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <stdexcept>
#include <string>

// GLib hands a source from the posting thread to the dispatching one under its own locks, which the
// thread sanitizer does not see; these tell it that everything before the post happens before the call.
#if defined(__SANITIZE_THREAD__)
#define SKW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SKW_TSAN 1
#endif
#endif
#if defined(SKW_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define HANDOFF_POSTED(p) __tsan_release(p)
#define HANDOFF_TAKEN(p) __tsan_acquire(p)
#else
#define HANDOFF_POSTED(p) ((void)(p))
#define HANDOFF_TAKEN(p) ((void)(p))
#endif

// What the thread and the GUI thread share beyond the object's life: the completion posted to the
// main context may find the object already deleted by its owner.
struct TThread::TShared
{
  std::mutex Lock;
  // Cleared under Lock by the destructor; a null owner tells a late completion to do nothing.
  TThread* Owner = nullptr;
  // The hand-off in progress, so that Terminate() can wake its waiter.
  std::shared_ptr<TSyncCall> Pending;
};

struct TThread::TSyncCall
{
  // csPending until the GUI thread takes the call up, csRunning while Method runs, then csDone;
  // the waiting thread sets csDropped when it gives up, and the GUI callback then skips the call.
  enum TState
  {
    csPending,
    csRunning,
    csDone,
    csDropped
  };
  std::mutex Lock;
  std::condition_variable Changed;
  TState State = csPending;
  std::function<void()> Method;
};

TThread::TThread(std::size_t stackSize) : FStackSize(stackSize), FShared(std::make_shared<TShared>())
{
  FShared->Owner = this;
}

TThread::~TThread()
{
  StopAndJoin();
  std::lock_guard<std::mutex> g(FShared->Lock);
  // Cleared only after the join, so a completion still queued on the context sees null instead of
  // the freed object.
  FShared->Owner = nullptr;
}

void TThread::StopAndJoin()
{
  if (FStarted && !FJoined) {
    Terminate();
    // A thread cannot join itself, so when the body deletes its own object it is left unjoined.
    if (!pthread_equal(pthread_self(), FHandle)) {
      pthread_join(FHandle, nullptr);
      FJoined = true;
    }
  }
}

void TThread::Start()
{
  if (FStarted)
    return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, FStackSize);
  int rc = pthread_create(&FHandle, &attr, &TThread::ThreadProc, this);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::runtime_error(std::string("Cannot create a thread: ") + std::generic_category().message(rc));
  // Set only after pthread_create succeeds, so after an exception Start can be called again.
  FStarted = true;
}

void TThread::Terminate()
{
  // The flag is set before the notify, and the notify is made under the call's lock, so the waiter
  // in Synchronize cannot test its predicate and then miss the wake-up.
  FTerminated.store(true);
  std::shared_ptr<TSyncCall> pending;
  {
    std::lock_guard<std::mutex> g(FShared->Lock);
    // The copy keeps the call alive even if Synchronize resets Pending in the meantime.
    pending = FShared->Pending;
  }
  if (pending) {
    std::lock_guard<std::mutex> g(pending->Lock);
    pending->Changed.notify_all();
  }
  // The exchange lets TerminatedSet run once, however many times or from however many threads
  // Terminate is called.
  if (!FTerminateHookRun.exchange(true))
    TerminatedSet();
}

void TThread::WaitFor()
{
  if (FStarted && !FJoined && !pthread_equal(pthread_self(), FHandle)) {
    pthread_join(FHandle, nullptr);
    FJoined = true;
  }
}

void* TThread::ThreadProc(void* self)
{
  auto* t = static_cast<TThread*>(self);
  // Exceptions are swallowed so that FFinished and the completion are still reached.
  try {
    t->Execute();
  } catch (...) {
  }
  t->FFinished.store(true, std::memory_order_release);
  // The last touch of the object by this thread: after this the GUI thread may delete it.
  t->PostCompletion();
  return nullptr;
}

void TThread::PostCompletion()
{
  // The heap copy of the shared pointer is the source's user data; the destroy notify frees it
  // when the source is removed, so TShared outlives the object.
  auto* keep = new std::shared_ptr<TShared>(FShared);
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer data) -> gboolean {
        HANDOFF_TAKEN(data);
        auto shared = *static_cast<std::shared_ptr<TShared>*>(data);
        TThread* t;
        {
          std::lock_guard<std::mutex> g(shared->Lock);
          t = shared->Owner;
        }
        if (!t)
          return G_SOURCE_REMOVE;
        if (t->OnTerminate) {
          // A copy: the handler may clear or replace OnTerminate.
          TThreadNotify handler = t->OnTerminate;
          try {
            handler(t);
          } catch (...) {
          }
        }
        if (t->FreeOnTerminate)
          delete t;
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<TShared>*>(data); });
  HANDOFF_POSTED(keep);
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}

bool TThread::Synchronize(const std::function<void()>& Method)
{
  GMainContext* ctx = g_main_context_default();
  // On the GUI thread, posting and waiting would block the only thread that can run the call.
  if (g_main_context_is_owner(ctx)) {
    Method();
    return true;
  }
  auto call = std::make_shared<TSyncCall>();
  call->Method = Method;
  {
    std::lock_guard<std::mutex> g(FShared->Lock);
    // Published before posting, so a Terminate arriving during the wait can find and wake it.
    FShared->Pending = call;
  }
  auto* keep = new std::shared_ptr<TSyncCall>(call);
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer data) -> gboolean {
        HANDOFF_TAKEN(data);
        auto c = *static_cast<std::shared_ptr<TSyncCall>*>(data);
        {
          std::lock_guard<std::mutex> g(c->Lock);
          if (c->State != TSyncCall::csPending)
            return G_SOURCE_REMOVE;
          // From here on the waiter's predicate no longer accepts termination, so it waits for
          // csDone.
          c->State = TSyncCall::csRunning;
        }
        try {
          c->Method();
        } catch (...) {
        }
        std::lock_guard<std::mutex> g(c->Lock);
        c->State = TSyncCall::csDone;
        c->Changed.notify_all();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<TSyncCall>*>(data); });
  HANDOFF_POSTED(keep);
  g_source_attach(src, ctx);
  g_source_unref(src);

  bool ran;
  {
    std::unique_lock<std::mutex> g(call->Lock);
    // Once the GUI thread has begun the call it is waited for: the call uses this thread's data.
    call->Changed.wait(
        g, [&] { return call->State == TSyncCall::csDone || (call->State == TSyncCall::csPending && Terminated()); });
    // If Terminate arrives while the call is still csPending, ran is false and the state becomes
    // csDropped; the GUI callback later finds it not pending and returns without running Method.
    ran = call->State == TSyncCall::csDone;
    if (!ran)
      call->State = TSyncCall::csDropped;
  }
  std::lock_guard<std::mutex> g(FShared->Lock);
  FShared->Pending.reset();
  return ran;
}

TEvent::TEvent() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
  if (FFd < 0)
    throw std::runtime_error(std::string("Cannot create an event: ") + std::generic_category().message(errno));
}

TEvent::~TEvent() { close(FFd); }

void TEvent::SetEvent()
{
  // eventfd adds to a counter, and one read returns it and resets it to zero, so several SetEvent
  // calls before a wait wake a single wait.
  uint64_t one = 1;
  ssize_t n;
  do
    n = write(FFd, &one, sizeof one);
  while (n < 0 && errno == EINTR);
}

void TEvent::ResetEvent()
{
  uint64_t v;
  // Nonblocking: with no signal pending the read fails with EAGAIN and the loop ends; only EINTR
  // retries.
  while (read(FFd, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

TEvent::TWaitResult TEvent::WaitFor(int TimeoutMs)
{
  pollfd p{FFd, POLLIN, 0};
  const TDeadline deadline(TimeoutMs);
  for (;;) {
    int rc = poll(&p, 1, deadline.LeftMs());
    if (rc > 0) {
      uint64_t v;
      if (read(FFd, &v, sizeof v) == sizeof v)
        return wrSignaled;
      // another waiter took it
    } else if (rc < 0 && errno != EINTR)
      return wrTimeout;
    // After EINTR, or a read lost to another waiter, poll runs again with the time left.
    if (deadline.Passed())
      return wrTimeout;
  }
}

TWaitableThread::TWaitableThread(std::size_t stackSize) : TThread(stackSize) {}

// Joined here, while WakeEvent still exists and while the virtual TerminatedSet still reaches this
// class's override; ~TThread would run after the event is destroyed and would call only the base
// hook.
TWaitableThread::~TWaitableThread() { StopAndJoin(); }

void TWaitableThread::TerminatedSet() { WakeEvent.SetEvent(); }

void TWaitableThread::Execute()
{
  try {
    DoExecute();
  } catch (...) {
  }
}
