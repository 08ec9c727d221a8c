#pragma once
// CSV reports.

#include "reports/Base.h"

#include <cstdint>

// 0 the process default encoding, 1 UTF-8, 2 UTF-16 little-endian; read when a writer is created.
extern std::uint8_t CSVEncodingIndex;
// The cell separator; the zero character means the default list separator ",".
extern char CSVSeparator;

// Header names are always quoted; a value is quoted when it holds a blank, a double quote, the
// separator, CR or LF, so every cell reads back as one cell. Each table ends with an empty line.
class TCSVReportWriter : public TReportWriter
{
public:
  explicit TCSVReportWriter(TStream& Stream);

  void BeginTable(std::string_view Id, std::string_view Caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& Names) override;
  void WriteValue(std::string_view Value) override;
  bool IsHumanReadable() const override { return false; }

private:
  void WriteCell(std::string_view Value);
  void WriteSeparator();

  int ColumnCount = 0;
  int ColumnIndex = 0;
  TBOMStreamWriter Writer;
};
