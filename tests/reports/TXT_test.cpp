/*
 * Checks the plain-text report writer byte for byte. It writes a UTF-8 BOM only at the start of an
 * empty stream, then a caption line. Columns are right-aligned, as wide as their longest cell or
 * name counted in characters, and separated by one space. An underline of = marks each column's
 * width. Each test writes in an inner scope so the destructor finishes the output first.
 */
#include "reports/TXT.h"

#include "tests/reports/ReportTesting.h"

namespace {

const std::string BOM = "\xEF\xBB\xBF";

TEST(TextReport, SampleTableByteForByte)
{
  TMemoryStream s;
  {
    TTextReportWriter w(s);
    EXPECT_TRUE(w.IsHumanReadable());
    WriteSampleTable(w);
  }
  std::string expected = BOM +
                         "Devices\n"
                         "  IP address       MAC address       Name\n"
                         "============ ================= ==========\n"
                         " 192.168.1.1 00:11:22:33:44:55     router\n"
                         "192.168.1.20 AA:BB:CC:DD:EE:FF Guest's PC\n"
                         "       Total                 2           \n";
  // 3 BOM bytes plus the six lines make 221.
  EXPECT_EQ(expected.size(), 221u);
  EXPECT_TRUE(SameBytes(s.DataString(), expected));
}

// Widths count characters, not bytes; short cells leave their column as wide as the name.
TEST(TextReport, WidthsCountCharactersAndTheUnderlineMatches)
{
  TMemoryStream s;
  {
    TTextReportWriter w(s);
    w.BeginTable("ignored", "");
    w.WriteHeader({"\xD0\x98\xD0\xBC\xD1\x8F", "Longer name", "x"});  // Cyrillic "Имя"
    w.BeginRecord();
    w.WriteValue("\xD0\x96\xD0\x96\xD0\x96\xD0\x96");
    w.WriteValue("ab");
    w.WriteValue("\xFF");  // one replacement character
    w.EndRecord();
    w.BeginRecord();
    w.WriteValue("a");
    w.EndRecord();
    w.EndTable();
  }
  // "Имя" is 3 characters but "ЖЖЖЖ" is 4, so the first column is 4 wide. The second record has
  // one value; its missing cells become spaces: 3 + "a" + 1 + 11 + 1 + 1 = 18 characters. The
  // empty caption still gives an empty line.
  EXPECT_TRUE(SameBytes(s.DataString(), BOM + "\n"
                                              " \xD0\x98\xD0\xBC\xD1\x8F Longer name x\n"
                                              "==== =========== =\n"
                                              "\xD0\x96\xD0\x96\xD0\x96\xD0\x96          ab \xEF\xBF\xBD\n"
                                              "   a              \n"));
}

TEST(TextReport, TwoTablesOnOneStreamStartAfreshAndCaptionLineIsAlwaysThere)
{
  TMemoryStream s;
  {
    TTextReportWriter w(s);
    w.BeginTable("", "One");
    w.WriteHeader({"A", "B"});
    w.BeginRecord();
    w.WriteValue("1");
    // The largest 64-bit unsigned value, 20 digits, sets column B's width.
    w.WriteNumber(18446744073709551615ULL);
    w.EndRecord();
    w.EndTable();
    // The second table starts fresh: an empty line separates it from the first, then its caption
    // line, which is empty here.
    w.BeginTable("", "");
    w.WriteHeader({"C"});
    w.EndTable();
    w.BeginRecord();
    // After EndTable this writer takes no further values, even though the last header had one
    // column.
    EXPECT_THROW(w.WriteValue("no column"), std::out_of_range);
  }
  EXPECT_TRUE(SameBytes(s.DataString(), BOM + "One\n"
                                              "A                    B\n"
                                              "= ====================\n"
                                              "1 18446744073709551615\n"
                                              "\n"
                                              "C\n"
                                              "=\n"));
}

TEST(TextReport, NoPreambleAfterExistingBytes)
{
  // The stream already holds bytes, so no BOM is written and output starts directly with the
  // caption line.
  TMemoryStream used("x\n");
  {
    TTextReportWriter w(used);
    w.BeginTable("", "T");
    w.EndTable();
  }
  EXPECT_EQ(used.DataString(), "x\nT\n");
}

}  // namespace
