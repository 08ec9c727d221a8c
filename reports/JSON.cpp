/*
 * Writes JSON through a stack of open containers; each container remembers whether it is still
 * empty, and that decides where commas go. The document is one object holding a "tables" array.
 * Each table is an object with an optional id and caption, a "records" array of one object per
 * record, and an optional "summary" object after it. Header names become member names through
 * ColumnName, and canonical integer text is written as a bare number.
 */
#include "reports/JSON.h"

#include <stdexcept>

std::string JsonString(std::string_view Text)
{
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(Text.size() + 2);
  out.push_back('"');
  for (char c : Text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(Hex[c >> 4]);
          out.push_back(Hex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

TJsonWriter::~TJsonWriter()
{
  try {
    while (!FOpenContainers.empty())
      CloseContainer();
  } catch (...) {
    // The stream remembers its failure and reports it when closed; a destructor must not throw.
  }
}

void TJsonWriter::WriteSeparator()
{
  if (FOpenContainers.empty())
    return;
  TContainer& innermost = FOpenContainers.back();
  // The first item of a container gets no comma; each later one gets ",\n" before it, which ends
  // the previous item's line.
  if (innermost.IsEmpty)
    innermost.IsEmpty = false;
  else
    Write(",\n");
}

void TJsonWriter::Open(std::string_view Name, TContainerType Kind)
{
  WriteSeparator();
  std::string line = Indent();
  if (!Name.empty()) {
    line += JsonString(Name);
    line += ": ";
  }
  line += Kind == ctObject ? "{\n" : "[\n";
  Write(line);
  FOpenContainers.push_back({true, Kind});
}

void TJsonWriter::BeginObject(std::string_view Name) { Open(Name, ctObject); }

void TJsonWriter::BeginArray(std::string_view Name)
{
  if (!FOpenContainers.empty() && FOpenContainers.back().Kind == ctArray)
    throw std::runtime_error("Arrays can only contain objects");
  Open(Name, ctArray);
}

void TJsonWriter::CloseContainer()
{
  if (FOpenContainers.empty())
    throw std::runtime_error("No open array or object to close");
  TContainerType kind = FOpenContainers.back().Kind;
  // Popped before Indent() is taken; the leading newline ends the last item's line, which was
  // written without one.
  FOpenContainers.pop_back();
  std::string text = "\n" + Indent();
  text += kind == ctObject ? '}' : ']';
  Write(text);
}

void TJsonWriter::WriteMember(std::string_view Name, std::string_view Value)
{
  if (FOpenContainers.empty())
    throw std::runtime_error("No open container to write a value.");
  if (FOpenContainers.back().Kind == ctArray)
    throw std::runtime_error("Values can only be written within an object.");
  WriteSeparator();
  std::string line = Indent();
  line += JsonString(Name);
  line += ": ";
  // Worked: "42" is written as 42, while "007" and "-0" stay strings.
  if (IsIntegerText(Value))
    line += Value;
  else
    line += JsonString(Value);
  Write(line);
}

TJSONReportWriter::TJSONReportWriter(TStream& Stream) : Writer(std::make_unique<TJsonWriter>(Stream, TEncoding::UTF8()))
{
  Writer->BeginObject();
  Writer->BeginArray("tables");
}

void TJSONReportWriter::BeginTable(std::string_view Id, std::string_view Caption)
{
  Writer->BeginObject();
  if (!Id.empty())
    Writer->WriteMember("id", Id);
  if (!Caption.empty())
    Writer->WriteMember("caption", Caption);
  Writer->BeginArray("records");
}

void TJSONReportWriter::EndTable()
{
  // With no summary the records array is still innermost and is closed first; after a summary the
  // table object is innermost.
  if (!Writer->OpenContainers().empty() && Writer->OpenContainers().back().Kind == ctArray)
    Writer->CloseContainer();
  Writer->CloseContainer();
}

void TJSONReportWriter::BeginRecord() { Writer->BeginObject(); }

void TJSONReportWriter::EndRecord()
{
  Writer->CloseContainer();
  ColumnIndex = 0;
}

void TJSONReportWriter::BeginSummary()
{
  // Closing the records array makes the summary a member of the table object, after the records.
  Writer->CloseContainer();
  Writer->BeginObject("summary");
}

void TJSONReportWriter::EndSummary()
{
  Writer->CloseContainer();
  ColumnIndex = 0;
}

void TJSONReportWriter::WriteHeader(const std::vector<std::string>& Names)
{
  std::vector<std::string> names;
  names.reserve(Names.size());
  for (const std::string& name : Names)
    names.push_back(ColumnName(name));
  ElementNames = std::move(names);
}

void TJSONReportWriter::WriteValue(std::string_view Value)
{
  // Only EndRecord and EndSummary reset ColumnIndex, so more values than header names raise
  // std::out_of_range.
  CheckColumnIndex(ColumnIndex, ElementNames.size());
  Writer->WriteMember(ElementNames[ColumnIndex], Value);
  ++ColumnIndex;
}
