#pragma once
// Text encodings of the report files and the UTF-8 helpers the writers share.
// Texts are UTF-8; bytes that are not valid UTF-8 become U+FFFD wherever text is converted.

#include <cstddef>
#include <string>
#include <string_view>

// One of the shared encoding instances; writers keep a reference and never own it.
class TEncoding
{
public:
  static const TEncoding& UTF8();
  // UTF-16 little-endian.
  static const TEncoding& Unicode();
  // The process default encoding: the program runs with UTF-8 as its code page.
  static const TEncoding& Default();

  TEncoding(const TEncoding&) = delete;
  TEncoding& operator=(const TEncoding&) = delete;

  // The byte-order mark: EF BB BF for UTF-8, FF FE for UTF-16 little-endian.
  std::string GetPreamble() const;
  // The bytes of a UTF-8 text in this encoding.
  std::string GetBytes(std::string_view Text) const;
  bool IsUTF8() const { return FKind == Kind::UTF8; }

private:
  enum class Kind
  {
    UTF8,
    UTF16LE
  };
  explicit TEncoding(Kind K) : FKind(K) {}
  Kind FKind;
};

constexpr char32_t ReplacementCharacter = 0xFFFD;

// Decodes the character at Pos and moves Pos past it. An invalid sequence (stray continuation,
// overlong form, surrogate, beyond U+10FFFF, cut short) gives U+FFFD and moves past its longest
// valid-looking start, so one bad byte never swallows the good character after it.
char32_t DecodeUtf8(std::string_view Text, std::size_t& Pos);
void AppendUtf8(std::string& Out, char32_t Code);
bool IsValidUtf8(std::string_view Text);
// The text with every invalid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view Text);
// The number of characters (code points), counting each invalid sequence as one.
std::size_t Utf8Length(std::string_view Text);
