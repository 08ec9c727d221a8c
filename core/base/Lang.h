#pragma once
// The language table: every interface text in English and its translations, read once from the embedded
// "LANGDATA" file. The program is written with English texts and translates them just before showing them.
//
// How to use it from core/ and app/ (GUI thread only):
//   label.set_text(Tr("Scan Now"));                                  // plain text
//   status = FormatTr("Next scan at %s", timeText);                   // text with placeholders
//   msg = FormatTr("Forget %d selected device(s)?", count);
// Never hand a translated text to printf-style functions: FormatTr checks that the translation carries the
// same placeholders as the English text (same conversions, same order) and formats the English text when it
// does not, so a bad translation can never read past its arguments. Both helpers work before
// GlobalLanguage exists (they then give English). Texts with a trailing "..." ("Save...") are looked up
// without it and get it back.
// Every literal passed to Tr, FormatTr, FormatTrWith or Translate, and every text a .ui layout marks
// translatable="yes", must be an English key of resources/lang/00-English.txt (and so of every language):
// a test scans core/, app/ and resources/ for them. Write texts without mnemonic underscores.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// Loading failure: missing data, a repeated section or key, an entry outside any section.
class ELanguageError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class TLanguage
{
public:
  using TTable = std::unordered_map<std::string, std::string>;

  // Builds the table from the embedded "LANGDATA" and chooses the first language from "LANG".
  TLanguage();
  // Builds the table from the given file text (byte-order mark allowed) and chooses the language for the
  // given "LANG" value; what the default constructor does, without the resource and the environment.
  TLanguage(std::string_view data, std::string_view langValue);

  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // The text in the current language; a text no table knows comes back unchanged. Never fails.
  std::string Translate(const std::string& text) const;
  // Translates every item of a delimited list ("a|b|c"); quoted items may hold the delimiter.
  std::string TranslateDelimited(const std::string& text, char delimiter) const;
  // Makes name current; an unknown name (exact spelling) or the current one changes nothing.
  void SetLanguage(const std::string& name);
  // Every language name, sorted alphabetically ignoring case (the language menu's order).
  std::vector<std::string> GetLanguages() const;

  const std::string& CurrentName() const { return FCurrentName; }
  // The table of a language, or nullptr; for checks of the data.
  const TTable* Section(const std::string& name) const;
  // Section names in file order.
  const std::vector<std::string>& SectionOrder() const { return FOrder; }

  // The language for a "LANG" value (empty when unset): "de_DE.UTF-8" -> "German", anything unknown -> "English".
  static std::string LanguageForLang(std::string_view langValue);
  // The value of "LANG" with A-Z lower-cased; empty when unset.
  static std::string ReadLangVariable();

private:
  void ParseLanguageText(std::string_view data);
  void BuildReverseMap();
  void Choose(std::string_view langValue);

  std::unordered_map<std::string, TTable> FSections;
  std::vector<std::string> FOrder;
  // Entries of each section in file order, so the reverse map does not depend on hash order.
  std::vector<std::vector<std::pair<std::string, std::string>>> FEntries;
  std::string FCurrentName;
  const TTable* FCurrentSection = nullptr;
  TTable FReverseMap;
};

// The process-wide table; null before LangInitialize and after LangFinalize.
extern TLanguage* GlobalLanguage;
// Start-up step: builds GlobalLanguage from the embedded file. Throws ELanguageError when the data is bad.
void LangInitialize();
// Shut-down step: frees GlobalLanguage and clears the variable.
void LangFinalize();

// Translates through GlobalLanguage; gives the text unchanged while there is none.
std::string Tr(const std::string& text);

// One argument of a formatted text.
class TFmtArg
{
public:
  enum class TKind
  {
    Signed,
    Unsigned,
    Float,
    Text
  };

  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  TFmtArg(T v) : Kind(TKind::Signed), I(v)
  {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TFmtArg(T v) : Kind(TKind::Unsigned), U(v)
  {}
  TFmtArg(bool v) : Kind(TKind::Signed), I(v ? 1 : 0) {}
  TFmtArg(double v) : Kind(TKind::Float), F(v) {}
  TFmtArg(const char* v) : Kind(TKind::Text), S(v ? v : "") {}
  TFmtArg(std::string_view v) : Kind(TKind::Text), S(v) {}
  TFmtArg(const std::string& v) : Kind(TKind::Text), S(v) {}

  TKind Kind;
  int64_t I = 0;
  uint64_t U = 0;
  double F = 0;
  std::string_view S;
};

// A printf-like formatter that cannot misread its arguments: supports %%, and %s %d %i %u %x %X %f %e %g
// with flags "-0+ #", a width and a precision. An argument of another kind is converted (a number for
// %s is written in decimal, a text for %d is written as it is); a missing argument writes nothing.
std::string FormatText(std::string_view format, std::initializer_list<TFmtArg> args);

// The conversions of a format ("%.2x", "%s", ...) in order, "%%" left out.
std::vector<std::string> FormatPlaceholders(std::string_view format);

// Translates english through lang and formats the result; falls back to english when the translation's
// placeholders differ from the English ones. A text argument longer than MaxShownChars characters is cut
// to that many, ending with "…" (ShortText): the result is for a message box or a label.
std::string FormatTrWith(const TLanguage* lang, const std::string& english, std::initializer_list<TFmtArg> args);

// Translates english through GlobalLanguage and formats it with args (see the top of this file).
template <typename... Args>
std::string FormatTr(const std::string& english, const Args&... args)
{
  return FormatTrWith(GlobalLanguage, english, {TFmtArg(args)...});
}
