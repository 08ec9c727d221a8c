/*
 * Turns header names into XML element names and writes each table as a table element with an
 * optional caption and a records element of record elements. A summary takes the place of records
 * beside it. Each value becomes an element named after its header, in header order.
 */
#include "reports/XML.h"

namespace {

// The XML name characters, without the colon: it would make the name a namespace prefix.
bool IsNameStartChar(char32_t c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c)
{
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

std::string XMLElementName(std::string_view HeaderName)
{
  std::string name = ColumnName(HeaderName);
  std::string out;
  out.reserve(name.size() + 1);
  bool first = true;
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t start = pos;
    char32_t c = DecodeUtf8(name, pos);
    // A character that may sit inside a name but not start it gets "_" first: a column name "2nd
    // col" becomes "_2nd_col", while " x" becomes "_x", its replaced blank already a valid start.
    if (first && !IsNameStartChar(c) && IsNameChar(c))
      out.push_back('_');
    first = false;
    // Valid characters keep their original UTF-8 bytes; a colon is outside the set and becomes
    // "_", so "a:b" gives "a_b".
    if (IsNameChar(c))
      out.append(name, start, pos - start);
    else
      out.push_back('_');
  }
  if (out.empty())
    out.push_back('_');
  return out;
}

TXMLWriter::TXMLWriter(TStream& Stream, const TEncoding& Encoding) : TTagStreamWriter(Stream, Encoding)
{
  WriteDeclaration();
  OpenRoot();
}

void TXMLWriter::WriteDeclaration() { WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); }

void TXMLWriter::OpenRoot() { OpenTag("root"); }

TXMLReportWriter::TXMLReportWriter(TStream& Stream) : Writer(std::make_unique<TXMLWriter>(Stream, TEncoding::UTF8())) {}

void TXMLReportWriter::BeginTable(std::string_view Id, std::string_view Caption)
{
  Writer->OpenTag("table", TableIdAttribute(Id));
  if (!Caption.empty())
    Writer->WriteElement("caption", Caption);
  Writer->OpenTag("records");
}

void TXMLReportWriter::EndTable()
{
  // After a summary the records element was already closed by BeginSummary, so only table is
  // closed.
  if (!Writer->OpenTags().empty() && Writer->OpenTags().back() == "records")
    Writer->CloseTag();
  Writer->CloseTag();
}

void TXMLReportWriter::BeginRecord() { Writer->OpenTag("record"); }

void TXMLReportWriter::EndRecord()
{
  Writer->CloseTag();
  // The column restarts at the first header name after each record's end.
  ColumnIndex = 0;
}

void TXMLReportWriter::BeginSummary()
{
  // Closes records, so the summary sits beside it in the table, not inside it.
  Writer->CloseTag();
  Writer->OpenTag("summary");
}

void TXMLReportWriter::EndSummary()
{
  Writer->CloseTag();
  ColumnIndex = 0;
}

void TXMLReportWriter::WriteHeader(const std::vector<std::string>& Names)
{
  std::vector<std::string> names;
  names.reserve(Names.size());
  for (const std::string& name : Names)
    names.push_back(XMLElementName(name));
  ElementNames = std::move(names);
}

void TXMLReportWriter::WriteValue(std::string_view Value)
{
  CheckColumnIndex(ColumnIndex, ElementNames.size());
  Writer->WriteElement(ElementNames[ColumnIndex], Value);
  ++ColumnIndex;
}
