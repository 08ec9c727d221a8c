/*
 * Writes tables as CSV lines through a BOM writer. The encoding comes from a global read at
 * construction, and the separator from a global read at each use. ColumnIndex counts the cells of
 * the current row, so that a separator follows every cell but the last of ColumnCount.
 */
#include "reports/CSV.h"

std::uint8_t CSVEncodingIndex = 0;
char CSVSeparator = '\0';

namespace {

const TEncoding& CSVEncoding()
{
  // Any index other than 1 or 2 gives the default encoding.
  switch (CSVEncodingIndex) {
    case 1:
      return TEncoding::UTF8();
    case 2:
      return TEncoding::Unicode();
    default:
      return TEncoding::Default();
  }
}

char Separator() { return CSVSeparator == '\0' ? ',' : CSVSeparator; }

std::string Quoted(std::string_view Text)
{
  std::string out;
  out.reserve(Text.size() + 2);
  out.push_back('"');
  for (char c : Text) {
    // A double quote is doubled: a"b becomes "a""b".
    if (c == '"')
      out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

TCSVReportWriter::TCSVReportWriter(TStream& Stream) : Writer(Stream, CSVEncoding()) {}

void TCSVReportWriter::BeginTable(std::string_view, std::string_view Caption)
{
  // A caption line, possibly empty, is written when the stream already holds bytes or a caption is
  // given.
  if (Writer.Stream().Size() > 0 || !Caption.empty())
    Writer.WriteLine(Caption);
}

void TCSVReportWriter::EndTable() { Writer.WriteLineEnd(); }

void TCSVReportWriter::BeginRecord() { ColumnIndex = 0; }

void TCSVReportWriter::EndRecord() { Writer.WriteLineEnd(); }

void TCSVReportWriter::BeginSummary() { ColumnIndex = 0; }

void TCSVReportWriter::EndSummary() { Writer.WriteLineEnd(); }

void TCSVReportWriter::WriteHeader(const std::vector<std::string>& Names)
{
  ColumnIndex = 0;
  ColumnCount = static_cast<int>(Names.size());
  std::string line;
  for (std::size_t i = 0; i < Names.size(); ++i) {
    if (i > 0)
      line.push_back(Separator());
    line += Quoted(Names[i]);
  }
  Writer.WriteLine(line);
}

void TCSVReportWriter::WriteValue(std::string_view Value) { WriteCell(Value); }

void TCSVReportWriter::WriteCell(std::string_view Value)
{
  const char special[] = {' ', '"', '\r', '\n', Separator()};
  if (Value.find_first_of(std::string_view(special, sizeof special)) != std::string_view::npos)
    Writer.Write(Quoted(Value));
  else
    Writer.Write(Value);
  ++ColumnIndex;
  WriteSeparator();
}

void TCSVReportWriter::WriteSeparator()
{
  // With three columns, cells 1 and 2 leave ColumnIndex at 1 and 2 and get a separator; cell 3
  // leaves it at 3 and gets none.
  if (ColumnIndex < ColumnCount)
    Writer.Write(std::string(1, Separator()));
}
