#pragma once
// The program database: settings rows, stored devices, approved prefixes and hourly activity, in one SQLite
// file in the user's configuration folder (or in memory when that file cannot be used).
#include "core/data/SQLiteDB.h"
#include "net/NetUtil.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

struct TDeviceItem;

// How long activity and devices are kept (settings key AdvDataRetention).
enum TDataRetention : int
{
  drOneMonth = 0,
  drOneYear = 1,
  drIndefinitely = 2
};

class TDatabase : public TSQLiteDB
{
public:
  // Opens or creates the file and brings its schema to the current version; raises ESQLiteException.
  // Meanwhile a lock held by another connection (a reader such as the sqlite3 shell) is waited for up to
  // OpenBusyTimeoutMs: a busy file is no reason to run without the user's settings and devices.
  explicit TDatabase(const std::string& fileName);

  static constexpr int OpenBusyTimeoutMs = 5000;
  // The busy time-out while the program runs: the GUI thread never waits longer for another process.
  static constexpr int BusyTimeoutMs = 60;

  static constexpr int SchemaVersion = 3;

  // Typed settings. A key without a row gives the default; a NULL value gives "" or 0; a value that cannot
  // be read as the default's kind (a text where a number or date-time belongs) gives the default.
  std::string ReadConfigText(const std::string& name, const std::string& def);
  int64_t ReadConfigInteger(const std::string& name, int64_t def);
  bool ReadConfigBoolean(const std::string& name, bool def);  // any non-zero value is true
  TDateTime ReadConfigDateTime(const std::string& name, TDateTime def);
  // Texts unchanged, integers as integers, Booleans as -1 / 0, date-times as date-time text.
  void WriteConfigText(const std::string& name, const std::string& value);
  void WriteConfigInteger(const std::string& name, int64_t value);
  void WriteConfigBoolean(const std::string& name, bool value);
  void WriteConfigDateTime(const std::string& name, TDateTime value);

  // The same, typed by the default's or value's C++ type: std::string / const char* text, bool Boolean,
  // other integers integer, TDateTime (double) date-time.
  std::string ReadConfig(const std::string& name, const std::string& def) { return ReadConfigText(name, def); }
  std::string ReadConfig(const std::string& name, const char* def) { return ReadConfigText(name, def); }
  bool ReadConfig(const std::string& name, bool def) { return ReadConfigBoolean(name, def); }
  TDateTime ReadConfig(const std::string& name, TDateTime def) { return ReadConfigDateTime(name, def); }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  T ReadConfig(const std::string& name, T def)
  {
    return static_cast<T>(ReadConfigInteger(name, static_cast<int64_t>(def)));
  }
  void WriteConfig(const std::string& name, const std::string& value) { WriteConfigText(name, value); }
  void WriteConfig(const std::string& name, const char* value) { WriteConfigText(name, value); }
  void WriteConfig(const std::string& name, bool value) { WriteConfigBoolean(name, value); }
  void WriteConfig(const std::string& name, TDateTime value) { WriteConfigDateTime(name, value); }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  void WriteConfig(const std::string& name, T value)
  {
    WriteConfigInteger(name, static_cast<int64_t>(value));
  }

  // Inserts the device or updates its row; a stored FIRST_SEEN never moves.
  void SaveDevice(const TDeviceItem& item);
  // Deletes the device; its activity rows go with it.
  void DeleteDevice(const THWAddr& mac);
  // Records a sighting in the current hour of today; the first address of an hour stays.
  // The device's row must exist.
  void AddActivity(const THWAddr& mac, const TIPAddr& address);
  // The first day kept by a retention value; 0 for drIndefinitely and unknown values.
  static TDateTime PurgeCutOff(int retention, TDateTime today);
  // Deletes activity before the cut-off day and devices last seen before it; compacts the file when any
  // row went. Returns the number of rows deleted (cascaded activity rows not counted).
  int PurgeOldData(int retention);

  // The current row's column as a MAC; a malformed text gives the all-zero MAC.
  THWAddr ReadHWAddr(const std::string& name);
  void BindHWAddr(const std::string& name, const THWAddr& mac);

protected:
  void InitSchema() override;

private:
  void RunUpgrade(int fromVersion, const char* const* statements);
};

// The product name used for every application-name purpose.
std::string GetAppName();

// Where the program database lives (see GetDatabase): a "Skeldwatch.DB" found directly in the configuration
// home, else the file in the company and product folder below ".config" in "HOME", whose missing folders are
// created with mode 0700.
std::string DatabaseFileName();
// A TDatabase on fileName (a new file is made with mode 0600), or an in-memory one when the file cannot be
// opened or its schema cannot be created or upgraded (also after a lock held elsewhere for longer than
// OpenBusyTimeoutMs); the file is then left as it was, and *whyNot gets the engine's reason. The busy
// time-out is BusyTimeoutMs in both cases.
std::unique_ptr<TDatabase> OpenDatabase(const std::string& fileName, std::string* whyNot = nullptr);

// The process-wide instance, opened on first use from DatabaseFileName(). Never null.
TDatabase* GetDatabase();
// When the process-wide instance runs in memory because its file could not be opened: that file and why;
// both empty otherwise.
struct TDatabaseFallback
{
  std::string FileName;
  std::string Reason;
};
const TDatabaseFallback& DatabaseFallback();
// Replaces the process-wide instance (tests use their own files); null frees it.
void SetDatabase(std::unique_ptr<TDatabase> db);
// Shut-down step: closes and frees the instance; false when the engine refused the close (the connection is
// released all the same).
bool DatabaseFinalize();
