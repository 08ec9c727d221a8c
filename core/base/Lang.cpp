/*
 * Loads translation tables from a sectioned key=value text, picks one section from the LANG
 * variable and translates English texts through it; printf-style texts are also formatted here
 * from typed arguments. Parsing fills FSections, FOrder and FEntries in file order, and
 * BuildReverseMap then maps every translated text back to its English key, so Translate accepts
 * either English or an already translated text. GlobalLanguage, created by LangInitialize and
 * deleted by LangFinalize, serves Tr. FormatTrWith translates a format, falls back to English when
 * the placeholders differ, and shortens long text arguments before FormatArgs fills them in.
 */
#include "core/base/Lang.h"

#include "core/base/Resources.h"
#include "core/base/ShownText.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

TLanguage* GlobalLanguage = nullptr;

namespace {

// Texts ending in these three dots are looked up without them and get them back after translation.
const std::string_view kEllipsis = "...";

std::string_view TrimControls(std::string_view s)
{
  size_t b = 0, e = s.size();
  // Every byte up to 32 is trimmed, which covers blanks, tabs and other control characters but
  // never a UTF-8 byte, since those are all 128 or above.
  while (b < e && static_cast<unsigned char>(s[b]) <= 32)
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
    --e;
  return s.substr(b, e - b);
}

// Splits at CR LF, LF or CR; a final line break does not start another line.
std::vector<std::string_view> SplitLines(std::string_view text)
{
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n')
      continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF counts as one break; "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps an empty
    // middle line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

std::string AsciiLower(std::string_view s)
{
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string CaseFold(const std::string& s)
{
  // GLib's Unicode case folding gives keys that compare without regard to case; if it returns
  // null, the text is used unchanged.
  gchar* folded = g_utf8_casefold(s.c_str(), static_cast<gssize>(s.size()));
  std::string out = folded ? folded : s;
  g_free(folded);
  return out;
}

}  // namespace

TLanguage::TLanguage()
{
  // The resource must hold data; an empty result throws before any parsing.
  std::string data = LoadResource("LANGDATA");
  if (data.empty())
    throw ELanguageError("Language data not found");
  ParseLanguageText(data);
  BuildReverseMap();
  Choose(ReadLangVariable());
}

// Builds from the given data and LANG value, without reading the resource or the environment.
TLanguage::TLanguage(std::string_view data, std::string_view langValue)
{
  ParseLanguageText(data);
  BuildReverseMap();
  Choose(AsciiLower(langValue));
}

void TLanguage::Choose(std::string_view langValue)
{
  // SetLanguage ignores a name with no section, so FCurrentSection stays null on a new object and
  // the English retry runs.
  SetLanguage(LanguageForLang(langValue));
  if (!FCurrentSection)  // a file without the chosen language still starts in English
    SetLanguage("English");
  if (!FCurrentSection)
    throw ELanguageError("Language data has no English section");
}

void TLanguage::ParseLanguageText(std::string_view data)
{
  // The three containers are filled in step: the i-th name in FOrder has its entries, in file
  // order, at FEntries[i].
  FSections.clear();
  FOrder.clear();
  FEntries.clear();
  // Three marker bytes at the very start are dropped so that they do not become part of the first
  // line.
  if (data.substr(0, 3) == "\xEF\xBB\xBF")
    data.remove_prefix(3);
  TTable* current = nullptr;
  for (std::string_view line : SplitLines(data)) {
    if (!line.empty() && line[0] == '[') {
      // The last character is dropped whatever it is: "[Dutch" names the section "Dutc".
      std::string name(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view());
      auto [it, added] = FSections.try_emplace(name);
      if (!added)
        throw ELanguageError("Duplicate language section \"" + name + "\"");
      current = &it->second;
      FOrder.push_back(name);
      FEntries.emplace_back();
      continue;
    }
    // Comment lines start with ';' and are skipped both inside sections and before the first one.
    if (!line.empty() && line[0] == ';')
      continue;
    // A line without '=' becomes an empty key with the whole trimmed line as its value; keys must
    // be unique, so a section can hold only one such line, blank lines included.
    size_t eq = line.find('=');
    std::string key(eq == std::string_view::npos ? std::string_view() : TrimControls(line.substr(0, eq)));
    std::string value(TrimControls(eq == std::string_view::npos ? line : line.substr(eq + 1)));
    // The check comes after the split, so any other line, blank ones included, before the first
    // section throws.
    if (!current)
      throw ELanguageError("Language entry outside a section: \"" + std::string(line) + "\"");
    // try_emplace keeps the first value, and a repeated key throws instead of overwriting it.
    if (!current->try_emplace(key, value).second)
      throw ELanguageError("Duplicate text \"" + key + "\" in language section \"" + FOrder.back() + "\"");
    FEntries.back().emplace_back(std::move(key), std::move(value));
  }
}

void TLanguage::BuildReverseMap()
{
  FReverseMap.clear();
  // Translations first, in file order (a later entry with the same translation wins); English last, so an
  // English text always maps to itself even when another language uses it as a translation of another text.
  for (size_t i = 0; i < FOrder.size(); ++i) {
    if (FOrder[i] == "English")
      continue;
    // Empty translations are skipped so that an untranslated entry does not map the empty text
    // back to its key.
    for (const auto& [english, translated] : FEntries[i])
      if (!translated.empty())
        FReverseMap[translated] = english;
  }
  auto en = FSections.find("English");
  if (en != FSections.end())
    for (const auto& entry : en->second)
      FReverseMap[entry.first] = entry.first;
}

std::string TLanguage::Translate(const std::string& text) const
{
  std::string_view key = text;
  // A trailing "..." is removed before lookup; "Open..." is looked up as "Open" and gets its dots
  // back afterwards.
  bool dots = key.size() >= kEllipsis.size() && key.substr(key.size() - kEllipsis.size()) == kEllipsis;
  if (dots)
    key.remove_suffix(kEllipsis.size());
  std::string keyText(key);
  // A text that is already a translation is first turned back into its English key, so translating
  // twice or after a language switch still finds the entry.
  if (auto rev = FReverseMap.find(keyText); rev != FReverseMap.end())
    keyText = rev->second;
  std::string result = keyText;
  // When there is no entry, or its translation is empty, the English key is returned; the same
  // happens with no section at all.
  if (FCurrentSection)
    if (auto hit = FCurrentSection->find(keyText); hit != FCurrentSection->end() && !hit->second.empty())
      result = hit->second;
  if (dots)
    result += kEllipsis;
  return result;
}

std::string TLanguage::TranslateDelimited(const std::string& text, char delimiter) const
{
  std::vector<std::string> items;
  if (!text.empty()) {
    size_t i = 0;
    while (true) {
      std::string item;
      // An item that starts with a quote is read as quoted, with a doubled quote giving one; any
      // text after the closing quote, up to the delimiter, is appended unquoted.
      if (i < text.size() && text[i] == '"') {
        ++i;
        while (i < text.size()) {
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              item += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += text[i++];
        }
      }
      while (i < text.size() && text[i] != delimiter)
        item += text[i++];
      // Each item is translated on its own; with ',' as the delimiter, Open,"A,B" gives the items
      // Open and A,B.
      items.push_back(Translate(item));
      if (i >= text.size())
        break;
      ++i;  // the delimiter; a trailing one gives a last empty item
    }
  }
  std::string out;
  for (size_t n = 0; n < items.size(); ++n) {
    if (n)
      out += delimiter;
    const std::string& item = items[n];
    // Only items that hold the delimiter or a quote are quoted again, with inner quotes doubled,
    // so the result splits the same way as the input.
    if (item.find(delimiter) == std::string::npos && item.find('"') == std::string::npos) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"')
        out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TLanguage::SetLanguage(const std::string& name)
{
  // Choosing the current language again changes nothing, and an unknown name keeps the current
  // section, which may still be null.
  if (FCurrentSection && name == FCurrentName)
    return;
  auto it = FSections.find(name);
  if (it == FSections.end())
    return;
  FCurrentName = name;
  FCurrentSection = &it->second;
}

std::vector<std::string> TLanguage::GetLanguages() const
{
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& name : FOrder)
    keyed.emplace_back(CaseFold(name), name);
  // Names are sorted by their case-folded form with GLib's collation; names that fold alike are
  // ordered by their bytes, so the order does not depend on the sort.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    int c = g_utf8_collate(a.first.c_str(), b.first.c_str());
    return c != 0 ? c < 0 : a.second < b.second;
  });
  std::vector<std::string> out;
  for (auto& k : keyed)
    out.push_back(std::move(k.second));
  return out;
}

const TLanguage::TTable* TLanguage::Section(const std::string& name) const
{
  auto it = FSections.find(name);
  // Null for an unknown name; the table belongs to this object.
  return it == FSections.end() ? nullptr : &it->second;
}

std::string TLanguage::LanguageForLang(std::string_view langValue)
{
  // Only the first two letters choose the language, regardless of case; "de_AT.UTF-8" gives
  // German, and any code not listed gives English.
  std::string v = AsciiLower(langValue);
  std::string_view two = std::string_view(v).substr(0, 2);
  static const std::pair<std::string_view, const char*> kTable[] = {
      {"ru", "Russian"},   {"nl", "Dutch"},    {"fr", "French"},     {"sv", "Swedish"}, {"cs", "Czech"},
      {"it", "Italian"},   {"es", "Spanish"},  {"pt", "Portuguese"}, {"de", "German"},  {"pl", "Polish"},
      {"no", "Norwegian"}, {"ja", "Japanese"}, {"ko", "Korean"},     {"fi", "Finnish"}, {"da", "Danish"},
  };
  if (two == "zh")
    return v.size() >= 7 && v.compare(3, 4, "hant") == 0 ? "Chinese (Traditional)" : "Chinese (Simplified)";
  for (const auto& [code, name] : kTable)
    if (two == code)
      return name;
  return "English";
}

std::string TLanguage::ReadLangVariable()
{
  const char* v = std::getenv("LANG");
  // An unset LANG gives the empty text, which maps to English.
  return AsciiLower(v ? v : "");
}

void LangInitialize()
{
  // The language is created once, and a second call keeps the existing one; the constructor throws
  // ELanguageError when the data is missing or malformed.
  if (!GlobalLanguage)
    GlobalLanguage = new TLanguage();
}

void LangFinalize()
{
  delete GlobalLanguage;
  GlobalLanguage = nullptr;
}

// Before LangInitialize or after LangFinalize, the English text is returned unchanged.
std::string Tr(const std::string& text) { return GlobalLanguage ? GlobalLanguage->Translate(text) : text; }

// ---- Formatting ---------------------------------------------------------------------------------------------

namespace {

struct TSpec
{
  size_t Begin = 0, End = 0;  // the whole "%...c" in the format
  std::string Flags;
  int Width = -1;
  int Precision = -1;
  char Conv = 0;  // 0: not a conversion (a lone or unknown "%")
};

bool IsConv(char c) { return std::string_view("sdiuxXfFeEgG%").find(c) != std::string_view::npos; }

// Reads one conversion starting at format[pos] == '%'.
TSpec ReadSpec(std::string_view f, size_t pos)
{
  TSpec s;
  s.Begin = pos;
  size_t i = pos + 1;
  // Flags are collected in any order, and repeats are kept as written.
  while (i < f.size() && std::string_view("-0+ #").find(f[i]) != std::string_view::npos)
    s.Flags += f[i++];
  auto readNum = [&](int& out) {
    if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      out = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        out = std::min(out * 10 + (f[i] - '0'), 1000);  // bounded: a width is never a reason to allocate much
        ++i;
      }
    }
  };
  readNum(s.Width);
  if (i < f.size() && f[i] == '.') {
    ++i;
    // A '.' with no digits after it gives precision 0, as in printf.
    s.Precision = 0;
    readNum(s.Precision);
  }
  // Length modifiers carry no meaning here: the arguments carry their own types.
  while (i < f.size() && std::string_view("hlLqjzt").find(f[i]) != std::string_view::npos)
    ++i;
  if (i < f.size() && IsConv(f[i])) {
    s.Conv = f[i];
    s.End = i + 1;
  } else {
    // An unknown conversion character makes the spec only the '%', so the characters after it are
    // copied as text; "%5k" writes "%5k".
    s.End = pos + 1;
  }
  return s;
}

std::string Pad(std::string body, const TSpec& s, bool numeric)
{
  // The width counts bytes, not characters.
  if (s.Width < 0 || static_cast<int>(body.size()) >= s.Width)
    return body;
  size_t fill = static_cast<size_t>(s.Width) - body.size();
  if (s.Flags.find('-') != std::string::npos)
    return body + std::string(fill, ' ');
  if (numeric && s.Flags.find('0') != std::string::npos) {
    // Zero padding goes after a leading sign, so -42 with "%05d" gives "-0042".
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    return body.insert(sign, fill, '0');
  }
  return std::string(fill, ' ') + body;
}

std::string FormatInteger(const TSpec& s, bool negative, uint64_t magnitude)
{
  std::string digits;
  if (s.Conv == 'x' || s.Conv == 'X') {
    const char* hex = s.Conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    // Digits are built from the least significant end, and do-while makes 0 print as "0".
    do {
      digits.insert(digits.begin(), hex[magnitude % 16]);
      magnitude /= 16;
    } while (magnitude);
  } else {
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
      magnitude /= 10;
    } while (magnitude);
  }
  // The precision sets a minimum number of digits; "%.3d" of 7 gives "007".
  if (s.Precision >= 0 && static_cast<int>(digits.size()) < s.Precision)
    digits.insert(0, static_cast<size_t>(s.Precision) - digits.size(), '0');
  std::string sign = negative                                 ? "-"
                     : s.Flags.find('+') != std::string::npos ? "+"
                     : s.Flags.find(' ') != std::string::npos ? " "
                                                              : "";
  TSpec padSpec = s;
  // With a precision the '0' flag is dropped, so padding uses spaces as in printf; "%06.3d" of 7
  // gives "   007".
  if (s.Precision >= 0)
    padSpec.Flags.erase(std::remove(padSpec.Flags.begin(), padSpec.Flags.end(), '0'), padSpec.Flags.end());
  return Pad(sign + digits, padSpec, true);
}

std::string FormatOne(const TSpec& s, const TFmtArg& a)
{
  using K = TFmtArg::TKind;
  switch (s.Conv) {
    case 's': {
      std::string body;
      switch (a.Kind) {
        case K::Text:
          body = std::string(a.S);
          break;
        case K::Signed:
          body = std::to_string(a.I);
          break;
        case K::Unsigned:
          body = std::to_string(a.U);
          break;
        case K::Float:
          // A float shown with %s uses the %g form, so 2.5 gives "2.5".
          body = FormatText("%g", {a.F});
          break;
      }
      if (s.Precision >= 0 && static_cast<int>(body.size()) > s.Precision) {
        // Cut at a character boundary so the result stays valid UTF-8.
        size_t cut = static_cast<size_t>(s.Precision);
        // Steps back over continuation bytes; "é" with precision 1 is cut to the empty text rather
        // than to half a character.
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
          --cut;
        body.resize(cut);
      }
      return Pad(body, s, false);
    }
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
      switch (a.Kind) {
        case K::Signed:
          if (s.Conv == 'd' || s.Conv == 'i')
            return FormatInteger(s, a.I < 0, a.I < 0 ? 0 - static_cast<uint64_t>(a.I) : static_cast<uint64_t>(a.I));
          // %u and %x of a negative value show its 64-bit pattern.
          return FormatInteger(s, false, static_cast<uint64_t>(a.I));
        case K::Unsigned:
          return FormatInteger(s, false, a.U);
        case K::Float: {
          // A float under an integer conversion is truncated toward zero; NaN and infinities print
          // as 0, and large values are held inside the 64-bit range.
          double v = std::isfinite(a.F) ? std::trunc(a.F) : 0;
          v = std::clamp(v, -9.2e18, 9.2e18);
          return FormatInteger(s, v < 0, static_cast<uint64_t>(std::fabs(v)));
        }
        case K::Text:
          // A text under a numeric conversion is printed as it stands: padded, but never
          // zero-filled.
          return Pad(std::string(a.S), s, false);
      }
      break;
    default: {
      double v = a.Kind == K::Float      ? a.F
                 : a.Kind == K::Signed   ? static_cast<double>(a.I)
                 : a.Kind == K::Unsigned ? static_cast<double>(a.U)
                                         : 0.0;
      if (a.Kind == K::Text)
        return Pad(std::string(a.S), s, false);
      // Floating conversions rebuild a printf format from the parsed parts and let snprintf do the
      // work, with the precision capped at 100.
      std::string fmt = "%" + s.Flags;
      if (s.Width >= 0)
        fmt += std::to_string(s.Width);
      if (s.Precision >= 0)
        fmt += "." + std::to_string(std::min(s.Precision, 100));
      fmt += s.Conv;
      char buf[1200];  // width and precision are bounded above, and %f of a huge double is cut by snprintf
      std::snprintf(buf, sizeof buf, fmt.c_str(), v);
      return buf;
    }
  }
  return {};
}

}  // namespace

namespace {

std::string FormatArgs(std::string_view format, const TFmtArg* next, const TFmtArg* end)
{
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, pct - i);
    TSpec s = ReadSpec(format, pct);
    // A lone, unknown or doubled '%' writes one '%' and uses no argument.
    if (s.Conv == 0 || s.Conv == '%') {
      out += '%';
    } else if (next != end) {
      out += FormatOne(s, *next++);
    }
    i = s.End;
  }
  return out;
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<TFmtArg> args)
{
  return FormatArgs(format, args.begin(), args.end());
}

std::vector<std::string> FormatPlaceholders(std::string_view format)
{
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = format.find('%', i)) != std::string_view::npos) {
    // Collects the conversion specs as written and in order, so that a translation's set can be
    // compared with the English one; "%%" is left out.
    TSpec s = ReadSpec(format, i);
    if (s.Conv == 0)
      out.emplace_back("%");  // a stray "%" counts, so a translation cannot add or drop one unnoticed
    else if (s.Conv != '%')
      out.emplace_back(format.substr(s.Begin, s.End - s.Begin));
    i = s.End;
  }
  return out;
}

std::string FormatTrWith(const TLanguage* lang, const std::string& english, std::initializer_list<TFmtArg> args)
{
  std::string translated = lang ? lang->Translate(english) : english;
  // A translation whose placeholders differ in number, order or form is replaced by the English
  // text, so each argument meets the conversion it was written for; for example, "%d files"
  // translated with "%s" falls back to English.
  if (translated != english && FormatPlaceholders(translated) != FormatPlaceholders(english))
    translated = english;
  // The texts go into message boxes and labels, where laying out megabytes of data would hold the window
  // for minutes: each text argument is cut, the translated words around it never are.
  std::vector<std::string> cut;
  // Room for every argument is reserved up front, so the shortened texts in cut stay at fixed
  // addresses while shown is filled.
  cut.reserve(args.size());
  std::vector<TFmtArg> shown(args);
  for (auto& a : shown)
    if (a.Kind == TFmtArg::TKind::Text && a.S.size() > MaxShownChars)
      a.S = cut.emplace_back(ShortText(a.S));
  return FormatArgs(translated, shown.data(), shown.data() + shown.size());
}
