#pragma once
// Plain-text reports: right-aligned columns under an underline of "=".

#include "reports/Base.h"

#include <string>
#include <vector>

// Keeps the table in memory until EndTable, since the column widths depend on every row.
class TTextReportWriter : public TReportWriter
{
public:
  explicit TTextReportWriter(TStream& Stream);

  void BeginTable(std::string_view Id, std::string_view Caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& Names) override;
  // Raises std::out_of_range for a value beyond the last header name.
  void WriteValue(std::string_view Value) override;
  bool IsHumanReadable() const override { return true; }

private:
  // One column: its entries back to back (header name first), where each ends, its width.
  struct TColumn
  {
    std::string Texts;
    std::vector<std::size_t> Ends;
    std::size_t Width = 0;
    void Add(std::string_view Text);
    std::string_view Entry(std::size_t Row) const;
  };

  void AddCell(std::string_view Value);

  int ColumnIndex = 0;
  std::vector<TColumn> ColumnTexts;
  TBOMStreamWriter Writer;
};
