/*
 * Tests TLanguage, which parses a sectioned file of "English = translation" lines into one table
 * per language and translates between them through the English key. The fixture mixes CRLF, LF and
 * CR line ends with a byte-order mark to show that they parse alike. The tests cover the grammar
 * and its load errors, choosing a language from LANG, and translation in both directions with
 * '...' and shared words. They also cover delimited lists, FormatText with its placeholder check,
 * the cutting of long text arguments, and the global table's start and end.
 */
#include "core/base/Lang.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A small language file in the form the program embeds: byte-order mark, one blank line after each section.
const char* const kFixture =
    "\xEF\xBB\xBF[English]\r\n"
    "; instructions for translators\r\n"
    "Scan Now = Scan Now\r\n"
    "Scanning network = Scanning network\r\n"
    "Save = Save\r\n"
    "Delete = Delete\r\n"
    "Forget = Forget\r\n"
    "Next scan at %s = Next scan at %s\r\n"
    "Found %d of %u = Found %d of %u\r\n"
    "\r\n"
    "[German]\n"
    "Scan Now = Jetzt suchen\n"
    "Scanning network = Netzwerk wird durchsucht\n"
    "Save = Speichern\n"
    "Delete = Löschen\n"
    "Forget = Löschen\n"
    "Next scan at %s = Nächste Suche um %s\n"
    "Found %d of %u = %u gefunden von %d\n"  // placeholders swapped: must never be used for formatting
    "\n"
    "[French]\r"
    "Scan Now = Analyser\r"
    "Scanning network = Analyse du réseau\r"
    "Save = Enregistrer\r"
    "Delete = Supprimer\r"
    "Forget = Oublier\r"
    "Next scan at %s = Prochaine analyse à %s\r"
    "Found %d of %u = Trouvé %d sur %u\r";

// Builds a table from the text with an optional LANG value; bad text throws ELanguageError from
// the constructor.
TLanguage Make(const std::string& text, const char* lang = "") { return TLanguage(text, lang); }

}  // namespace

TEST(LangGrammar, SectionsEntriesAndComments)
{
  // A line splits at its first '=', and both sides are trimmed of blanks and tabs. A line without
  // '=' is stored under the empty key, and ';' marks a comment only in the first column; the
  // fixture's comment line adds no entry.
  TLanguage l = Make(
      "[English]\n"
      "Name = Naam = x\n"
      " ; not a comment\n"
      "  Key\twith blanks  =  \t value  \n"
      "[Dutch\n"
      "a=b\n");
  const auto* en = l.Section("English");
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(en->at("Name"), "Naam = x");
  EXPECT_EQ(en->at(""), "; not a comment");
  EXPECT_EQ(en->at("Key\twith blanks"), "value");
  // Three entries: two keys plus the empty key of the line without '='.
  EXPECT_EQ(en->size(), 3u);
  // The last character of a header is dropped whatever it is.
  ASSERT_NE(l.Section("Dutc"), nullptr);
  EXPECT_EQ(l.Section("Dutc")->at("a"), "b");
  EXPECT_EQ(l.Section("Dutch"), nullptr);
  EXPECT_EQ(l.SectionOrder(), (std::vector<std::string>{"English", "Dutc"}));
}

TEST(LangGrammar, BadFilesFailToLoad)
{
  // The empty key may appear once per section, so two lines without '=' or two blank lines clash.
  // Section names and keys must be unique, every entry needs a section, English must exist, and
  // empty text has none.
  const char* const bad[] = {
      "[English]\nfirst line without equals\nsecond line without equals\n",  // two empty keys
      "[English]\n\n\n",                                                     // two blank lines
      "[English]\na = b\n[German]\na = c\n[German]\na = d\n",                // repeated section
      "[English]\na = b\na = c\n",                                           // repeated key
      "a = b\n[English]\n",                                                  // entry outside a section
      "[German]\na = b\n",                                                   // no English section
      "",
  };
  for (const char* text : bad)
    EXPECT_THROW(Make(text), ELanguageError) << text;
  EXPECT_NO_THROW(Make(kFixture));
}

TEST(LangGrammar, LineEndsAndByteOrderMark)
{
  TLanguage l = Make(kFixture);
  EXPECT_EQ(l.SectionOrder(), (std::vector<std::string>{"English", "German", "French"}));
  // The mixed line ends give the same tables: one empty key from the blank line, none for the final break.
  EXPECT_EQ(l.Section("English")->size(), 8u);
  EXPECT_EQ(l.Section("German")->size(), 8u);
  EXPECT_EQ(l.Section("French")->size(), 7u);
}

TEST(LangChoice, LangVariableMapping)
{
  const struct
  {
    const char* lang;
    const char* language;
  } cases[] = {
      {"de_DE.UTF-8", "German"},
      {"DE_at", "German"},
      {"fr_FR.UTF-8", "French"},
      {"zh_CN.UTF-8", "Chinese (Simplified)"},
      {"zh_TW.UTF-8", "Chinese (Simplified)"},
      {"zh_Hant_TW", "Chinese (Traditional)"},
      {"zh_HANT", "Chinese (Traditional)"},
      {"zh_Han", "Chinese (Simplified)"},
      {"zh", "Chinese (Simplified)"},
      {"nb_NO.UTF-8", "English"},
      {"no_NO", "Norwegian"},
      {"pt_BR.UTF-8", "Portuguese"},
      {"C", "English"},
      {"C.UTF-8", "English"},
      {"POSIX", "English"},
      {"d", "English"},
      {"", "English"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TLanguage::LanguageForLang(c.lang), c.language) << c.lang;
}

TEST(LangChoice, ConstructorFollowsLangWhenThatSectionExists)
{
  EXPECT_EQ(Make(kFixture, "de_DE.UTF-8").CurrentName(), "German");
  // Two letters alone, in any case, are enough to choose a language.
  EXPECT_EQ(Make(kFixture, "FR").CurrentName(), "French");
  EXPECT_EQ(Make(kFixture, "ru_RU.UTF-8").CurrentName(), "English");  // no such section here
  EXPECT_EQ(Make(kFixture, "").CurrentName(), "English");

  // The environment path: LANG read and lower-cased.
  const char* saved = std::getenv("LANG");
  std::string keep = saved ? saved : "";
  setenv("LANG", "DE_DE.UTF-8", 1);
  EXPECT_EQ(TLanguage::ReadLangVariable(), "de_de.utf-8");
  unsetenv("LANG");
  EXPECT_EQ(TLanguage::ReadLangVariable(), "");
  if (saved)
    setenv("LANG", keep.c_str(), 1);
}

TEST(LangTranslate, RoundTripAndUnknownTexts)
{
  TLanguage l = Make(kFixture, "de_DE.UTF-8");
  EXPECT_EQ(l.Translate("Scan Now"), "Jetzt suchen");
  // A text already in German comes back unchanged, and a text in no table, or differing only in
  // case, passes through.
  EXPECT_EQ(l.Translate("Jetzt suchen"), "Jetzt suchen");
  // A trailing '...' is stripped before the lookup and appended to the result; '...' alone stays
  // as it is.
  EXPECT_EQ(l.Translate("Scanning network..."), "Netzwerk wird durchsucht...");
  EXPECT_EQ(l.Translate("..."), "...");
  EXPECT_EQ(l.Translate("scan now"), "scan now");
  EXPECT_EQ(l.Translate("192.168.1.1"), "192.168.1.1");
  EXPECT_EQ(l.Translate("Unknown text..."), "Unknown text...");
  EXPECT_EQ(l.Translate(""), "");

  l.SetLanguage("French");
  // The lookup goes through whichever section holds the text, so the German words find their
  // English key and give the French entry. Under English, a French text gives its English key.
  EXPECT_EQ(l.Translate("Jetzt suchen"), "Analyser");
  EXPECT_EQ(l.Translate("Netzwerk wird durchsucht..."), "Analyse du réseau...");
  l.SetLanguage("English");
  EXPECT_EQ(l.Translate("Analyse du réseau"), "Scanning network");
}

TEST(LangTranslate, EnglishTextsAlwaysMapToThemselves)
{
  // "Save" is a French translation of another text here; the English key still wins, whatever the order.
  TLanguage l = Make(
      "[French]\nSave = Sauver\nStore = Save\n\n"
      "[English]\nSave = Save\nStore = Store\n",
      "fr");
  EXPECT_EQ(l.Translate("Save"), "Sauver");
  // Store's French entry is returned even though it equals another English key.
  EXPECT_EQ(l.Translate("Store"), "Save");
  l.SetLanguage("English");
  EXPECT_EQ(l.Translate("Save"), "Save");
}

TEST(LangTranslate, SharedTranslationPicksOneEntryAndEmptyFallsBack)
{
  // German uses one word for "Delete" and "Forget"; either English text is a sound answer, never a crash.
  TLanguage l = Make(kFixture, "de");
  l.SetLanguage("French");
  std::string back = l.Translate("Löschen");
  EXPECT_TRUE(back == "Supprimer" || back == "Oublier") << back;

  // An empty translation falls back to the English text.
  TLanguage e = Make("[English]\nSave = Save\n\n[German]\nSave =\n", "de");
  EXPECT_EQ(e.Translate("Save"), "Save");
}

TEST(LangSetLanguage, ExactNamesOnly)
{
  TLanguage l = Make(kFixture);
  // Names must match exactly, case included; an unknown name leaves the current language as it
  // was.
  l.SetLanguage("german");
  EXPECT_EQ(l.CurrentName(), "English");
  l.SetLanguage("German");
  EXPECT_EQ(l.CurrentName(), "German");
  l.SetLanguage("Klingon");
  EXPECT_EQ(l.CurrentName(), "German");
  EXPECT_EQ(l.Translate("Save"), "Speichern");
}

TEST(LangSetLanguage, LanguagesSortedIgnoringCase)
{
  // Sorting ignores case, so "danish" comes before "English", and sections without entries still
  // count as languages.
  TLanguage l = Make("[English]\n\n[danish]\n\n[Chinese (Traditional)]\n\n[Chinese (Simplified)]\n\n[Czech]\n");
  EXPECT_EQ(l.GetLanguages(),
            (std::vector<std::string>{"Chinese (Simplified)", "Chinese (Traditional)", "Czech", "danish", "English"}));
}

TEST(LangTranslate, DelimitedLists)
{
  TLanguage l = Make(kFixture, "de");
  const struct
  {
    const char* in;
    const char* out;
  } cases[] = {
      {"Save|Delete|*.txt", "Speichern|Löschen|*.txt"},
      {"Save|", "Speichern|"},
      {"", ""},
      {"\"Save\"|x", "Speichern|x"},
      {"\"a|b\"|Save", "\"a|b\"|Speichern"},
      {"\"say \"\"hi\"\"\"|Save", "\"say \"\"hi\"\"\"|Speichern"},
      {"Save Delete|Save", "Save Delete|Speichern"},  // blanks do not split
  };
  for (const auto& c : cases)
    EXPECT_EQ(l.TranslateDelimited(c.in, '|'), c.out) << c.in;
}

TEST(LangFormat, FormattingTable)
{
  const struct
  {
    const char* format;
    std::string expected;
    std::string got;
  } cases[] = {
      {"%s is %d", "x is -5", FormatText("%s is %d", {"x", -5})},
      {"%u%%", "42%", FormatText("%u%%", {42u})},
      {"%.2x:%.2X", "0a:FF", FormatText("%.2x:%.2X", {10, 255})},
      {"%5d|%-5d|%05d", "   42|42   |00042", FormatText("%5d|%-5d|%05d", {42, 42, 42})},
      {"%.1f ms", "2.5 ms", FormatText("%.1f ms", {2.5})},
      {"%u of -1", "18446744073709551615", FormatText("%u", {-1})},
      {"missing args", "a   b", FormatText("a %s %d b", {})},
      {"extra args", "a", FormatText("a", {1, "x"})},
      {"kinds mixed", "7 x", FormatText("%s %d", {7, "x"})},
      {"stray %", "100% off", FormatText("100% off", {})},
      {"utf-8 cut", "Grü", FormatText("%.4s", {"Grüße"})},
      {"length modifiers", "9 10", FormatText("%ld %llu", {9L, 10ULL})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.format;
  // Conversions are listed in order with %% left out, and a lone % counts as one; these lists are
  // what a translation is checked against.
  EXPECT_EQ(FormatPlaceholders("%d of %u: %.2x, 100%% %s"), (std::vector<std::string>{"%d", "%u", "%.2x", "%s"}));
  EXPECT_EQ(FormatPlaceholders("50% off"), (std::vector<std::string>{"%"}));
}

TEST(LangFormat, TranslationWithWrongPlaceholdersFallsBackToEnglish)
{
  // The German "Found %d of %u" swaps its conversions, so its placeholder list differs and the
  // English format is used. French keeps the order and is used, and a null table formats the
  // English text.
  TLanguage l = Make(kFixture, "de");
  EXPECT_EQ(FormatTrWith(&l, "Next scan at %s", {"12:30"}), "Nächste Suche um 12:30");
  EXPECT_EQ(FormatTrWith(&l, "Found %d of %u", {3, 7u}), "Found 3 of 7");
  l.SetLanguage("French");
  EXPECT_EQ(FormatTrWith(&l, "Found %d of %u", {3, 7u}), "Trouvé 3 sur 7");
  EXPECT_EQ(FormatTrWith(nullptr, "Found %d of %u", {3, 7u}), "Found 3 of 7");
}

// A text argument of megabytes (a hand-edited database) would hold the window that shows the message.
TEST(LangFormat, TextArgumentsAreCutTheTranslatedWordsNever)
{
  TLanguage l = Make(kFixture, "de");
  const std::string huge(5 << 20, 'x');
  // A text argument over 256 bytes is cut to its first 255 bytes followed by a three-byte marker,
  // while 256 bytes pass whole; numbers and FormatText are never cut.
  EXPECT_EQ(FormatTrWith(&l, "Next scan at %s", {huge}), "Nächste Suche um " + std::string(255, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(FormatTrWith(&l, "Next scan at %s", {std::string(256, 'x')}), "Nächste Suche um " + std::string(256, 'x'));
  EXPECT_EQ(FormatTrWith(&l, "Found %d of %u", {123456789, 7u}), "Found 123456789 of 7") << "numbers stay whole";
  EXPECT_EQ(FormatText("%s", {huge}), huge) << "only texts for people are cut";
}

TEST(LangGlobal, HelpersWorkWithoutTheGlobalTable)
{
  // With GlobalLanguage null after finalizing, Tr and FormatTr return the English text.
  LangFinalize();
  EXPECT_EQ(Tr("Scan Now"), "Scan Now");
  EXPECT_EQ(FormatTr("Next scan at %s", "12:30"), "Next scan at 12:30");
  // LangInitialize builds GlobalLanguage, and LangFinalize sets it back to null.
  LangInitialize();
  ASSERT_NE(GlobalLanguage, nullptr);
  GlobalLanguage->SetLanguage("English");
  EXPECT_EQ(Tr("Scan Now..."), "Scan Now...");
  LangFinalize();
  EXPECT_EQ(GlobalLanguage, nullptr);
}
