#pragma once
// The sweep's seams bound to the real things: probe worker threads, the adapter list, the device store,
// the prefix rules and the program database.
#include "app/rules/SweepCycle.h"

#include <memory>

std::unique_ptr<ISweepWorkerFactory> NewSweepWorkerFactory();
std::unique_ptr<ISweepAdapters> NewSweepAdapters();
std::unique_ptr<ISweepStore> NewSweepStore();
