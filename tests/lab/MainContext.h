#pragma once
// Work handed to the GUI thread arrives through GLib's default main context; tests without a window run it
// themselves.
#include <glib.h>

#include <chrono>
#include <thread>

// Runs the default main context until Done() or the time-out; false on time-out.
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
