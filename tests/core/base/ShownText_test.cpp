/*
 * Checks DisplayText and ShortText. DisplayText turns network-supplied names into valid UTF-8:
 * bidirectional embedding, override and isolate characters are dropped, and control characters
 * become spaces. ShortText cuts text to a character limit and ends it with an ellipsis. Outputs
 * are compared as hex, so an invisible or stray byte shows in a failure message.
 */
#include "core/base/ShownText.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The bytes in hex, so that a control character or a stray byte shows in a failure.
std::string Hex(const std::string& s)
{
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    // Four bytes hold two hex digits, a space and the terminator.
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

std::string Repeat(const std::string& s, std::size_t n)
{
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

const std::string Ellipsis = "\xE2\x80\xA6", Replacement = "\xEF\xBF\xBD";
// U+202A-U+202E: embeddings and overrides; U+2066-U+2069: isolates.
const std::string LRE = "\xE2\x80\xAA", RLE = "\xE2\x80\xAB", PDF = "\xE2\x80\xAC", LRO = "\xE2\x80\xAD",
                  RLO = "\xE2\x80\xAE", LRI = "\xE2\x81\xA6", RLI = "\xE2\x81\xA7", FSI = "\xE2\x81\xA8",
                  PDI = "\xE2\x81\xA9";
// Neighbours that stay: the right-to-left mark U+200F, U+206A, the no-break space U+00A0.
const std::string RLM = "\xE2\x80\x8F", ISS = "\xE2\x81\xAA", NBSP = "\xC2\xA0";
// C1 controls written as UTF-8 code points: U+0080, U+009B (CSI), U+009F.
const std::string PAD = "\xC2\x80", CSI = "\xC2\x9B", APC = "\xC2\x9F";

}  // namespace

TEST(ShownText, NetworkNamesBecomePlainSafeText)
{
  // The expected outputs show the rules. Each control character becomes one space: ESC, CR, LF,
  // tab, NUL, DEL and C1 controls written as code points. Each byte of an invalid or cut-off
  // sequence becomes its own replacement character, so a truncated three-byte sequence with two
  // bytes left gives two replacements and a surrogate's three bytes give three.
  const struct
  {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "lab-printer", "lab-printer"},
      {"other scripts stay", "Zürich 東京 \xF0\x9F\x99\x82", "Zürich 東京 \xF0\x9F\x99\x82"},
      {"right-to-left override", "gnp" + RLO + "exe.png", "gnpexe.png"},
      {"every embedding and override", "a" + LRE + "b" + RLE + "c" + PDF + "d" + LRO + "e" + RLO, "abcde"},
      {"every isolate", "a" + LRI + "b" + RLI + "c" + FSI + "d" + PDI, "abcd"},
      {"marks next to them stay", "a" + RLM + "b" + ISS + "c" + NBSP, "a" + RLM + "b" + ISS + "c" + NBSP},
      {"escape sequences", "\x1B[2J\x1B]0;owned\x07name", " [2J ]0;owned name"},
      {"line breaks and tab", "one\r\ntwo\tthree\n", "one  two three "},
      {"NUL and DEL", std::string("a\0b\x7F", 4) + "c", "a b c"},
      {"C1 as code points", "a" + PAD + "b" + CSI + "c" + APC + "d", "a b c d"},
      {"C1 as raw bytes", std::string("a\x9B") + "b\x85", "a" + Replacement + "b" + Replacement},
      {"invalid bytes", std::string("a\xFF") + "b\xC0\xAF", "a" + Replacement + "b" + Replacement + Replacement},
      {"cut-off sequence at the end", "name\xE2\x80", "name" + Replacement + Replacement},
      {"surrogate", "\xED\xA0\x80", Replacement + Replacement + Replacement},
      {"empty", "", ""},
  };
  // Besides the exact bytes, every result must be valid UTF-8, because bad input is replaced
  // rather than passed through.
  for (const auto& c : cases) {
    const std::string got = DisplayText(c.in);
    EXPECT_EQ(Hex(got), Hex(c.out)) << c.what;
    EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr)) << c.what;
  }
}

TEST(ShownText, DataIsCutToTheShownLengthWithoutSplittingACharacter)
{
  const std::string e = "\xC3\xA9", emoji = "\xF0\x9F\x99\x82";
  // The limit counts characters, not bytes. Up to 256 characters pass unchanged. From 257 on, the
  // result is 255 characters plus the ellipsis: 257 two-byte characters give 510 bytes plus the
  // 3-byte ellipsis. Each invalid byte counts as one character and is kept as it is, not replaced.
  const struct
  {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"255", std::string(255, 'x'), std::string(255, 'x')},
      {"256", std::string(256, 'x'), std::string(256, 'x')},
      {"257", std::string(257, 'x'), std::string(255, 'x') + Ellipsis},
      {"256 two-byte characters", Repeat(e, 256), Repeat(e, 256)},
      {"257 two-byte characters", Repeat(e, 257), Repeat(e, 255) + Ellipsis},
      {"257 four-byte characters", Repeat(emoji, 257), Repeat(emoji, 255) + Ellipsis},
      {"mixed, the cut after a three-byte one", std::string(254, 'x') + "東京" + "end",
       std::string(254, 'x') + "東" + Ellipsis},
      {"invalid bytes count one each", std::string(300, '\xFF'), std::string(255, '\xFF') + Ellipsis},
      {"5 MB", std::string(5 << 20, 'x'), std::string(255, 'x') + Ellipsis},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const std::string got = ShortText(c.in);
    EXPECT_EQ(got, c.out) << c.what << ": " << got.size() << " bytes";
  }
  // Valid text stays valid; the length counts characters.
  const std::string cut = ShortText(Repeat(e + emoji + "a", 200));
  EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
  // The cut result is exactly MaxShownChars characters long with the ellipsis included.
  EXPECT_EQ(g_utf8_strlen(cut.data(), static_cast<gssize>(cut.size())), static_cast<glong>(MaxShownChars));
  // The second argument sets the limit: 4 leaves three characters plus the ellipsis.
  EXPECT_EQ(ShortText("abcdef", 4), "abc" + Ellipsis);
}
