// Checks of the embedded language file itself, and of the sources against it.
#include "core/base/Lang.h"
#include "core/base/Resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Parses the embedded data once, with an empty LANG value, on the first call; later tests reuse
// the same table.
const TLanguage& Embedded()
{
  static const TLanguage lang(LoadResource("LANGDATA"), "");
  return lang;
}

// Key set of one section, so sections can be compared with English by their texts alone.
std::set<std::string> Keys(const TLanguage::TTable& t)
{
  std::set<std::string> keys;
  for (const auto& [k, v] : t)
    if (!k.empty())  // the blank line that ends a section
      keys.insert(k);
  return keys;
}

// Binary mode hands line ends to the scanners unchanged; an unreadable file gives empty text.
std::string ReadFile(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// In code mode, backslash-n and backslash-t become newline and tab, and a backslash before any
// other character is dropped. In XML mode the five named entities become their characters, and any
// other ampersand is kept as it is.
std::string Unescape(const std::string& s, bool xml)
{
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!xml && s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else if (xml && s[i] == '&') {
      static const std::pair<const char*, char> ents[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool done = false;
      for (const auto& [name, ch] : ents)
        if (s.compare(i, std::strlen(name), name) == 0) {
          out += ch;
          // One less, because the loop's own ++i steps past the entity's last character.
          i += std::strlen(name) - 1;
          done = true;
          break;
        }
      if (!done)
        out += s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

size_t SkipBlanks(const std::string& s, size_t i)
{
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
    ++i;
  return i;
}

// The literal first argument (second for FormatTrWith) of every call to a translating function in one source.
std::vector<std::string> CodeLiterals(const std::string& src)
{
  std::vector<std::string> out;
  size_t i = 0;
  while (i < src.size()) {
    if (!IsIdent(src[i])) {
      ++i;
      continue;
    }
    // Identifiers are read whole, so a longer name that ends in Tr is one identifier and is never
    // taken for Tr.
    size_t begin = i;
    while (i < src.size() && IsIdent(src[i]))
      ++i;
    std::string name = src.substr(begin, i - begin);
    bool withLang = name == "FormatTrWith";
    if (!withLang && name != "Tr" && name != "FormatTr" && name != "Translate")
      continue;
    size_t j = SkipBlanks(src, i);
    // Only a name followed by '(' after blanks counts as a call.
    if (j >= src.size() || src[j] != '(')
      continue;
    ++j;
    if (withLang) {  // past the language argument, to the comma at this call's own level
      // depth counts nested parentheses, so a comma inside a nested call is not taken for this
      // call's separator. A ')' at depth 0 ends the call without a second argument, and the call
      // is skipped.
      int depth = 0;
      for (; j < src.size(); ++j) {
        if (src[j] == '(')
          ++depth;
        else if (src[j] == ')' && depth-- == 0)
          break;
        else if (src[j] == ',' && depth == 0)
          break;
      }
      if (j >= src.size() || src[j] != ',')
        continue;
      ++j;
    }
    j = SkipBlanks(src, j);
    // Only a literal as the text argument is collected; a variable or an expression is skipped.
    if (j >= src.size() || src[j] != '"')
      continue;
    std::string text;
    // Each backslash is copied with the character after it, so an escaped quote does not end the
    // literal. A line break before the closing quote drops the literal.
    for (++j; j < src.size() && src[j] != '"' && src[j] != '\n'; ++j) {
      if (src[j] == '\\' && j + 1 < src.size())
        text += src[j++];
      text += src[j];
    }
    if (j < src.size() && src[j] == '"')
      out.push_back(Unescape(text, false));
  }
  return out;
}

// The text content of every element a layout marks translatable="yes".
std::vector<std::string> LayoutTexts(const std::string& src)
{
  std::vector<std::string> out;
  size_t pos = 0;
  // For each marker, the text runs from the tag's next '>' to the following '<'. A self-closing
  // tag, whose '>' follows '/', has no text.
  while ((pos = src.find("translatable=\"yes\"", pos)) != std::string::npos) {
    size_t gt = src.find('>', pos);
    if (gt == std::string::npos)
      break;
    pos = gt;
    if (src[gt - 1] == '/')
      continue;
    size_t lt = src.find('<', gt);
    if (lt == std::string::npos)
      break;
    // XML-unescaped, so &amp; in a layout matches & in the language file.
    out.push_back(Unescape(src.substr(gt + 1, lt - gt - 1), true));
  }
  return out;
}

// Every literal text the code hands to the translating calls, and every text a layout marks translatable,
// with the file it came from.
std::multimap<std::string, std::string> TranslatedLiterals(const fs::path& root)
{
  std::multimap<std::string, std::string> found;
  // Missing folders are skipped; the test's non-empty check keeps an empty scan from passing.
  for (const char* dir : {"core", "app", "resources"}) {
    if (!fs::exists(root / dir))
      continue;
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      if (!e.is_regular_file())
        continue;
      std::string ext = e.path().extension().string();
      std::vector<std::string> texts;
      if (ext == ".cpp" || ext == ".h")
        texts = CodeLiterals(ReadFile(e.path()));
      else if (ext == ".ui")
        texts = LayoutTexts(ReadFile(e.path()));
      for (std::string& text : texts) {
        // A trailing '...' is stripped because Translate handles that suffix itself, so "Scan
        // Now..." is checked as "Scan Now". A literal of '...' alone becomes empty and is not
        // recorded.
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0)
          text.resize(text.size() - 3);
        if (!text.empty())
          found.emplace(text, fs::relative(e.path(), root).string());
      }
    }
  }
  return found;
}

}  // namespace

TEST(LangData, FileFormIsTheOneTheReaderExpects)
{
  std::string data = LoadResource("LANGDATA");
  // The data must open with the byte-order mark and the English header, ended by a bare line feed.
  ASSERT_EQ(data.rfind("\xEF\xBB\xBF[English]\n", 0), 0u);
  // These are forms the reader rejects or that would add entries: two blank lines in a row fail to
  // load, as the grammar tests show.
  EXPECT_EQ(data.find('\r'), std::string::npos);
  EXPECT_EQ(data.find("\xEF\xBB\xBF", 3), std::string::npos);
  EXPECT_EQ(data.find("\n\n\n"), std::string::npos);
  EXPECT_NE(data.back(), '\0');
  EXPECT_EQ(data.substr(data.size() - 2).find("\n\n"), std::string::npos) << "blank line at the end";
  // Every section but the first follows exactly one blank line.
  size_t headers = 0, pos = 0;
  // Each header found at a line start must have a line feed just before it, which means the line
  // before it is blank.
  while ((pos = data.find("\n[", pos)) != std::string::npos) {
    ++headers;
    EXPECT_EQ(data.compare(pos - 1, 1, "\n"), 0) << data.substr(pos + 1, 30);
    ++pos;
  }
  // Matching the parser's section count ties these text checks to what the reader actually built.
  EXPECT_EQ(headers + 1, Embedded().SectionOrder().size());
}

TEST(LangData, EighteenLanguagesInFileAndMenuOrder)
{
  const TLanguage& l = Embedded();
  // SectionOrder keeps the file's order, while GetLanguages sorts by name.
  EXPECT_EQ(l.SectionOrder(),
            (std::vector<std::string>{"English", "Russian", "Chinese (Simplified)", "Dutch", "French", "Swedish",
                                      "Czech", "Italian", "Portuguese", "German", "Polish", "Norwegian",
                                      "Chinese (Traditional)", "Spanish", "Japanese", "Korean", "Finnish", "Danish"}));
  EXPECT_EQ(l.GetLanguages(),
            (std::vector<std::string>{"Chinese (Simplified)", "Chinese (Traditional)", "Czech", "Danish", "Dutch",
                                      "English", "Finnish", "French", "German", "Italian", "Japanese", "Korean",
                                      "Norwegian", "Polish", "Portuguese", "Russian", "Spanish", "Swedish"}));
  // Every language that "LANG" can choose is embedded, so the table never starts in a missing language.
  for (const char* lang :
       {"ru", "zh_CN", "zh_Hant", "nl", "fr", "sv", "cs", "it", "es", "pt", "de", "pl", "no", "ja", "ko", "fi", "da"})
    EXPECT_EQ(TLanguage(LoadResource("LANGDATA"), lang).CurrentName(), TLanguage::LanguageForLang(lang)) << lang;
}

TEST(LangData, EverySectionHoldsExactlyTheEnglishTexts)
{
  const TLanguage& l = Embedded();
  const auto* en = l.Section("English");
  ASSERT_NE(en, nullptr);
  std::set<std::string> english = Keys(*en);
  // More than 100 keys shows that the file did not parse with most of its entries lost.
  EXPECT_GT(english.size(), 100u);
  for (const auto& [key, value] : *en) {
    // English maps each text to itself, and no key ends in '...', because Translate adds that
    // suffix itself.
    EXPECT_EQ(key, value) << "English entry translated: " << key;
    EXPECT_FALSE(key.size() >= 3 && key.compare(key.size() - 3, 3, "...") == 0) << key;
  }

  for (const auto& name : l.SectionOrder()) {
    const auto* t = l.Section(name);
    std::set<std::string> keys = Keys(*t);
    for (const auto& k : english)
      EXPECT_TRUE(keys.count(k)) << name << " lacks: " << k;
    for (const auto& k : keys)
      EXPECT_TRUE(english.count(k)) << name << " has a text English does not: " << k;
    for (const auto& [key, value] : *t) {
      if (key.empty())
        continue;
      // An empty value would fall back to English, as the grammar test with "Save =" shows.
      EXPECT_FALSE(value.empty()) << name << ": " << key;
      // A translation must carry the same conversions in the same order, or formatting falls back to English.
      EXPECT_EQ(FormatPlaceholders(value), FormatPlaceholders(key)) << name << ": " << key << " = " << value;
      // A translation that is another entry's English text would be re-translated as that entry.
      if (value != key) {
        EXPECT_FALSE(english.count(value)) << name << ": " << key << " = " << value;
      }
      EXPECT_FALSE(value.size() >= 3 && value.compare(value.size() - 3, 3, "...") == 0) << name << ": " << key;
    }
  }
}

TEST(LangData, EveryTextTheCodeTranslatesIsAnEnglishKey)
{
  const auto* en = Embedded().Section("English");
  ASSERT_NE(en, nullptr);
  auto found = TranslatedLiterals(SKW_SOURCE_DIR);
  // The scanner must see this program's own calls, or it would pass on an empty tree.
  ASSERT_FALSE(found.empty());
  for (const auto& [text, file] : found)
    EXPECT_TRUE(en->count(text)) << file << " translates a text with no English entry: \"" << text << "\"";
}

TEST(LangData, TranslatesGermanTextIntoFrench)
{
  // This LANG value makes German current when the embedded data has a German section.
  TLanguage l(LoadResource("LANGDATA"), "de_DE.UTF-8");
  if (!l.Section("German") || !l.Section("French"))
    GTEST_SKIP() << "German or French not embedded";
  ASSERT_EQ(l.CurrentName(), "German");
  const char* const texts[] = {"Scan Now", "Settings", "Next scan at %s", "Forget %d selected device(s)?"};
  for (const char* english : texts) {
    std::string german = l.Translate(english);
    EXPECT_NE(german, english);
    // A text already in the current language comes back unchanged.
    EXPECT_EQ(l.Translate(german), german);
    l.SetLanguage("French");
    // After switching to French, the German text is mapped back through its English key to the
    // French entry, and a trailing '...' survives the round trip.
    EXPECT_EQ(l.Translate(german), l.Section("French")->at(english)) << english;
    EXPECT_EQ(l.Translate(german + "..."), l.Section("French")->at(english) + "...");
    l.SetLanguage("German");
  }
  // A text with no entry, such as an address, passes through unchanged; "Language" is expected to
  // stay as it is while German is current.
  EXPECT_EQ(l.Translate("192.168.1.1"), "192.168.1.1");
  EXPECT_EQ(l.Translate("Language"), "Language");
}
