#pragma once
// Work handed to the GUI thread arrives through GLib's default main context; tests without a window run it
// themselves.
#include <glib.h>

#include <chrono>
#include <thread>

// The bound of a wait for something the program does. Generous: under the sanitizers, on two cores loaded
// by the rest of the suite, the program takes many times as long as it does alone.
inline constexpr std::chrono::milliseconds LoopBound{30000};

// Runs the default main context until Done() or the time-out; false on time-out.
//   ASSERT_TRUE(LoopUntil([&] { return Seen.size() == 2; }, LoopBound)) << "the second hand-off";
template <class Pred>
bool LoopUntil(Pred Done, std::chrono::milliseconds Limit = std::chrono::milliseconds(10000))
{
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the default main context for the whole of D.
inline void PumpMainContext(std::chrono::milliseconds D)
{
  LoopUntil([] { return false; }, D);
}

// Dispatches what is ready on the default main context until nothing is: every call posted to it before
// this was called has run (or, when dropped, been taken off).
inline void DispatchReady()
{
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
