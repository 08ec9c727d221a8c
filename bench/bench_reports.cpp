// Times the report writers on a 50,000 x 7 table in every format, and sorting 50,000 names
// in natural order. Each figure must stay under 0.3 s; the exit code is 1 when one does not.
#include "reports/CSV.h"
#include "reports/HTML.h"
#include "reports/JSON.h"
#include "reports/NaturalCompare.h"
#include "reports/TXT.h"
#include "reports/XML.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rows = 50000;
constexpr double Budget = 0.3;
bool OverBudget = false;

using Table = std::vector<std::vector<std::string>>;

Table MakeTable()
{
  std::mt19937 random(42);
  const char* vendors[] = {"Espressif Inc.", "Raspberry Pi Trading Ltd", "Apple, Inc.",
                           "TP-LINK TECHNOLOGIES CO.,LTD."};
  Table rows;
  rows.reserve(Rows);
  char buf[64];
  for (int i = 0; i < Rows; ++i) {
    std::vector<std::string> row;
    std::snprintf(buf, sizeof buf, "10.%d.%d.%d", i >> 16, (i >> 8) & 255, i & 255);
    row.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(random() & 255), i & 255,
                  (i >> 8) & 255, static_cast<unsigned>(random() & 255), 0x11, 0x22);
    row.emplace_back(buf);
    row.push_back(std::to_string(random() % 900) + " ms");
    row.push_back("device-" + std::to_string(i) + ".lan");
    row.push_back(i % 3 ? "Guest's \"phone\", kitchen"
                        : "K\xC3\xBC"
                          "che \xE2\x86\x92 Drucker");
    row.push_back("2026-12-" + std::to_string(1 + i % 28) + " 10:11:12");
    row.push_back(vendors[i % 4]);
    rows.push_back(std::move(row));
  }
  return rows;
}

void WriteTable(TReportWriter& W, const Table& T)
{
  W.BeginTable("export", "Devices");
  W.WriteHeader({"IP address", "MAC address", "Ping Time", "Name", "Comment", "First Seen", "Vendor"});
  for (const auto& row : T) {
    W.BeginRecord();
    for (const std::string& cell : row)
      W.WriteValue(cell);
    W.EndRecord();
  }
  W.EndTable();
}

void Report(const char* What, double Seconds, std::size_t Bytes = 0)
{
  bool slow = Seconds >= Budget;
  OverBudget = OverBudget || slow;
  if (Bytes)
    std::printf("%-34s %7.3f s  %9zu bytes  %s\n", What, Seconds, Bytes, slow ? "SLOW" : "ok");
  else
    std::printf("%-34s %7.3f s  %s\n", What, Seconds, slow ? "SLOW" : "ok");
}

double Time(const std::function<void()>& Work)
{
  auto start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The export writes to a new file, so that is what is timed; best of three runs, since the
// machine may be shared.
template <class TWriter>
void BenchFormat(const char* Name, const Table& T)
{
  std::string path = "/tmp/skw-bench-reports-" + std::to_string(getpid());
  std::size_t bytes = 0;
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    best = std::min(best, Time([&] {
                      TFileStream f(path);
                      {
                        TWriter w(f);
                        WriteTable(w, T);
                      }
                      bytes = static_cast<std::size_t>(f.Size());
                      f.Close();
                    }));
  }
  unlink(path.c_str());
  Report(Name, best, bytes);
}

std::vector<std::string> MakeNames()
{
  std::mt19937 random(7);
  const char* stems[] = {"host-",    "Device ",     "printer",   "\xD0\xBA\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0 ",
                         "Android-", "iPhone von ", "192.168.1."};
  std::vector<std::string> names;
  names.reserve(Rows);
  for (int i = 0; i < Rows; ++i) {
    std::string name = stems[random() % 7] + std::to_string(random() % 100000);
    if (random() % 4 == 0)
      name += ".lan";
    names.push_back(std::move(name));
  }
  return names;
}

void BenchSort(const char* Locale, const std::vector<std::string>& Names)
{
  if (!std::setlocale(LC_ALL, Locale)) {
    std::printf("locale %s is not installed\n", Locale);
    return;
  }
  double seconds = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::vector<std::string> names = Names;
    seconds = std::min(seconds, Time([&] {
                         std::sort(names.begin(), names.end(),
                                   [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; });
                       }));
  }
  Report((std::string("sort 50000 names, ") + Locale).c_str(), seconds);
}

}  // namespace

int main()
{
  Table table = MakeTable();
  std::printf("%d rows x 7 columns, written to a file (best of 3)\n", Rows);
  BenchFormat<TTextReportWriter>("text", table);
  BenchFormat<TCSVReportWriter>("CSV UTF-8", table);
  CSVEncodingIndex = 2;
  BenchFormat<TCSVReportWriter>("CSV UTF-16", table);
  CSVEncodingIndex = 0;
  BenchFormat<THTMLReportWriter>("HTML", table);
  BenchFormat<TXMLReportWriter>("XML", table);
  BenchFormat<TJSONReportWriter>("JSON", table);

  std::vector<std::string> names = MakeNames();
  BenchSort("C", names);
  BenchSort("en_US.UTF-8", names);
  return OverBudget ? 1 : 0;
}
