#pragma once
// XML reports: the document writer and the report writer.

#include "reports/Base.h"

#include <memory>
#include <string>
#include <vector>

// Writes the declaration and opens root when built; destruction closes what is open down to root.
class TXMLWriter : public TTagStreamWriter
{
public:
  TXMLWriter(TStream& Stream, const TEncoding& Encoding);

  void WriteDeclaration();
  void OpenRoot();
};

class TXMLReportWriter : public TReportWriter
{
public:
  explicit TXMLReportWriter(TStream& Stream);

  void BeginTable(std::string_view Id, std::string_view Caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& Names) override;
  // Raises std::out_of_range, writing nothing, for a value beyond the last header name.
  void WriteValue(std::string_view Value) override;
  bool IsHumanReadable() const override { return false; }

private:
  int ColumnIndex = 0;
  std::vector<std::string> ElementNames;
  std::unique_ptr<TXMLWriter> Writer;
};

// The column name of a header name made a valid XML element name: a character that no name may
// hold becomes "_", and a name that may not start as it does (a digit, "-", ".") or is empty
// gets a leading "_". Names that are valid already stay as they are.
std::string XMLElementName(std::string_view HeaderName);
