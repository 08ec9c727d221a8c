/*
 * Shared helpers for benchmarks that run the program. Each run gets its own home and database, and
 * its settings are written into the CONFIG table with the sqlite3 tool. Device stores are filled
 * through TDatabase, and child-run environments join the desktop's variables with the home's.
 * Timed runs flush the neighbour table before the clock starts.
 */
#include "bench/BenchLab.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "tests/lab/Display.h"

double MsSince(TBenchClock::time_point T)
{
  return std::chrono::duration<double, std::milli>(TBenchClock::now() - T).count();
}

std::unique_ptr<TLab> LabOrSkip(const std::string& Name)
{
  std::string WhyNot;
  auto Lab = TLab::Create(WhyNot);
  if (!Lab)
    std::printf("%s: skipped: %s\n", Name.c_str(), WhyNot.c_str());
  return Lab;
}

std::string ProgramPath() { return std::string(SKW_BINARY_DIR) + "/app/skeldwatch"; }

std::string SelfExe() { return "/proc/" + std::to_string(getpid()) + "/exe"; }

TProgramHome MakeProgramHome(const std::string& Dir)
{
  std::filesystem::create_directories(Dir + "/cfg");
  std::filesystem::create_directories(Dir + "/tmp");
  return {Dir + "/cfg/Skeldwatch.DB", {"HOME=" + Dir, "XDG_CONFIG_HOME=" + Dir + "/cfg", "TEMP=" + Dir + "/tmp"}};
}

void WriteLabSettings(TLab& Lab, const std::string& Database, bool DhcpWatcher)
{
  // The DHCP watcher flag is stored as -1 when on and 0 when off.
  Lab.MustRun("", {"sqlite3", Database,
                   "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                   "INSERT INTO CONFIG VALUES ('GenIfName','Ethernet (eth0)'),('AdvOnlineRecog',0),"
                   "('AdvDhcpMonitor'," +
                       std::string(DhcpWatcher ? "-1" : "0") + "),('AutoUpdateEnabled',0),('GenRescanFreq',0);"});
}

TProcOptions ChildRunOptions(TLab& Lab, const TDisplay& Desktop, const TProgramHome& Home)
{
  TProcOptions Opt;
  Opt.Binds = Lab.NoNameServerBinds();
  Opt.Env = Desktop.Environment();
  Opt.Env.insert(Opt.Env.end(), Home.Env.begin(), Home.Env.end());
  // These come after the desktop and home variables.
  Opt.Env.insert(Opt.Env.end(), {"LANG=C.UTF-8", "GDK_GL=disable"});
  return Opt;
}

void FillDatabase(const std::string& File, int Devices, int KnownEvery)
{
  TDatabase Db(File);
  Db.WriteConfigText("GenIfName", "lab0");
  // All devices are saved inside one transaction and committed together at the end.
  TTransaction T(Db);
  for (int I = 0; I < Devices; ++I) {
    // The MAC is 00:15:5d followed by the low three bytes of I, so I=300 gives 00:15:5d:00:01:2c.
    THWAddr Mac{};
    Mac.SetByte(0, 0x00);
    Mac.SetByte(1, 0x15);
    Mac.SetByte(2, 0x5d);
    Mac.SetByte(3, static_cast<uint8_t>(I >> 16));
    Mac.SetByte(4, static_cast<uint8_t>(I >> 8));
    Mac.SetByte(5, static_cast<uint8_t>(I));
    TDeviceItem Item(Mac);
    Item.Info = "device " + std::to_string(I);
    // With KnownEvery=3, devices 0, 3, 6 and so on are known; zero or a negative value marks none.
    Item.Known = KnownEvery > 0 && I % KnownEvery == 0;
    Db.SaveDevice(Item);
  }
  T.Commit();
}

bool MainWindowShown(const TDisplay& Desktop, int TimeoutMs)
{
  // The name pattern is anchored, so only a visible window titled exactly Skeldwatch counts.
  return !Desktop.WaitOutput("xdotool search --onlyvisible --name '^Skeldwatch$'", TimeoutMs).empty();
}

std::map<std::string, double> ParseFigures(const std::string& Output, const std::string& FirstKey)
{
  std::map<std::string, double> F;
  const auto Line = Output.find(FirstKey + "=");
  if (Line == std::string::npos)
    return F;
  std::string Rest = Output.substr(Line);
  Rest = Rest.substr(0, Rest.find('\n'));
  std::size_t Pos = 0;
  // Tokens are separated by single spaces. For "N=3 Ms=12.5", Pos 0 gives Eq 1 and End 3, so
  // F["N"]=3 and Pos becomes 4. Then Eq is 6 and End runs to the line's end, so F["Ms"]=12.5.
  while (Pos < Rest.size()) {
    auto Eq = Rest.find('=', Pos), End = Rest.find(' ', Pos);
    if (Eq == std::string::npos)
      break;
    if (End == std::string::npos)
      End = Rest.size();
    F[Rest.substr(Pos, Eq - Pos)] = std::atof(Rest.substr(Eq + 1, End - Eq - 1).c_str());
    Pos = End + 1;
  }
  return F;
}

TTimedRun RunFromEmptyNeighbours(TLab& Lab, const std::string& Ns, const std::vector<std::string>& Argv,
                                 const TProcOptions& Opt, int TimeoutMs)
{
  // The flush's result is ignored, and the flush happens before Started, so it is not timed.
  Lab.Run(Ns, {"ip", "neigh", "flush", "all"});
  TTimedRun R;
  const auto Started = TBenchClock::now();
  R.Result = Lab.Run(Ns, Argv, Opt, TimeoutMs);
  R.Ms = MsSince(Started);
  return R;
}
