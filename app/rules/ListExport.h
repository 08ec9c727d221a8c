#pragma once
// The rules of copying and saving a list, without the toolkit: what a clipboard line holds, which cells
// are numbers, which writer a file name picks, and the export of a table of cells to a file.
#include "reports/Base.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A cell of a copied row: tabs and line breaks become blanks, so one row stays one line.
std::string ClipboardCell(std::string_view text);
// A whole row: one blank per level, each cell followed by a tab; trailing characters 0-32 removed.
std::string ClipboardRow(const std::vector<std::string>& cells, int level = 0);
// One column of a row, trailing characters 0-32 removed.
std::string ClipboardColumn(std::string_view cell);
// Lines joined by line feeds, none after the last.
std::string JoinClipboardLines(const std::vector<std::string>& lines);

// Only canonical unsigned decimal text within 64 bits ("0", or 1-9 followed by digits) is exported as a
// number, so a cell always reads back as the text the list shows.
bool IsExportNumber(std::string_view text);

enum class TExportFormat
{
  Text,
  Csv,
  Html,
  Xml,
  Json
};
// A name typed without an extension gets extension (without its dot): the file type the user chose in
// the save dialog. A name whose last part holds a dot after its first character keeps what it has.
std::string WithDefaultExtension(const std::string& fileName, const std::string& extension);

// By the end of the name, ignoring letter case: ".htm" HTML, ".csv", ".xml", ".json"; anything else text.
TExportFormat ExportFormatOf(const std::string& fileName);
std::unique_ptr<TReportWriter> CreateReportWriter(TExportFormat format, TStream& stream);

// A list as the export sees it: the visible columns' headers and the shown rows' cells.
struct TExportTable
{
  std::string Caption;  // the table caption: the caption of the list's window
  std::string Title;    // the HTML page title
  std::vector<std::string> Header;
  std::size_t RowCount = 0;
  std::function<std::string(std::size_t row, std::size_t column)> Cell;
};

// The table "export": header, one record per row, cells by the number rule.
void WriteExportTable(TReportWriter& writer, const TExportTable& table);
// Writes the table into fileName in the format its name picks, replacing the file whole; raises
// EStreamError (or the writer's error) with any existing file left as it was.
void SaveExportTable(const std::string& fileName, const TExportTable& table);
