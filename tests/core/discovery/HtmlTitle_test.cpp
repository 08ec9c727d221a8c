/*
 * Checks which HTTP status codes count as a web answer and how a page title is read. Tags match in
 * any letter case and the first pair is taken. The text is cut to 32 characters, then trimmed, and
 * bad bytes are replaced so the result is valid UTF-8.
 */
#include "core/discovery/HtmlTitle.h"

#include <glib.h>
#include <gtest/gtest.h>

TEST(HtmlTitle, AcceptedCodes)
{
  for (int code : {200, 301, 302, 303, 307, 401})
    EXPECT_TRUE(IsAcceptedHttpCode(code)) << code;
  for (int code : {0, 100, 204, 304, 308, 400, 403, 404, 500})
    EXPECT_FALSE(IsAcceptedHttpCode(code)) << code;
}

TEST(HtmlTitle, TitleRules)
{
  struct TCase
  {
    const char* What;
    std::string Page;
    bool Found;
    std::string Title;
  } cases[] = {
      {"plain", "<html><head><title>Router</title></head></html>", true, "Router"},
      {"any letter case", "<HTML><TiTlE>Cam</tItLe>", true, "Cam"},
      {"blanks and line ends trimmed", "<title>\r\n  Printer setup \t\r\n</title>", true, "Printer setup"},
      {"cut to 32 before trimming", "<title>" + std::string(40, 'x') + "</title>", true, std::string(32, 'x')},
      {"cut leaves a blank that is trimmed", "<title>" + std::string(31, 'y') + "  tail</title>", true,
       std::string(31, 'y')},
      {"first title tags win", "<title>One</title><title>Two</title>", true, "One"},
      {"closing tag before the opening", "</title><title>Late", true, ""},
      {"empty title", "<title></title>", true, ""},
      {"no closing tag", "<title>Open", false, ""},
      {"no title", "<html></html>", false, ""},
      {"CR line ends count as one character", "<title>a\r\nb</title>", true, "a\nb"},
  };
  for (auto& c : cases) {
    // Preset so each case also shows that the output is overwritten, with an empty string when no
    // title is found.
    std::string t = "stale";
    EXPECT_EQ(ReadHtmlTitle(c.Page, t), c.Found) << c.What;
    EXPECT_EQ(t, c.Title) << c.What;
  }
}

TEST(HtmlTitle, CutNeverSplitsACharacterAndBadBytesAreReplaced)
{
  // 31 ASCII letters then a two-byte letter: the cut keeps 32 whole characters.
  std::string t;
  ASSERT_TRUE(ReadHtmlTitle("<title>" + std::string(31, 'a') + "\xC3\xA9zzz</title>", t));
  EXPECT_EQ(t, std::string(31, 'a') + "\xC3\xA9");
  // Forty lone 0xE2 bytes are each invalid; after replacement, the title is still cut to 32
  // characters.
  ASSERT_TRUE(ReadHtmlTitle(std::string("<title>") + std::string(40, '\xE2') + "</title>", t));
  EXPECT_TRUE(g_utf8_validate(t.data(), gssize(t.size()), nullptr));
  EXPECT_EQ(g_utf8_strlen(t.data(), gssize(t.size())), 32);
  // The explicit length keeps the zero byte. g_utf8_validate with a length rejects embedded zeros,
  // so the check passes only if that byte is replaced or dropped.
  ASSERT_TRUE(ReadHtmlTitle(std::string("<title>A\0B</title>", 18), t));
  EXPECT_TRUE(g_utf8_validate(t.data(), gssize(t.size()), nullptr));
  EXPECT_EQ(t.front(), 'A');
  EXPECT_EQ(t.back(), 'B');
}
