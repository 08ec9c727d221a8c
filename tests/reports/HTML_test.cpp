/*
 * Tests the HTML report writer byte for byte. THTMLWriter writes the page from the doctype through
 * the opening body tag when it is built, and writes the closing body and html tags when it is
 * destroyed. THTMLReportWriter adds one table per BeginTable, with an optional id and caption, a
 * header row, record rows and a summary row marked class "sum". The global HTMLTitle feeds the
 * title element, so the fixture clears it before and after each test.
 */
#include "reports/HTML.h"

#include "tests/reports/ReportTesting.h"

namespace {

const std::string Frame =
    "<!DOCTYPE html>\n"
    "<html>\n"
    " <head>\n"
    "  <meta charset=\"UTF-8\">\n"
    "  <title></title>\n"
    "  <style>th { background-color: gold; }\n"
    "td { background-color: lightyellow; padding: 10px; }\n"
    ".sum {font-weight: bold; }\n"
    "table { border-spacing: 2px; }</style>\n"
    " </head>\n"
    " <body>\n";
const std::string FrameEnd =
    " </body>\n"
    "</html>\n";

const std::string SampleRecords =
    "   <tr>\n"
    "    <th>IP address</th>\n"
    "    <th>MAC address</th>\n"
    "    <th>Name</th>\n"
    "   </tr>\n"
    "   <tr>\n"
    "    <td>192.168.1.1</td>\n"
    "    <td>00:11:22:33:44:55</td>\n"
    "    <td>router</td>\n"
    "   </tr>\n"
    "   <tr>\n"
    "    <td>192.168.1.20</td>\n"
    "    <td>AA:BB:CC:DD:EE:FF</td>\n"
    "    <td>Guest&apos;s PC</td>\n"
    "   </tr>\n";
const std::string SampleSummary =
    "   <tr class=\"sum\">\n"
    "    <td>Total</td>\n"
    "    <td>2</td>\n"
    "    <td></td>\n"
    "   </tr>\n";

class HtmlReport : public testing::Test
{
protected:
  void SetUp() override { HTMLTitle.clear(); }
  void TearDown() override { HTMLTitle.clear(); }
};

TEST_F(HtmlReport, FrameAloneAndTitleEscaping)
{
  TMemoryStream empty;
  {
    THTMLWriter w(empty, TEncoding::UTF8());
  }
  // A writer with no tables still produces a whole page.
  EXPECT_TRUE(SameBytes(empty.DataString(), Frame + FrameEnd));

  HTMLTitle = "A&B";
  TMemoryStream titled;
  {
    THTMLWriter w(titled, TEncoding::UTF8());
  }
  // The title text is escaped like element text.
  EXPECT_NE(titled.DataString().find("\n  <title>A&amp;B</title>\n"), std::string::npos);
}

TEST_F(HtmlReport, SampleTableByteForByte)
{
  TMemoryStream s;
  {
    THTMLReportWriter w(s);
    EXPECT_TRUE(w.IsHumanReadable());
    WriteSampleTable(w);
  }
  std::string expected = Frame + "  <table id=\"export\">\n   <caption>Devices</caption>\n" + SampleRecords +
                         SampleSummary + "  </table>\n" + FrameEnd;
  // The size check catches a change to the shared expected constants themselves.
  EXPECT_EQ(expected.size(), 687u);
  EXPECT_TRUE(SameBytes(s.DataString(), expected));
}

TEST_F(HtmlReport, VariantsOfTheSampleTable)
{
  // An empty id drops the id attribute and an empty caption drops the caption element; the id
  // value is escaped inside its quotes.
  struct Case
  {
    const char* what;
    bool summary;
    const char* id;
    const char* caption;
    std::string table;
  } cases[] = {
      {"no summary", false, "export", "Devices",
       "  <table id=\"export\">\n   <caption>Devices</caption>\n" + SampleRecords + "  </table>\n"},
      {"no id, no caption", true, "", "", "  <table>\n" + SampleRecords + SampleSummary + "  </table>\n"},
      {"escaped id", false, "a\"<", "", "  <table id=\"a&quot;&lt;\">\n" + SampleRecords + "  </table>\n"},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    {
      THTMLReportWriter w(s);
      WriteSampleTable(w, c.summary, c.id, c.caption);
    }
    EXPECT_TRUE(SameBytes(s.DataString(), Frame + c.table + FrameEnd)) << c.what;
  }
}

TEST_F(HtmlReport, HeaderOnlyTwoTablesAndUncheckedCellCounts)
{
  TMemoryStream s;
  {
    THTMLReportWriter w(s);
    w.BeginTable("t1", "");
    w.WriteHeader({"A"});
    w.EndTable();
    w.BeginTable("", "Second");
    w.WriteHeader({"B"});
    w.BeginRecord();
    w.WriteValue("1<2 & 3>2");
    // The writer does not check cell counts against the header, so the second cell is written as
    // is.
    w.WriteValue("extra cell");
    w.EndRecord();
    w.EndTable();
  }
  EXPECT_TRUE(SameBytes(s.DataString(), Frame +
                                            "  <table id=\"t1\">\n"
                                            "   <tr>\n"
                                            "    <th>A</th>\n"
                                            "   </tr>\n"
                                            "  </table>\n"
                                            "  <table>\n"
                                            "   <caption>Second</caption>\n"
                                            "   <tr>\n"
                                            "    <th>B</th>\n"
                                            "   </tr>\n"
                                            "   <tr>\n"
                                            "    <td>1&lt;2 &amp; 3&gt;2</td>\n"
                                            "    <td>extra cell</td>\n"
                                            "   </tr>\n"
                                            "  </table>\n" +
                                            FrameEnd));
}

TEST_F(HtmlReport, FreeingMidTableCompletesThePage)
{
  TMemoryStream s;
  {
    // Leaving the scope mid-record makes the destructor close tr, table, body and html in that
    // order.
    THTMLReportWriter w(s);
    w.BeginTable("", "");
    w.WriteHeader({"A"});
    w.BeginRecord();
    w.WriteValue("x");
  }
  EXPECT_TRUE(SameBytes(s.DataString(), Frame +
                                            "  <table>\n   <tr>\n    <th>A</th>\n   </tr>\n"
                                            "   <tr>\n    <td>x</td>\n   </tr>\n  </table>\n" +
                                            FrameEnd));
}

// A failure inside the head still closes it, and the half-built writer leaves a complete page.
TEST_F(HtmlReport, FailureInTheHeadClosesHeadAndPropagates)
{
  TMemoryStream reference;
  {
    THTMLWriter w(reference, TEncoding::UTF8());
  }
  // Everything before the title line is what a successful writer emits, and it serves as the
  // expected prefix.
  std::size_t untilTitle = reference.DataString().find("  <title>");

  struct TFailTitle : TMemoryStream
  {
    void Write(const void* Data, std::size_t Count) override
    {
      // Only a write whose bytes are exactly the indented title opening fails, so this triggers
      // only because the writer emits the indentation and the tag in one call.
      if (std::string_view(static_cast<const char*>(Data), Count) == "  <title>")
        throw EStreamError("write failed");
      TMemoryStream::Write(Data, Count);
    }
  } s;
  EXPECT_THROW(THTMLReportWriter w(s), EStreamError);
  // The body is never opened: after the failure the head and html are closed and the exception
  // leaves the constructor.
  EXPECT_TRUE(SameBytes(s.DataString(), reference.DataString().substr(0, untilTitle) + " </head>\n</html>\n"));
}

}  // namespace
