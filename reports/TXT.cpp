#include "reports/TXT.h"

#include <algorithm>
#include <stdexcept>

TTextReportWriter::TTextReportWriter(TStream& Stream) : Writer(Stream, TEncoding::UTF8()) {}

void TTextReportWriter::BeginTable(std::string_view, std::string_view Caption)
{
  if (Writer.Stream().Size() > 0 || !Caption.empty())
    Writer.WriteLine(Caption);
}

void TTextReportWriter::EndTable()
{
  std::vector<std::vector<std::string>> columns;
  columns.swap(ColumnTexts);

  std::vector<std::size_t> widths;
  std::size_t rows = 0;
  for (const auto& column : columns) {
    std::size_t width = 0;
    for (const std::string& cell : column)
      width = std::max(width, Utf8Length(cell));
    widths.push_back(width);
    rows = std::max(rows, column.size());
  }

  std::string line;
  for (std::size_t row = 0; row < rows; ++row) {
    line.clear();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::string_view cell = row < columns[c].size() ? std::string_view(columns[c][row]) : std::string_view();
      std::size_t width = widths[c] + (c > 0 ? 1 : 0);
      line.append(width - Utf8Length(cell), ' ');
      line += cell;
    }
    line.push_back('\n');
    if (row == 0) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0)
          line.push_back(' ');
        line.append(widths[c], '=');
      }
      line.push_back('\n');
    }
    Writer.Write(line);
  }
}

void TTextReportWriter::BeginRecord()
{
  ColumnIndex = 0;
}

void TTextReportWriter::EndRecord() {}

void TTextReportWriter::BeginSummary()
{
  ColumnIndex = 0;
}

void TTextReportWriter::EndSummary() {}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& Names)
{
  for (const std::string& name : Names)
    ColumnTexts.push_back({ValidUtf8(name)});
}

void TTextReportWriter::WriteValue(std::string_view Value)
{
  AddCell(Value);
}

void TTextReportWriter::AddCell(std::string_view Value)
{
  if (ColumnIndex < 0 || static_cast<std::size_t>(ColumnIndex) >= ColumnTexts.size())
    throw std::out_of_range("Column index (" + std::to_string(ColumnIndex) + ") out of bounds");
  // Cells are kept as they will be written, so widths count what the file holds.
  ColumnTexts[ColumnIndex].push_back(ValidUtf8(Value));
  ++ColumnIndex;
}
