/*
 * Judges a probed web page: which status codes count as an answer, and what its title says.
 * ReadHtmlTitle first makes the page valid UTF-8 and turns every line end into LF. It then finds
 * the tags in an upper-cased copy and cuts the title from the unchanged text.
 */
#include "core/discovery/HtmlTitle.h"

#include <glib.h>

bool IsAcceptedHttpCode(int Code)
{
  switch (Code) {
    case 200:
    case 301:
    case 302:
    case 303:
    case 307:
    case 401:
      return true;
    default:
      return false;
  }
}

namespace {

// The page as text lines joined with LF: CR LF and lone CR become LF.
std::string JoinLines(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    // Example: "a\r\nb\rc" becomes "a\nb\nc".
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n')
        i++;
    } else
      out += s[i];
  }
  return out;
}

}  // namespace

bool ReadHtmlTitle(const std::string& Page, std::string& Title)
{
  Title.clear();
  gchar* valid = g_utf8_make_valid(Page.data(), gssize(Page.size()));
  std::string text = JoinLines(valid);
  g_free(valid);
  // Only ASCII letters change, so the copy has the same byte length and positions found in it
  // index text directly.
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  std::size_t open = upper.find("<TITLE>");
  if (open == std::string::npos)
    return false;
  std::size_t close = upper.find("</TITLE>");
  if (close == std::string::npos)
    return false;
  if (close < open + 7)
    return true;  // closing tag first: an empty title
  // 7 is the length of "<TITLE>".
  std::size_t start = open + 7;
  std::size_t end = start;
  std::size_t chars = 0;
  // Whole UTF-8 characters only.
  while (end < close && chars < MaxTitleChars) {
    unsigned char c = static_cast<unsigned char>(text[end]);
    // The length comes from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A character
    // that would run past the closing tag ends the cut.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (end + len > close)
      break;
    end += len;
    chars++;
  }
  std::size_t a = start, b = end;
  // Trims bytes up to 32, so control characters, spaces and line ends go from both ends but stay
  // inside the title.
  while (a < b && static_cast<unsigned char>(text[a]) <= 32)
    a++;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32)
    b--;
  Title = text.substr(a, b - a);
  return true;
}
