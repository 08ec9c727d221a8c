/*
 * Tests the CSV report writer byte for byte: a byte-order preamble, a caption line, a quoted
 * header line, one line per record and a blank line after each table. The module globals
 * CSVEncodingIndex and CSVSeparator change the encoding and separator for every writer built
 * later, so the fixture resets them after each test.
 */
#include "reports/CSV.h"

#include "tests/reports/ReportTesting.h"

namespace {

const std::string SampleText =
    "Devices\n"
    "\"IP address\",\"MAC address\",\"Name\"\n"
    "192.168.1.1,00:11:22:33:44:55,router\n"
    "192.168.1.20,AA:BB:CC:DD:EE:FF,\"Guest's PC\"\n"
    "Total,2,\n"
    "\n";

// Restores the module settings whatever a test sets.
class CsvReport : public testing::Test
{
protected:
  void TearDown() override
  {
    CSVEncodingIndex = 0;
    CSVSeparator = '\0';
  }
  static std::string Sample()
  {
    TMemoryStream s;
    {
      TCSVReportWriter w(s);
      EXPECT_FALSE(w.IsHumanReadable());
      WriteSampleTable(w);
    }
    return s.DataString();
  }
};

TEST_F(CsvReport, SampleTableByteForByteInEveryEncoding)
{
  std::string utf8 = "\xEF\xBB\xBF" + SampleText;
  // 136 = 3 preamble bytes + 133 bytes of SampleText.
  EXPECT_EQ(utf8.size(), 136u);
  EXPECT_TRUE(SameBytes(Sample(), utf8));
  CSVEncodingIndex = 1;
  EXPECT_TRUE(SameBytes(Sample(), utf8));

  CSVEncodingIndex = 2;
  std::string utf16 = "\xFF\xFE";
  // For this ASCII-only text, UTF-16 little-endian is each byte followed by a zero byte, after the
  // FF FE preamble.
  for (char c : SampleText) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  EXPECT_TRUE(SameBytes(Sample(), utf16));
}

TEST_F(CsvReport, ValuesAreQuotedWhenTheyWouldNotReadBackAsOneCell)
{
  struct Case
  {
    std::string value, written;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line1\nline2", "\"line1\nline2\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"tab\there", "tab\there"},
      {"a;b", "a;b"},
      {"\xD0\x96", "\xD0\x96"},
  };
  // A value is quoted when it holds the separator, a space, a quote or a line break, with inner
  // quotes doubled; tab, ";" and non-ASCII text stay bare.
  for (const Case& c : cases) {
    TMemoryStream s;
    {
      TCSVReportWriter w(s);
      w.BeginTable("", "");
      w.WriteHeader({"A", "B"});
      w.BeginRecord();
      w.WriteValue(c.value);
      w.WriteValue("x");
      w.EndRecord();
      w.EndTable();
    }
    EXPECT_TRUE(SameBytes(s.DataString(), "\xEF\xBB\xBF\n\"A\",\"B\"\n" + c.written + ",x\n\n")) << c.value;
  }
}

TEST_F(CsvReport, ChosenSeparatorAlsoDecidesQuoting)
{
  CSVSeparator = ';';
  TMemoryStream s;
  {
    TCSVReportWriter w(s);
    // The caption is written unquoted even though it holds commas and spaces.
    w.BeginTable("", "Cap, with comma");
    w.WriteHeader({"A\"1", "B"});
    w.BeginRecord();
    w.WriteValue("a;b");
    w.WriteValue("a,b");
    w.EndRecord();
    w.EndTable();
  }
  EXPECT_TRUE(SameBytes(s.DataString(),
                        "\xEF\xBB\xBF"
                        "Cap, with comma\n\"A\"\"1\";\"B\"\n\"a;b\";a,b\n\n"));
}

TEST_F(CsvReport, NumbersTwoTablesAndExtraCells)
{
  TMemoryStream s;
  {
    TCSVReportWriter w(s);
    w.BeginTable("", "");
    w.WriteHeader({"N"});
    w.BeginRecord();
    w.WriteNumber(0);
    w.EndRecord();
    w.BeginRecord();
    w.WriteNumber(18446744073709551615ULL);
    w.WriteValue("extra");  // no separator once the row has all its cells
    w.EndRecord();
    w.EndTable();
    w.BeginTable("", "");
    w.WriteHeader({"M", "N"});
    w.EndTable();
  }
  // A header-only table still gets its empty caption line, its header and the closing blank line.
  EXPECT_TRUE(SameBytes(s.DataString(),
                        "\xEF\xBB\xBF\n\"N\"\n0\n18446744073709551615extra\n\n"
                        "\n\"M\",\"N\"\n\n"));
}

}  // namespace
