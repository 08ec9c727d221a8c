/*
 * Provides the two shared encoding instances and the UTF-8 routines the writers use. DecodeUtf8 is
 * the only decoder, and validation, repair, counting, lower-casing and UTF-16 conversion all build
 * on it. AsciiPrefix lets validation, repair and counting skip a plain-ASCII start eight bytes at
 * a time before decoding the rest.
 */
#include "reports/Encoding.h"

#include <cstdint>
#include <cstring>

const TEncoding& TEncoding::UTF8()
{
  static const TEncoding instance(Kind::UTF8);
  return instance;
}

const TEncoding& TEncoding::Unicode()
{
  static const TEncoding instance(Kind::UTF16LE);
  return instance;
}

const TEncoding& TEncoding::Default() { return UTF8(); }

std::string TEncoding::GetPreamble() const
{
  return FKind == Kind::UTF8 ? std::string("\xEF\xBB\xBF") : std::string("\xFF\xFE");
}

std::string TEncoding::GetBytes(std::string_view Text) const
{
  if (FKind == Kind::UTF8)
    return ValidUtf8(Text);
  std::string out;
  out.reserve(Text.size() * 2);
  auto unit = [&out](unsigned u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t pos = 0; pos < Text.size();) {
    char32_t c = DecodeUtf8(Text, pos);
    // Above U+FFFF a surrogate pair is written: U+1F600 leaves 0xF600, giving D83D and DE00, each
    // with its low byte first.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

char32_t DecodeUtf8(std::string_view Text, std::size_t& Pos)
{
  unsigned char b0 = static_cast<unsigned char>(Text[Pos++]);
  if (b0 < 0x80)
    return b0;
  int need;
  char32_t code;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;  // overlong
    else if (b0 == 0xED)
      hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;  // overlong
    else if (b0 == 0xF4)
      hi = 0x8F;  // beyond U+10FFFF
  } else {
    // C0, C1, F5-FF and stray continuation bytes 80-BF lead nothing; Pos has moved past just that
    // one byte.
    return ReplacementCharacter;
  }
  for (int k = 0; k < need; ++k) {
    // Pos stays on the offending byte, so "\xE2\x82A" yields U+FFFD and then 'A'.
    if (Pos >= Text.size())
      return ReplacementCharacter;
    unsigned char b = static_cast<unsigned char>(Text[Pos]);
    if (b < lo || b > hi)
      return ReplacementCharacter;
    code = (code << 6) | (b & 0x3F);
    ++Pos;
    // Only the first continuation byte has a narrowed range; later ones accept 80-BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return code;
}

void AppendUtf8(std::string& Out, char32_t Code)
{
  if (Code < 0x80) {
    Out.push_back(static_cast<char>(Code));
  } else if (Code < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  } else if (Code < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (Code >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((Code >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  }
}

namespace {

// Length of the leading run that is plain ASCII, eight bytes at a time.
std::size_t AsciiPrefix(std::string_view Text)
{
  std::size_t i = 0;
  for (; i + 8 <= Text.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, Text.data() + i, 8);
    // A high bit in any of the eight bytes stops the fast loop, and the byte loop resumes at that
    // chunk's start.
    if (chunk & 0x8080808080808080ULL)
      break;
  }
  while (i < Text.size() && static_cast<unsigned char>(Text[i]) < 0x80)
    ++i;
  return i;
}

}  // namespace

bool IsValidUtf8(std::string_view Text)
{
  std::size_t pos = AsciiPrefix(Text);
  while (pos < Text.size()) {
    std::size_t start = pos;
    // A U+FFFD result is an error only when the bytes are not a literal EF BF BD, the encoded
    // replacement character itself.
    if (DecodeUtf8(Text, pos) == ReplacementCharacter && Text.compare(start, 3, "\xEF\xBF\xBD") != 0)
      return false;
  }
  return true;
}

std::string ValidUtf8(std::string_view Text)
{
  std::size_t ascii = AsciiPrefix(Text);
  if (ascii == Text.size() || IsValidUtf8(Text.substr(ascii)))
    return std::string(Text);
  std::string out(Text.substr(0, ascii));
  out.reserve(Text.size() + 8);
  for (std::size_t pos = ascii; pos < Text.size();) {
    std::size_t start = pos;
    char32_t c = DecodeUtf8(Text, pos);
    // Valid sequences are copied as their original bytes; each invalid one becomes EF BF BD.
    if (c == ReplacementCharacter)
      AppendUtf8(out, c);
    else
      out.append(Text.substr(start, pos - start));
  }
  return out;
}

std::size_t Utf8Length(std::string_view Text)
{
  std::size_t pos = AsciiPrefix(Text);
  // Each byte of the ASCII prefix is one character.
  std::size_t count = pos;
  while (pos < Text.size()) {
    DecodeUtf8(Text, pos);
    ++count;
  }
  return count;
}
