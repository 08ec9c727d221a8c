#pragma once
// The writers every report format stands on, and the interface of the report writers.

#include "reports/Encoding.h"
#include "reports/Stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns UTF-8 text into the bytes of one encoding and appends them to a stream it does not own.
class TStreamWriter
{
public:
  TStreamWriter(TStream& Stream, const TEncoding& Encoding) : FStream(Stream), FEncoding(Encoding) {}
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;
  virtual ~TStreamWriter() = default;

  TStream& Stream() const { return FStream; }
  const TEncoding& Encoding() const { return FEncoding; }

  void WriteBytes(std::string_view Bytes);
  void Write(std::string_view Text);
  void WriteLineEnd();
  void WriteLine(std::string_view Text);

private:
  TStream& FStream;
  const TEncoding& FEncoding;
};

// Also puts the encoding's byte-order mark at the start of an empty stream.
class TBOMStreamWriter : public TStreamWriter
{
public:
  TBOMStreamWriter(TStream& Stream, const TEncoding& Encoding);
};

// Markup one element per line, indented one blank per open element. Names and attribute texts
// are written as given; element text is escaped. Destruction closes every open element.
class TTagStreamWriter : public TStreamWriter
{
public:
  TTagStreamWriter(TStream& Stream, const TEncoding& Encoding) : TStreamWriter(Stream, Encoding) {}
  ~TTagStreamWriter() override;

  // The five markup characters become entities. Control characters that no XML document may
  // hold (all below U+0020 but tab, LF and CR) and U+FFFE/U+FFFF become U+FFFD.
  static std::string Escape(std::string_view Text);

  void WriteTag(std::string_view Name, std::string_view Attributes, bool IsVoid);
  void OpenTag(std::string_view Name, std::string_view Attributes = {});
  void WriteVoidTag(std::string_view Name, std::string_view Attributes = {});
  // The whole element on one line; the closing part is written even when the text fails.
  void WriteElement(std::string_view Name, std::string_view Text, std::string_view Attributes = {});
  // Raises std::out_of_range when nothing is open.
  void CloseTag();
  void CloseAllTags();

  // Open element names, the newest last.
  const std::vector<std::string>& OpenTags() const { return FOpenTags; }

private:
  std::string Indentation(std::size_t Depth) const { return std::string(Depth, ' '); }
  // The indentation and the opening tag, without line end.
  std::string StartTag(std::string_view Name, std::string_view Attributes) const;
  std::vector<std::string> FOpenTags;
};

// The id attribute of a table element (the id escaped as element text), or nothing for an empty id.
std::string TableIdAttribute(std::string_view Id);

// A table of text cells written in one format. Calling order per table: BeginTable, WriteHeader,
// per record BeginRecord, one value per header name, EndRecord; at most one summary row the same
// way; EndTable. Several tables may follow in one stream; freeing the writer ends the document.
class TReportWriter
{
public:
  TReportWriter() = default;
  TReportWriter(const TReportWriter&) = delete;
  TReportWriter& operator=(const TReportWriter&) = delete;
  virtual ~TReportWriter() = default;

  virtual void BeginTable(std::string_view Id, std::string_view Caption) = 0;
  virtual void EndTable() = 0;
  virtual void BeginRecord() = 0;
  virtual void EndRecord() = 0;
  virtual void BeginSummary() = 0;
  virtual void EndSummary() = 0;
  virtual void WriteHeader(const std::vector<std::string>& Names) = 0;
  virtual void WriteValue(std::string_view Value) = 0;
  virtual bool IsHumanReadable() const = 0;

  // The decimal text of Value as a value.
  void WriteNumber(std::uint64_t Value);
};

// Raises std::out_of_range unless Index is below Count: a value beyond the last header name.
void CheckColumnIndex(int Index, std::size_t Count);

// True for canonical decimal integer text within 64 bits: an optional "-", then "0" or a digit
// 1-9 followed by digits, from -9223372036854775808 to 18446744073709551615 ("-0" excluded).
// Only such a text reads back as the same text from a bare JSON number; any other text
// ("007", " 42", "0x1F", a MAC of twelve digits with a leading zero) must stay a string.
bool IsIntegerText(std::string_view Text);

// The element or member name of a header name: lower-cased by the locale, each blank a "-".
std::string ColumnName(std::string_view HeaderName);
