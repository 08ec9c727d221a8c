/*
 * Tests the report base classes by writing into an in-memory stream and comparing exact bytes with
 * SameBytes. They cover the stream writers, which turn UTF-8 text into a target encoding with or
 * without a preamble, and the tag writer, which escapes markup and indents by the depth of its
 * open tags. They also cover the helpers for integer text, number output and column names.
 */
#include "reports/Base.h"

#include "tests/reports/ReportTesting.h"

#include <clocale>

namespace {

const std::string BOM8 = "\xEF\xBB\xBF";

TEST(StreamWriter, PreambleOnlyFromTheBomWriterAndOnlyAtTheStart)
{
  TMemoryStream plain;
  // A plain TStreamWriter adds no preamble here, and WriteLine ends the line with a single "\n".
  TStreamWriter(plain, TEncoding::UTF8()).WriteLine("");
  EXPECT_TRUE(SameBytes(plain.DataString(), "\n"));

  TMemoryStream fresh;
  TBOMStreamWriter(fresh, TEncoding::UTF8()).Write("ab");
  EXPECT_TRUE(SameBytes(fresh.DataString(), BOM8 + "ab"));

  // The stream already holds bytes, so TBOMStreamWriter skips the preamble and appends after them.
  TMemoryStream used("xy");
  TBOMStreamWriter(used, TEncoding::UTF8()).Write("ab");
  EXPECT_TRUE(SameBytes(used.DataString(), "xyab"));

  TMemoryStream byDefault;
  TBOMStreamWriter(byDefault, TEncoding::Default()).Write("a");
  EXPECT_TRUE(SameBytes(byDefault.DataString(), BOM8 + "a"));
}

TEST(StreamWriter, Utf16LittleEndianWithSurrogatesAndLineEnds)
{
  TMemoryStream s;
  TBOMStreamWriter w(s, TEncoding::Unicode());
  w.Write("a\xD0\x96");             // a, Cyrillic Zhe
  w.WriteLine("\xF0\x9F\x98\x80");  // U+1F600
  w.WriteLineEnd();
  // The 14 bytes are 2 of preamble, 2 for "a", 2 for the two-byte character, 4 for the surrogate
  // pair, and 2 each for the line ends of WriteLine and WriteLineEnd.
  EXPECT_TRUE(SameBytes(s.DataString(), std::string("\xFF\xFE"
                                                    "a\0\x16\x04"
                                                    "\x3D\xD8\x00\xDE"
                                                    "\n\0\n\0",
                                                    14)));
}

TEST(StreamWriter, InvalidUtf8BecomesReplacementCharacterInBothEncodings)
{
  TMemoryStream s8;
  // The invalid byte and the cut-short sequence at the end each give one U+FFFD in the output.
  TStreamWriter(s8, TEncoding::UTF8())
      .Write(
          "a\xFF"
          "b\xC3");
  EXPECT_TRUE(SameBytes(s8.DataString(),
                        "a\xEF\xBF\xBD"
                        "b\xEF\xBF\xBD"));

  TMemoryStream s16;
  TStreamWriter(s16, TEncoding::Unicode()).Write("\xC0\xAF");
  EXPECT_TRUE(SameBytes(s16.DataString(), "\xFD\xFF\xFD\xFF"));
}

TEST(TagStreamWriter, EscapesTheFiveMarkupCharactersAndKeepsOtherText)
{
  struct Case
  {
    std::string in, out;
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"\"&'<>", "&quot;&amp;&apos;&lt;&gt;"},
      {"<<&&", "&lt;&lt;&amp;&amp;"},
      {"it's", "it&apos;s"},
      {"\xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\xAD\xE6\x96\x87", "\xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\xAD\xE6\x96\x87"},
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      // Characters no XML document may hold become U+FFFD.
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"\x01\x1B\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
      {"\x7F\xC2\x85", "\x7F\xC2\x85"},
  };
  // Tab, newline and carriage return are kept, and other characters no XML document may hold are
  // replaced; the last case shows that bytes outside those sets pass through unchanged.
  for (const Case& c : cases)
    EXPECT_TRUE(SameBytes(TTagStreamWriter::Escape(c.in), c.out)) << "input " << c.in;
}

TEST(TagStreamWriter, IndentsByDepthAndClosesAtTheOpeningIndentation)
{
  TMemoryStream s;
  {
    // The writer lives in its own scope because its destructor closes the tags still open, which
    // writes the last two lines of the expected text.
    TTagStreamWriter w(s, TEncoding::UTF8());
    w.OpenTag("a");
    w.OpenTag("b");
    // Element text is escaped, and a newline inside it is written as is with no indentation added.
    w.WriteElement("td", "a<b");
    w.WriteElement("td", "");
    w.WriteElement("p", "one\ntwo", "x=\"1\"");
    w.WriteVoidTag("meta", "k=\"v\"");
    w.OpenTag("tr", "class=\"sum\"");
    w.CloseTag();
    EXPECT_EQ(w.OpenTags().size(), 2u);
  }
  EXPECT_TRUE(SameBytes(s.DataString(),
                        "<a>\n"
                        " <b>\n"
                        "  <td>a&lt;b</td>\n"
                        "  <td></td>\n"
                        "  <p x=\"1\">one\ntwo</p>\n"
                        "  <meta k=\"v\">\n"
                        "  <tr class=\"sum\">\n"
                        "  </tr>\n"
                        " </b>\n"
                        "</a>\n"));
}

TEST(TagStreamWriter, CloseTagWithNothingOpenRaisesAndWritesNothing)
{
  TMemoryStream s;
  TTagStreamWriter w(s, TEncoding::UTF8());
  EXPECT_THROW(w.CloseTag(), std::out_of_range);
  EXPECT_EQ(s.DataString(), "");
}

// Fails the N-th write call only.
class TFailNthWrite : public TMemoryStream
{
public:
  explicit TFailNthWrite(int N) : FN(N) {}
  void Write(const void* Data, std::size_t Count) override
  {
    // FCalls counts every call, so with N = 2 the first write passes and the second throws; later
    // calls write normally.
    if (++FCalls == FN)
      throw EStreamError("write failed");
    TMemoryStream::Write(Data, Count);
  }

private:
  int FN, FCalls = 0;
};

TEST(TagStreamWriter, ElementIsClosedEvenWhenItsTextFails)
{
  // The writer puts the opening tag in the first call and the text in the second, so the text is
  // what fails; the closing tag is still written before the exception leaves WriteElement.
  TFailNthWrite s(2);
  TTagStreamWriter w(s, TEncoding::UTF8());
  EXPECT_THROW(w.WriteElement("td", "lost"), EStreamError);
  EXPECT_EQ(s.DataString(), "<td></td>\n");
}

TEST(TagStreamWriter, DestructorSwallowsStreamFailures)
{
  TFailingStream s(100);
  EXPECT_NO_THROW({
    TTagStreamWriter w(s, TEncoding::UTF8());
    w.OpenTag("a");
    w.OpenTag("b");
    s.SetLimit(s.DataString().size() + 6);  // room for " </b>" and its line end, not for "</a>"
  });
  // Nothing of "</a>" appears, and the exception from the failed close does not escape the
  // destructor.
  EXPECT_EQ(s.DataString(), "<a>\n <b>\n </b>\n");
}

TEST(ReportWriter, IntegerTextIsOnlyCanonicalDecimalWithin64Bits)
{
  struct Case
  {
    const char* text;
    bool integer;
  } cases[] = {
      {"0", true},
      {"2", true},
      {"-7", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-9223372036854775809", false},
      {"99999999999999999999", false},
      {"007", false},
      {"00", false},
      {"-0", false},
      {"-", false},
      {"", false},
      {" 42", false},
      {"42 ", false},
      {"+5", false},
      {"0x1F", false},
      {"$FF", false},
      {"1.5", false},
      {"192.168.1.1", false},
      {"001122334455", false},
      {"1e3", false},
  };
  // The accepted range runs from -9223372036854775808 up to 18446744073709551615, covering both
  // signed and unsigned 64-bit values; leading zeros, "-0", a "+" sign, blanks, hex and dotted or
  // exponent forms are all rejected.
  for (const Case& c : cases)
    EXPECT_EQ(IsIntegerText(c.text), c.integer) << '"' << c.text << '"';
}

TEST(ReportWriter, WriteNumberPassesTheDecimalText)
{
  struct TRecorder : TReportWriter
  {
    std::vector<std::string> values;
    void BeginTable(std::string_view, std::string_view) override {}
    void EndTable() override {}
    void BeginRecord() override {}
    void EndRecord() override {}
    void BeginSummary() override {}
    void EndSummary() override {}
    void WriteHeader(const std::vector<std::string>&) override {}
    void WriteValue(std::string_view v) override { values.emplace_back(v); }
    bool IsHumanReadable() const override { return false; }
  } r;
  r.WriteNumber(0);
  r.WriteNumber(18446744073709551615ULL);
  EXPECT_EQ(r.values, (std::vector<std::string>{"0", "18446744073709551615"}));
}

TEST(ReportWriter, ColumnNamesAreLowerCasedByTheLocaleWithDashesForBlanks)
{
  EXPECT_EQ(ColumnName("First Seen"), "first-seen");
  EXPECT_EQ(ColumnName("IP address"), "ip-address");
  // Each blank becomes its own dash with no collapsing or trimming: " a  B " has six characters
  // and gives six.
  EXPECT_EQ(ColumnName(" a  B "), "-a--b-");
  std::string saved = std::setlocale(LC_ALL, nullptr);
  // The non-ASCII cases below depend on the process locale, so a UTF-8 locale is set and the saved
  // one is restored at the end.
  ASSERT_NE(std::setlocale(LC_ALL, "en_US.UTF-8"), nullptr) << "the en_US.UTF-8 locale is needed";
  // Cyrillic "Первый Раз", German "ÄÖÜ Straße"
  EXPECT_EQ(ColumnName("\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 \xD0\xA0\xD0\xB0\xD0\xB7"),
            "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9-\xD1\x80\xD0\xB0\xD0\xB7");
  EXPECT_EQ(ColumnName("\xC3\x84\xC3\x96\xC3\x9C Stra\xC3\x9F"
                       "e"),
            "\xC3\xA4\xC3\xB6\xC3\xBC-stra\xC3\x9F"
            "e");
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
