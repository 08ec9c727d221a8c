/*
 * Encodes UTF-8 text onto a stream, and on top of that writes one-element-per-line markup. A stack
 * of open element names drives the closing tags, the indentation and the destructor's cleanup. The
 * file also holds the helpers the report formats share: entity escaping, the table id attribute,
 * the column-index check, the test for text that can be a bare JSON number, and member names built
 * from header names.
 */
#include "reports/Base.h"

#include <cwctype>
#include <stdexcept>

void TStreamWriter::WriteBytes(std::string_view Bytes)
{
  if (!Bytes.empty())
    FStream.Write(Bytes.data(), Bytes.size());
}

void TStreamWriter::Write(std::string_view Text)
{
  // Valid UTF-8 bound for a UTF-8 stream is written unchanged; anything else goes through
  // GetBytes, which replaces invalid sequences or converts to UTF-16.
  if (FEncoding.IsUTF8() && IsValidUtf8(Text))
    WriteBytes(Text);
  else
    WriteBytes(FEncoding.GetBytes(Text));
}

void TStreamWriter::WriteLineEnd() { Write("\n"); }

void TStreamWriter::WriteLine(std::string_view Text)
{
  std::string line;
  line.reserve(Text.size() + 1);
  line.append(Text);
  line.push_back('\n');
  Write(line);
}

TBOMStreamWriter::TBOMStreamWriter(TStream& Stream, const TEncoding& Encoding) : TStreamWriter(Stream, Encoding)
{
  // The mark goes out only at position 0, so appending to a stream that already holds data adds
  // none.
  if (Stream.Position() == 0)
    WriteBytes(Encoding.GetPreamble());
}

TTagStreamWriter::~TTagStreamWriter()
{
  try {
    CloseAllTags();
  } catch (...) {
    // The stream remembers its failure and reports it when closed; a destructor must not throw.
  }
}

std::string TTagStreamWriter::Escape(std::string_view Text)
{
  static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(Text.size() + Text.size() / 8);
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out.push_back(c);
        break;
      default:
        // Worked: "a<b" gives "a&lt;b", byte 0x01 gives EF BF BD, and EF BF BE is replaced whole,
        // with i skipping its two continuation bytes.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += Replacement;
        } else if (c == '\xEF' && i + 2 < Text.size() && Text[i + 1] == '\xBF' &&
                   (Text[i + 2] == '\xBE' || Text[i + 2] == '\xBF')) {
          out += Replacement;  // U+FFFE and U+FFFF are no XML characters
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string TTagStreamWriter::StartTag(std::string_view Name, std::string_view Attributes) const
{
  // Indented by the number of open elements, so a child sits one blank deeper than its parent.
  std::string tag = Indentation(FOpenTags.size());
  tag += '<';
  tag += Name;
  if (!Attributes.empty()) {
    tag += ' ';
    tag += Attributes;
  }
  tag += '>';
  return tag;
}

void TTagStreamWriter::WriteTag(std::string_view Name, std::string_view Attributes, bool IsVoid)
{
  WriteLine(StartTag(Name, Attributes));
  // Void elements are not pushed, so CloseTag never pairs with them.
  if (!IsVoid)
    FOpenTags.emplace_back(Name);
}

void TTagStreamWriter::OpenTag(std::string_view Name, std::string_view Attributes)
{
  WriteTag(Name, Attributes, false);
}

void TTagStreamWriter::WriteVoidTag(std::string_view Name, std::string_view Attributes)
{
  WriteTag(Name, Attributes, true);
}

void TTagStreamWriter::WriteElement(std::string_view Name, std::string_view Text, std::string_view Attributes)
{
  // Neither the start tag nor the text carries a line end, which keeps the element on one line.
  Write(StartTag(Name, Attributes));
  std::string close = "</";
  close += Name;
  close += '>';
  try {
    Write(Escape(Text));
  } catch (...) {
    WriteLine(close);
    throw;
  }
  WriteLine(close);
}

void TTagStreamWriter::CloseTag()
{
  if (FOpenTags.empty())
    throw std::out_of_range("No open element to close");
  // Depth size-1 is the depth at which the start tag was written; the name is popped only after
  // its line is out.
  std::string line = Indentation(FOpenTags.size() - 1);
  line += "</";
  line += FOpenTags.back();
  line += '>';
  WriteLine(line);
  FOpenTags.pop_back();
}

void TTagStreamWriter::CloseAllTags()
{
  while (!FOpenTags.empty())
    CloseTag();
}

std::string TableIdAttribute(std::string_view Id)
{
  if (Id.empty())
    return {};
  return "id=\"" + TTagStreamWriter::Escape(Id) + "\"";
}

void TReportWriter::WriteNumber(std::uint64_t Value) { WriteValue(std::to_string(Value)); }

void CheckColumnIndex(int Index, std::size_t Count)
{
  // The sign is tested first so that a negative Index is rejected before the cast to size_t.
  if (Index < 0 || static_cast<std::size_t>(Index) >= Count)
    throw std::out_of_range("Column index (" + std::to_string(Index) + ") out of bounds");
}

bool IsIntegerText(std::string_view Text)
{
  bool negative = !Text.empty() && Text.front() == '-';
  std::string_view digits = negative ? Text.substr(1) : Text;
  if (digits.empty())
    return false;
  for (char c : digits)
    if (c < '0' || c > '9')
      return false;
  // Leading zeros are rejected because "007" would read back as 7.
  if (digits.size() > 1 && digits.front() == '0')
    return false;
  if (negative && digits == "0")
    return false;  // would read back as 0
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  // Digit strings of equal length compare as numbers: "18446744073709551616" has the limit's 20
  // digits but sorts above it, so it is rejected.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

std::string ColumnName(std::string_view HeaderName)
{
  std::string out;
  out.reserve(HeaderName.size());
  for (std::size_t pos = 0; pos < HeaderName.size();) {
    // Works per code point so towlower sees whole characters: "Free Space" gives "free-space".
    char32_t c = DecodeUtf8(HeaderName, pos);
    if (c == ' ')
      out.push_back('-');
    else
      AppendUtf8(out, static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))));
  }
  return out;
}
