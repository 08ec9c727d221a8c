#pragma once
// Helpers shared by the report tests: byte comparison with a hex view of the first difference,
// the sample table, and a stream that fails after a given number of bytes.

#include "reports/Base.h"
#include "reports/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

inline std::string HexWindow(const std::string& Bytes, std::size_t From, std::size_t Count)
{
  std::string out;
  char buf[4];
  for (std::size_t i = From; i < std::min(Bytes.size(), From + Count); ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(Bytes[i]));
    out += buf;
  }
  return out;
}

inline testing::AssertionResult SameBytes(const std::string& Actual, const std::string& Expected)
{
  if (Actual == Expected)
    return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < Actual.size() && at < Expected.size() && Actual[at] == Expected[at])
    ++at;
  std::size_t from = at < 16 ? 0 : at - 16;
  return testing::AssertionFailure() << "sizes " << Actual.size() << " (actual) and " << Expected.size()
                                     << " (expected), first difference at byte " << at << "\n  actual   @" << from
                                     << ": " << HexWindow(Actual, from, 40) << "\n  expected @" << from << ": "
                                     << HexWindow(Expected, from, 40) << "\n  actual text:\n"
                                     << Actual;
}

// The sample table: two devices and a summary row.
inline void WriteSampleTable(TReportWriter& W, bool Summary = true, std::string_view Id = "export",
                             std::string_view Caption = "Devices")
{
  W.BeginTable(Id, Caption);
  W.WriteHeader({"IP address", "MAC address", "Name"});
  W.BeginRecord();
  W.WriteValue("192.168.1.1");
  W.WriteValue("00:11:22:33:44:55");
  W.WriteValue("router");
  W.EndRecord();
  W.BeginRecord();
  W.WriteValue("192.168.1.20");
  W.WriteValue("AA:BB:CC:DD:EE:FF");
  W.WriteValue("Guest's PC");
  W.EndRecord();
  if (Summary) {
    W.BeginSummary();
    W.WriteValue("Total");
    W.WriteNumber(2);
    W.WriteValue("");
    W.EndSummary();
  }
  W.EndTable();
}

// Accepts Limit bytes, then raises on every write, as a full disk does.
class TFailingStream : public TStream
{
public:
  explicit TFailingStream(std::size_t Limit) : FLimit(Limit) {}
  void Write(const void* Data, std::size_t Count) override
  {
    if (FData.size() + Count > FLimit)
      throw EStreamError("disk full");
    FData.append(static_cast<const char*>(Data), Count);
  }
  std::int64_t Position() const override { return static_cast<std::int64_t>(FData.size()); }
  std::int64_t Size() const override { return Position(); }
  const std::string& DataString() const { return FData; }
  void SetLimit(std::size_t Limit) { FLimit = Limit; }

private:
  std::size_t FLimit;
  std::string FData;
};
