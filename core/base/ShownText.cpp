#include "core/base/ShownText.h"

#include <glib.h>

namespace {

constexpr gunichar Invalid = static_cast<gunichar>(-1);

// The character at pos and its length in bytes; an invalid or cut-off sequence is one byte, Invalid.
gunichar NextChar(std::string_view text, std::size_t pos, std::size_t& length)
{
  const char* p = text.data() + pos;
  const gssize left = static_cast<gssize>(text.size() - pos);
  if (static_cast<unsigned char>(*p) < 0x80) {
    length = 1;
    return static_cast<unsigned char>(*p);
  }
  gunichar c = g_utf8_get_char_validated(p, left);
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    length = 1;
    return Invalid;
  }
  length = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(*p)]);
  return c;
}

bool IsControl(gunichar c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsBidiControl(gunichar c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::string DisplayText(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    gunichar c = NextChar(text, pos, length);
    if (c == Invalid)
      out += "\xEF\xBF\xBD";
    else if (IsControl(c))
      out += ' ';
    else if (!IsBidiControl(c))
      out.append(text.substr(pos, length));
  }
  return out;
}

std::string ShortText(std::string_view text, std::size_t maxChars)
{
  if (text.size() <= maxChars)
    return std::string(text);  // no more bytes than characters allowed
  // The end of the first maxChars - 1 characters; the text is cut when two or more follow them.
  std::size_t keep = 0, chars = 0, length = 0;
  for (; keep < text.size() && chars + 1 < maxChars; keep += length, ++chars)
    NextChar(text, keep, length);
  std::size_t rest = 0;
  for (std::size_t pos = keep; pos < text.size() && rest < 2; pos += length, ++rest)
    NextChar(text, pos, length);
  if (rest < 2)
    return std::string(text);
  return std::string(text.substr(0, keep)) + "\xE2\x80\xA6";
}
