#pragma once
// What the benchmarks that run the program share: a home of its own for each run, a filled device store,
// the window on the test desktop, the figures a child run prints, and timed runs inside the lab.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/lab/Lab.h"

class TDisplay;

using TBenchClock = std::chrono::steady_clock;

// Milliseconds since T.
double MsSince(TBenchClock::time_point T);

// A new lab, or nullptr after printing "<Name>: skipped: <why>": without root a benchmark skips.
std::unique_ptr<TLab> LabOrSkip(const std::string& Name);

// The program built beside the benchmarks.
std::string ProgramPath();
// This benchmark's own binary, to run again as a child inside a namespace.
std::string SelfExe();

// A home for one run of the program: Dir/cfg holds its configuration and database, Dir/tmp its
// temporary files; both folders are made here.
struct TProgramHome
{
  std::string Database;          // Dir/cfg/Skeldwatch.DB
  std::vector<std::string> Env;  // HOME, XDG_CONFIG_HOME and TEMP pointing there
};
TProgramHome MakeProgramHome(const std::string& Dir);

// The settings of a child run on the lab: the adapter eth0, nothing asked outside, no timed sweep, the
// DHCP watcher on or off.
void WriteLabSettings(TLab& Lab, const std::string& Database, bool DhcpWatcher);

// What a child run of a benchmark needs on Desktop: its display and bus, Home's folders, a plain locale,
// and name lookups that end at once.
TProcOptions ChildRunOptions(TLab& Lab, const TDisplay& Desktop, const TProgramHome& Home);

// A store with the adapter lab0 and Devices devices of one vendor prefix; with KnownEvery > 0 every
// KnownEvery-th device (the first included) is known.
void FillDatabase(const std::string& File, int Devices, int KnownEvery = 0);

// True once the program's main window is on the desktop's screen, within TimeoutMs.
bool MainWindowShown(const TDisplay& Desktop, int TimeoutMs);

// The figures of the "KEY=value KEY=value ..." line of Output that starts with FirstKey=; empty when
// there is no such line (the child run failed).
std::map<std::string, double> ParseFigures(const std::string& Output, const std::string& FirstKey);

// Runs Argv in namespace Ns right after emptying its neighbour table, as a first sweep meets it.
struct TTimedRun
{
  TCmdResult Result;
  double Ms = 0;  // wall time of the run itself, without the flush
};
TTimedRun RunFromEmptyNeighbours(TLab& Lab, const std::string& Ns, const std::vector<std::string>& Argv,
                                 const TProcOptions& Opt, int TimeoutMs);
