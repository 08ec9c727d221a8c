/*
 * Checks the XML writer and the XML report writer byte for byte. Output starts with an XML
 * declaration and a root element, and each depth indents one space. A table carries its id as an
 * attribute and its caption as an element, followed by a records element and an optional summary.
 * The tests also cover how header texts become element names, and how reserved and control
 * characters in values are handled. Writers live in an inner scope so their destructor closes the
 * root before the stream is read.
 */
#include "reports/XML.h"

#include "tests/reports/ReportTesting.h"

#include <clocale>

namespace {

const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n";
const std::string Records =
    "  <records>\n"
    "   <record>\n"
    "    <ip-address>192.168.1.1</ip-address>\n"
    "    <mac-address>00:11:22:33:44:55</mac-address>\n"
    "    <name>router</name>\n"
    "   </record>\n"
    "   <record>\n"
    "    <ip-address>192.168.1.20</ip-address>\n"
    "    <mac-address>AA:BB:CC:DD:EE:FF</mac-address>\n"
    "    <name>Guest&apos;s PC</name>\n"
    "   </record>\n"
    "  </records>\n";
const std::string Summary =
    "  <summary>\n"
    "   <ip-address>Total</ip-address>\n"
    "   <mac-address>2</mac-address>\n"
    "   <name></name>\n"
    "  </summary>\n";

TEST(XmlReport, DocumentAloneIsThreeLines)
{
  TMemoryStream s;
  {
    // A writer given no calls still writes the declaration, opens the root and closes it on
    // destruction.
    TXMLWriter w(s, TEncoding::UTF8());
  }
  EXPECT_TRUE(SameBytes(s.DataString(), Head + "</root>\n"));
}

TEST(XmlReport, SampleTableByteForByte)
{
  TMemoryStream s;
  {
    TXMLReportWriter w(s);
    EXPECT_FALSE(w.IsHumanReadable());
    WriteSampleTable(w);
  }
  std::string expected =
      Head + " <table id=\"export\">\n  <caption>Devices</caption>\n" + Records + Summary + " </table>\n</root>\n";
  // The length check guards the expected literal against accidental edits.
  EXPECT_EQ(expected.size(), 535u);
  EXPECT_TRUE(SameBytes(s.DataString(), expected));
}

TEST(XmlReport, VariantsOfTheSampleTable)
{
  struct Case
  {
    const char* what;
    bool summary;
    const char* id;
    const char* caption;
    std::string table;
  } cases[] = {
      {"no summary", false, "export", "Devices",
       " <table id=\"export\">\n  <caption>Devices</caption>\n" + Records + " </table>\n"},
      {"no id, no caption", true, "", "", " <table>\n" + Records + Summary + " </table>\n"},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    {
      TXMLReportWriter w(s);
      WriteSampleTable(w, c.summary, c.id, c.caption);
    }
    EXPECT_TRUE(SameBytes(s.DataString(), Head + c.table + "</root>\n")) << c.what;
  }
}

TEST(XmlReport, EmptyTablesSideBySideAndHeaderNamesStayUntilTheNext)
{
  TMemoryStream s;
  {
    TXMLReportWriter w(s);
    // A table without records still gets a records element, opened and closed on two lines. The
    // second table has no header, so the names from the first table are reused, and & is escaped
    // as &amp;.
    w.BeginTable("a", "");
    w.WriteHeader({"First Seen"});
    w.EndTable();
    w.BeginTable("b", "");
    w.BeginRecord();
    w.WriteValue("x&y");
    w.EndRecord();
    w.EndTable();
  }
  EXPECT_TRUE(SameBytes(s.DataString(), Head + " <table id=\"a\">\n  <records>\n  </records>\n </table>\n"
                                               " <table id=\"b\">\n  <records>\n   <record>\n"
                                               "    <first-seen>x&amp;y</first-seen>\n"
                                               "   </record>\n  </records>\n </table>\n"
                                               "</root>\n"));
}

TEST(XmlReport, ValueBeyondTheHeaderRaisesAndWritesNothing)
{
  TMemoryStream s;
  TXMLReportWriter w(s);
  w.BeginTable("", "");
  w.BeginRecord();
  std::string before = s.DataString();
  // Before any header there is no element name for a value, so it throws out_of_range.
  EXPECT_THROW(w.WriteValue("no header yet"), std::out_of_range);
  w.WriteHeader({"A"});
  w.WriteValue("1");
  before = s.DataString();
  // With one column named, the second value throws and adds no bytes.
  EXPECT_THROW(w.WriteValue("one too many"), std::out_of_range);
  EXPECT_EQ(s.DataString(), before);
}

TEST(XmlReport, ElementNamesFromHeadersAreValidXmlNames)
{
  std::string saved = std::setlocale(LC_ALL, nullptr);
  // Lower-casing the Cyrillic name depends on the locale, so the test sets it and restores the
  // saved one at the end.
  ASSERT_NE(std::setlocale(LC_ALL, "en_US.UTF-8"), nullptr);
  struct Case
  {
    const char* header;
    const char* name;
  } cases[] = {
      {"IP address", "ip-address"},
      {"Ping Time", "ping-time"},
      {"Last Seen", "last-seen"},
      {"\xD0\x98\xD0\xBC\xD1\x8F", "\xD0\xB8\xD0\xBC\xD1\x8F"},  // Cyrillic, lower-cased, kept
      {"1st", "_1st"},
      {"-x", "_-x"},
      {"Time (ms)", "time-_ms_"},
      {"a:b", "a_b"},
      {"a&b<c", "a_b_c"},
      {"", "_"},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XMLElementName(c.header), c.name) << c.header;
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(XmlReport, ControlCharactersInValuesBecomeReplacementCharacters)
{
  TMemoryStream s;
  {
    TXMLReportWriter w(s);
    // The caption is also cleaned, so its control character becomes U+FFFD.
    w.BeginTable("", "cap\x01");
    w.WriteHeader({"A"});
    w.BeginRecord();
    // The length 6 is explicit so the NUL is kept. NUL and ESC become U+FFFD while the tab is kept
    // as is.
    w.WriteValue(std::string("a\0b\x1B\tc", 6));
    w.EndRecord();
    w.EndTable();
  }
  EXPECT_NE(s.DataString().find("<caption>cap\xEF\xBF\xBD</caption>"), std::string::npos);
  EXPECT_NE(s.DataString().find("<a>a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD\tc</a>"),
            std::string::npos);
}

}  // namespace
