/*
 * Turns list rows into clipboard text and tables of cells into export files. The clipboard helpers
 * flatten each cell to one line and trim trailing blanks and control bytes. For a file, the name
 * picks the format and the format picks a report writer. WriteExportTable then feeds that writer
 * the header and every row, choosing for each cell between a number and a text value.
 */
#include "app/rules/ListExport.h"

#include "reports/CSV.h"
#include "reports/HTML.h"
#include "reports/JSON.h"
#include "reports/ReplaceFile.h"
#include "reports/TXT.h"
#include "reports/XML.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// Compared as unsigned, so bytes from 128 up, as in UTF-8 text, are never trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimEnd(std::string s)
{
  while (!s.empty() && IsTrimmed(s.back()))
    s.pop_back();
  return s;
}

bool EndsWithNoCase(const std::string& s, std::string_view tail)
{
  if (s.size() < tail.size())
    return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i])
      return false;
  return true;
}

}  // namespace

std::string ClipboardCell(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      c = ' ';
  return out;
}

std::string ClipboardRow(const std::vector<std::string>& cells, int level)
{
  // A negative level gives no indent.
  std::string line(static_cast<std::size_t>(std::max(level, 0)), ' ');
  for (const auto& cell : cells) {
    line += ClipboardCell(cell);
    line += '\t';
  }
  // Trimming drops the last tab and any empty trailing cells: {"a", ""} becomes "a\t\t" and then
  // "a".
  return TrimEnd(std::move(line));
}

std::string ClipboardColumn(std::string_view cell) { return TrimEnd(ClipboardCell(cell)); }

std::string JoinClipboardLines(const std::vector<std::string>& lines)
{
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      out += '\n';
    out += lines[i];
  }
  return out;
}

bool IsExportNumber(std::string_view text) { return !text.empty() && text[0] != '-' && IsIntegerText(text); }

std::string WithDefaultExtension(const std::string& fileName, const std::string& extension)
{
  std::size_t slash = fileName.rfind('/');
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = fileName.rfind('.');
  // Worked cases: "report" with "csv" gives "report.csv"; "dir/.cfg" has its dot at the start of
  // the last part, so it gets "dir/.cfg.csv"; "a.b/c" has its dot before the slash and gets
  // "a.b/c.csv"; "dir/" has no last part and stays as it is.
  if (extension.empty() || start >= fileName.size() || (dot != std::string::npos && dot > start))
    return fileName;
  return fileName + "." + extension;
}

TExportFormat ExportFormatOf(const std::string& fileName)
{
  if (EndsWithNoCase(fileName, ".htm"))
    return TExportFormat::Html;
  if (EndsWithNoCase(fileName, ".csv"))
    return TExportFormat::Csv;
  if (EndsWithNoCase(fileName, ".xml"))
    return TExportFormat::Xml;
  if (EndsWithNoCase(fileName, ".json"))
    return TExportFormat::Json;
  return TExportFormat::Text;
}

std::unique_ptr<TReportWriter> CreateReportWriter(TExportFormat format, TStream& stream)
{
  switch (format) {
    case TExportFormat::Html:
      return std::make_unique<THTMLReportWriter>(stream);
    case TExportFormat::Csv:
      return std::make_unique<TCSVReportWriter>(stream);
    case TExportFormat::Xml:
      return std::make_unique<TXMLReportWriter>(stream);
    case TExportFormat::Json:
      return std::make_unique<TJSONReportWriter>(stream);
    case TExportFormat::Text:
      break;
  }
  // Text, and any value outside the listed ones, gets the text writer.
  return std::make_unique<TTextReportWriter>(stream);
}

void WriteExportTable(TReportWriter& writer, const TExportTable& table)
{
  writer.BeginTable("export", table.Caption);
  writer.WriteHeader(table.Header);
  for (std::size_t row = 0; row < table.RowCount; ++row) {
    writer.BeginRecord();
    // Every row gets as many cells as the header has columns.
    for (std::size_t column = 0; column < table.Header.size(); ++column) {
      std::string cell = table.Cell(row, column);
      if (IsExportNumber(cell))
        writer.WriteNumber(std::strtoull(cell.c_str(), nullptr, 10));
      else
        writer.WriteValue(cell);
    }
    writer.EndRecord();
  }
  writer.EndTable();
}

void SaveExportTable(const std::string& fileName, const TExportTable& table)
{
  TExportFormat format = ExportFormatOf(fileName);
  TReplaceFileStream file(fileName);
  // HTMLTitle is shared state, set here before any writer is made.
  HTMLTitle = table.Title;
  {
    // The writer ends its document when freed, before the file is put in place.
    auto writer = CreateReportWriter(format, file);
    WriteExportTable(*writer, table);
  }
  file.Commit();
}
