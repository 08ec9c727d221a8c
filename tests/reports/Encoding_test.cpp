/*
 * Tests the UTF-8 helpers and encodings: repairing invalid UTF-8, counting code points, encoding
 * and decoding single code points, and the preamble and UTF-16 bytes each TEncoding produces.
 */
#include "reports/Encoding.h"

#include "tests/reports/ReportTesting.h"

namespace {

const char* const FFFD = "\xEF\xBF\xBD";

TEST(Encoding, InvalidSequencesBecomeOneReplacementEachAndSpareWhatFollows)
{
  struct Case
  {
    std::string in, out;
    std::size_t length;
  } cases[] = {
      {"plain ascii", "plain ascii", 11},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"\x80", FFFD, 1},  // stray continuation
      {"\xC3", FFFD, 1},  // cut short at the end
      {"\xC3"
       "a",
       std::string(FFFD) + "a", 2},  // cut short before ASCII
      {"\xE2\x82"
       "a",
       std::string(FFFD) + "a", 2},                                     // one replacement for the started sequence
      {"\xC0\xAF", std::string(FFFD) + FFFD, 2},                        // overlong "/"
      {"\xE0\x80\xAF", std::string(FFFD) + FFFD + FFFD, 3},             // overlong three-byte
      {"\xED\xA0\x80", std::string(FFFD) + FFFD + FFFD, 3},             // surrogate
      {"\xF4\x90\x80\x80", std::string(FFFD) + FFFD + FFFD + FFFD, 4},  // beyond U+10FFFF
      {"\xFE\xFF", std::string(FFFD) + FFFD, 2},
      {std::string(FFFD), FFFD, 1},  // a real U+FFFD is valid
      {"0123456789abcdef\xFF", std::string("0123456789abcdef") + FFFD, 17},
  };
  // A started sequence that is cut short yields one U+FFFD for all its bytes, while overlong,
  // surrogate and out-of-range forms give one per byte; Utf8Length counts each replacement as one.
  for (const Case& c : cases) {
    EXPECT_TRUE(SameBytes(ValidUtf8(c.in), c.out)) << HexWindow(c.in, 0, 20);
    // IsValidUtf8 must agree with whether ValidUtf8 leaves its input unchanged.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out) << HexWindow(c.in, 0, 20);
    EXPECT_EQ(Utf8Length(c.in), c.length) << HexWindow(c.in, 0, 20);
  }
}

TEST(Encoding, EncodeAndDecodeRoundTripEveryPlane)
{
  // The values sit on each side of the boundaries between the one-, two-, three- and four-byte
  // forms, up to the largest code point.
  for (char32_t c : {U'\0', U'A', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string bytes;
    AppendUtf8(bytes, c);
    std::size_t pos = 0;
    EXPECT_EQ(DecodeUtf8(bytes, pos), c);
    EXPECT_EQ(pos, bytes.size());
  }
}

TEST(Encoding, PreamblesAndUtf16Bytes)
{
  EXPECT_EQ(TEncoding::UTF8().GetPreamble(), "\xEF\xBB\xBF");
  EXPECT_EQ(TEncoding::Default().GetPreamble(), "\xEF\xBB\xBF");
  EXPECT_EQ(TEncoding::Unicode().GetPreamble(), "\xFF\xFE");
  // The 10 bytes are 2 each for the first two characters, 4 for the surrogate pair and 2 for the
  // replacement of the invalid last byte.
  EXPECT_TRUE(SameBytes(TEncoding::Unicode().GetBytes("A\xC3\xA9\xF4\x8F\xBF\xBF\xFF"),
                        std::string("A\0\xE9\0\xFF\xDB\xFF\xDF\xFD\xFF", 10)));
}

}  // namespace
