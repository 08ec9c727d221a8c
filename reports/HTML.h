#pragma once
// HTML reports: the page frame writer and the report writer.

#include "reports/Base.h"

#include <memory>
#include <string>

// The page title of the next HTML report, set by the export command before it creates the writer.
extern std::string HTMLTitle;

// Writes the page frame (doctype, head with title and style, open body) when built; destruction
// closes body and html.
class THTMLWriter : public TTagStreamWriter
{
public:
  THTMLWriter(TStream& Stream, const TEncoding& Encoding);

  void WriteDoctype();
  void WriteMetaCharset();
};

class THTMLReportWriter : public TReportWriter
{
public:
  explicit THTMLReportWriter(TStream& Stream);

  void BeginTable(std::string_view Id, std::string_view Caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& Names) override;
  void WriteValue(std::string_view Value) override;
  bool IsHumanReadable() const override { return true; }

private:
  std::unique_ptr<THTMLWriter> Writer;
};
