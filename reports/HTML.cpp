/*
 * Builds HTML pages. THTMLWriter writes the page frame when constructed and leaves body open.
 * THTMLReportWriter maps each report call onto one tag operation: a table per table, a tr per
 * record, header or summary row, and a th or td per cell.
 */
#include "reports/HTML.h"

std::string HTMLTitle;

namespace {

constexpr std::string_view StyleText =
    "th { background-color: gold; }\n"
    "td { background-color: lightyellow; padding: 10px; }\n"
    ".sum {font-weight: bold; }\n"
    "table { border-spacing: 2px; }";

}  // namespace

THTMLWriter::THTMLWriter(TStream& Stream, const TEncoding& Encoding) : TTagStreamWriter(Stream, Encoding)
{
  WriteDoctype();
  OpenTag("html");
  OpenTag("head");
  try {
    WriteMetaCharset();
    WriteElement("title", HTMLTitle);
    WriteElement("style", StyleText);
  } catch (...) {
    // Closes head before the exception leaves; the base destructor then closes html.
    CloseTag();
    throw;
  }
  CloseTag();
  OpenTag("body");
}

void THTMLWriter::WriteDoctype() { WriteLine("<!DOCTYPE html>"); }

void THTMLWriter::WriteMetaCharset() { WriteVoidTag("meta", "charset=\"UTF-8\""); }

THTMLReportWriter::THTMLReportWriter(TStream& Stream) : Writer(std::make_unique<THTMLWriter>(Stream, TEncoding::UTF8()))
{}

void THTMLReportWriter::BeginTable(std::string_view Id, std::string_view Caption)
{
  Writer->OpenTag("table", TableIdAttribute(Id));
  if (!Caption.empty())
    Writer->WriteElement("caption", Caption);
}

void THTMLReportWriter::EndTable() { Writer->CloseTag(); }

void THTMLReportWriter::BeginRecord() { Writer->OpenTag("tr"); }

void THTMLReportWriter::EndRecord() { Writer->CloseTag(); }

// The summary row gets class sum, which StyleText sets bold.
void THTMLReportWriter::BeginSummary() { Writer->OpenTag("tr", "class=\"sum\""); }

void THTMLReportWriter::EndSummary() { Writer->CloseTag(); }

void THTMLReportWriter::WriteHeader(const std::vector<std::string>& Names)
{
  Writer->OpenTag("tr");
  try {
    for (const std::string& name : Names)
      Writer->WriteElement("th", name);
  } catch (...) {
    // Closes the header row before rethrowing so the element stack stays balanced.
    Writer->CloseTag();
    throw;
  }
  Writer->CloseTag();
}

void THTMLReportWriter::WriteValue(std::string_view Value) { Writer->WriteElement("td", Value); }
