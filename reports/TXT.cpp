/*
 * Keeps each column's header and values in memory. EndTable lets the longest column set the row
 * count and right-aligns each cell to its column's widest entry, one blank between columns. It
 * underlines the header row with "=" and writes line by line.
 */
#include "reports/TXT.h"

#include <algorithm>

TTextReportWriter::TTextReportWriter(TStream& Stream) : Writer(Stream, TEncoding::UTF8()) {}

void TTextReportWriter::BeginTable(std::string_view, std::string_view Caption)
{
  // Once the stream holds something, an empty caption still writes an empty line that parts the
  // tables.
  if (Writer.Stream().Size() > 0 || !Caption.empty())
    Writer.WriteLine(Caption);
}

void TTextReportWriter::TColumn::Add(std::string_view Text)
{
  // Entries are kept as they will be written, so widths count what the file holds.
  if (IsValidUtf8(Text))
    Texts += Text;
  else
    Texts += ValidUtf8(Text);
  std::size_t start = Ends.empty() ? 0 : Ends.back();
  Ends.push_back(Texts.size());
  // Adding "ab" then "xyz" gives Texts "abxyz", Ends {2, 5} and Width 3.
  Width = std::max(Width, Utf8Length(std::string_view(Texts).substr(start)));
}

std::string_view TTextReportWriter::TColumn::Entry(std::size_t Row) const
{
  if (Row >= Ends.size())
    return {};
  std::size_t start = Row == 0 ? 0 : Ends[Row - 1];
  return std::string_view(Texts).substr(start, Ends[Row] - start);
}

void TTextReportWriter::EndTable()
{
  std::vector<TColumn> columns;
  // Swapping empties ColumnTexts, so the next table's WriteHeader starts with no columns.
  columns.swap(ColumnTexts);

  std::size_t rows = 0;
  for (const TColumn& column : columns)
    rows = std::max(rows, column.Ends.size());

  std::string line;
  for (std::size_t row = 0; row < rows; ++row) {
    line.clear();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::string_view cell = columns[c].Entry(row);
      std::size_t width = columns[c].Width + (c > 0 ? 1 : 0);
      // Width is the largest entry, so the padding never goes negative: widths 3 and 5 with cells
      // "ab" and "x" give " ab" and "     x".
      line.append(width - Utf8Length(cell), ' ');
      line += cell;
    }
    line.push_back('\n');
    if (row == 0) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0)
          line.push_back(' ');
        line.append(columns[c].Width, '=');
      }
      line.push_back('\n');
    }
    Writer.Write(line);
  }
}

void TTextReportWriter::BeginRecord() { ColumnIndex = 0; }

void TTextReportWriter::EndRecord() {}

void TTextReportWriter::BeginSummary() { ColumnIndex = 0; }

void TTextReportWriter::EndSummary() {}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& Names)
{
  for (const std::string& name : Names) {
    ColumnTexts.emplace_back();
    ColumnTexts.back().Add(name);
  }
}

void TTextReportWriter::WriteValue(std::string_view Value) { AddCell(Value); }

void TTextReportWriter::AddCell(std::string_view Value)
{
  CheckColumnIndex(ColumnIndex, ColumnTexts.size());
  ColumnTexts[ColumnIndex].Add(Value);
  ++ColumnIndex;
}
