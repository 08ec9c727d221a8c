#pragma once
// JSON reports: the indented JSON writer and the report writer.

#include "reports/Base.h"

#include <memory>
#include <string>
#include <vector>

enum TContainerType
{
  ctObject = 0,
  ctArray = 1
};

struct TContainer
{
  bool IsEmpty;
  TContainerType Kind;
};

// Writes JSON as a sequence of calls, one item per line, indented one blank per open container.
// A refused call (std::runtime_error with the texts below) writes nothing and changes nothing.
// Destruction closes every open container, so the document always ends with its root's bracket.
class TJsonWriter : public TStreamWriter
{
public:
  TJsonWriter(TStream& Stream, const TEncoding& Encoding) : TStreamWriter(Stream, Encoding) {}
  ~TJsonWriter() override;

  void BeginObject(std::string_view Name = {});
  // Refused inside an array: "Arrays can only contain objects".
  void BeginArray(std::string_view Name = {});
  // Refused when nothing is open: "No open array or object to close".
  void CloseContainer();
  // Refused outside any container ("No open container to write a value.") and inside an array
  // ("Values can only be written within an object."). Integer text is written as a bare number.
  void WriteMember(std::string_view Name, std::string_view Value);

  void WriteSeparator();
  std::string Indent() const { return std::string(FOpenContainers.size(), ' '); }

  // Open containers, the innermost last.
  const std::vector<TContainer>& OpenContainers() const { return FOpenContainers; }

private:
  void Open(std::string_view Name, TContainerType Kind);
  std::vector<TContainer> FOpenContainers;
};

// The JSON string of a text, quotes included; control characters are escaped.
std::string JsonString(std::string_view Text);

class TJSONReportWriter : public TReportWriter
{
public:
  explicit TJSONReportWriter(TStream& Stream);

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
  std::unique_ptr<TJsonWriter> Writer;
};
