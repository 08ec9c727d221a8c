#pragma once
// Stores for the main window's settings in tests, in memory: the window reads and writes them as it would
// the program database, and nothing of it reaches a file.
#include "app/rules/MainSettings.h"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

// Rows the test sets before the window reads them; what the window writes lands in them, and each commit
// keeps the whole set as one save.
class TMemorySettings : public TSettingsStore
{
public:
  using TValue = std::variant<int64_t, bool, std::string, double>;
  std::map<std::string, TValue> Rows;
  int Begins = 0, Commits = 0;
  std::vector<std::map<std::string, TValue>> Saves;

  int64_t ReadInteger(const std::string& n, int64_t d) override { return Read<int64_t>(n, d); }
  bool ReadBoolean(const std::string& n, bool d) override { return Read<bool>(n, d); }
  std::string ReadText(const std::string& n, const std::string& d) override { return Read<std::string>(n, d); }
  double ReadDateTime(const std::string& n, double d) override { return Read<double>(n, d); }
  void WriteInteger(const std::string& n, int64_t v) override { Rows[n] = v; }
  void WriteBoolean(const std::string& n, bool v) override { Rows[n] = v; }
  void WriteText(const std::string& n, const std::string& v) override { Rows[n] = v; }
  void WriteDateTime(const std::string& n, double v) override { Rows[n] = v; }
  void BeginTransaction() override { ++Begins; }
  void Commit() override
  {
    ++Commits;
    Saves.push_back(Rows);
  }
  void Rollback() override {}

private:
  // A row of another kind reads as missing.
  template <class T>
  T Read(const std::string& n, const T& d)
  {
    auto it = Rows.find(n);
    if (it == Rows.end())
      return d;
    auto* v = std::get_if<T>(&it->second);
    return v ? *v : d;
  }
};

// A main window that stays quiet: no timed sweep and no DHCP watcher, every other setting at its default;
// what the window writes is dropped.
class TQuietSettings : public TSettingsStore
{
public:
  int64_t ReadInteger(const std::string& n, int64_t d) override { return n == "GenRescanFreq" ? 0 : d; }
  bool ReadBoolean(const std::string& n, bool d) override { return n == "AdvDhcpMonitor" ? false : d; }
  std::string ReadText(const std::string&, const std::string& d) override { return d; }
  double ReadDateTime(const std::string&, double d) override { return d; }
  void WriteInteger(const std::string&, int64_t) override {}
  void WriteBoolean(const std::string&, bool) override {}
  void WriteText(const std::string&, const std::string&) override {}
  void WriteDateTime(const std::string&, double) override {}
  void BeginTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
};
