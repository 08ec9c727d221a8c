// Reads the reports back with independent parsers: xmllint and Python's xml, json and csv modules.
#include "reports/CSV.h"
#include "reports/JSON.h"
#include "reports/XML.h"

#include "tests/reports/ReportTesting.h"

#include <clocale>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace {

// The script parses a file with Python's standard modules and prints each row as the
// space-separated hex of each cell's UTF-8 bytes. An empty cell prints as "-" and an empty row as
// "|". JSON integers get a "#" prefix, so a bare number and a string of the same digits print
// differently. CSV is decoded as utf-8-sig for csv8 and as utf-16 otherwise.
const char* const ReaderScript = R"PY(
import csv, json, sys, xml.etree.ElementTree as ET
kind, path = sys.argv[1], sys.argv[2]
def show(rows):
    for row in rows:
        print(' '.join((c.encode('utf-8').hex() or '-') for c in row) if row else '|')
rows = []
if kind == 'json':
    doc = json.load(open(path, encoding='utf-8'))
    for t in doc['tables']:
        recs = t['records'] + ([t['summary']] if 'summary' in t else [])
        rows.append(list(recs[0].keys()))
        for r in recs:
            rows.append([('#' + str(v)) if type(v) is int else v for v in r.values()])
elif kind == 'xml':
    for t in ET.parse(path).getroot().findall('table'):
        recs = list(t.find('records')) + t.findall('summary')
        rows.append([e.tag for e in recs[0]])
        for r in recs:
            rows.append([e.text or '' for e in r])
else:
    rows = list(csv.reader(open(path, newline='', encoding='utf-8-sig' if kind == 'csv8' else 'utf-16')))
show(rows)
)PY";

// The headers exercise the name mapping with a blank, a leading digit, parentheses, Cyrillic
// letters and a colon.
const std::vector<std::string> Headers = {"IP address", "First Seen", "1st (x)", "\xD0\x98\xD0\xBC\xD1\x8F", "a:b"};
// The cells cover CSV quoting (comma, newline, double quote), number-like strings, C0 controls,
// invalid UTF-8 bytes, CR LF, markup, tab, a four-byte character and U+FFFE.
const std::vector<std::vector<std::string>> Records = {
    {"192.168.1.1", "a,b", "two\nlines", "say \"hi\"", "Guest's PC"},
    {"007", " 42", "0x1F", "-5", "18446744073709551616"},
    {"ctl\x01\x1B", "bad\xFF\xC3", "cr\r\nlf", "<b>&amp;</b>", "tab\tx"},
    {"", "\xF0\x9F\x98\x80 \xE4\xB8\xAD", "x\xEF\xBF\xBEy", "0", "'"},
};
// The second summary entry is written with WriteNumber of the largest 64-bit unsigned value, so
// this text is only its expected decimal form.
const std::vector<std::string> Summary = {"Total", "18446744073709551615", "", "-9223372036854775808", "\\s\\"};

void WriteTable(TReportWriter& W)
{
  W.BeginTable("export", "Devices");
  W.WriteHeader(Headers);
  for (const auto& record : Records) {
    W.BeginRecord();
    for (const std::string& value : record)
      W.WriteValue(value);
    W.EndRecord();
  }
  W.BeginSummary();
  W.WriteValue(Summary[0]);
  W.WriteNumber(18446744073709551615ULL);
  for (std::size_t i = 2; i < Summary.size(); ++i)
    W.WriteValue(Summary[i]);
  W.EndSummary();
  W.EndTable();
}

std::string Hex(const std::string& Text)
{
  // Produces the same form as the script: two lower-case hex digits per byte, or "-" for an empty
  // text.
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : Text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out.empty() ? "-" : out;
}

std::string Show(const std::vector<std::vector<std::string>>& Rows)
{
  std::string out;
  for (const auto& row : Rows) {
    if (row.empty())
      out += "|";
    for (std::size_t i = 0; i < row.size(); ++i)
      out += (i ? " " : "") + Hex(row[i]);
    out += "\n";
  }
  return out;
}

// What an XML reader sees: no C0 controls but tab, LF and CR, no U+FFFE/U+FFFF, line ends as LF.
std::string AsXmlReadsIt(const std::string& Value)
{
  // The value is made valid UTF-8 first. Then CR and CR LF become LF, as an XML parser normalizes
  // line ends, and controls other than tab and LF, as well as U+FFFE, become U+FFFD. For example,
  // "cr\r\nlf" reads back as "cr\nlf".
  std::string text = ValidUtf8(Value), out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      out += "\xEF\xBF\xBD";
    } else if (text.compare(i, 3, "\xEF\xBF\xBE") == 0) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

class ReadBack : public testing::Test
{
protected:
  void SetUp() override
  {
    FSavedLocale = std::setlocale(LC_ALL, nullptr);
    // The expected element and member names include lower-cased Cyrillic, so the test runs under
    // this locale.
    ASSERT_NE(std::setlocale(LC_ALL, "en_US.UTF-8"), nullptr) << "locale en_US.UTF-8 is not installed";
    char pattern[] = "/tmp/skw-readback-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    // The reader script is written into the test directory, so each run uses its own copy.
    std::ofstream(Dir + "/read.py") << ReaderScript;
  }
  void TearDown() override
  {
    // CSVEncodingIndex is global state that the CSV test changes. It is reset here so later tests
    // start from index 0.
    CSVEncodingIndex = 0;
    std::setlocale(LC_ALL, FSavedLocale.c_str());
    std::string cmd = "rm -rf '" + Dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  template <class TWriter>
  std::string WriteFile(const std::string& Name)
  {
    std::string path = Dir + "/" + Name;
    // The file outlives the writer. The writer's destructor completes the document, and only then
    // does Close flush it and report any write failure.
    TFileStream file(path);
    {
      TWriter w(file);
      WriteTable(w);
    }
    file.Close();
    return path;
  }

  // Runs a command and returns its standard output; fails the test on a non-zero exit.
  std::string Run(const std::string& Command)
  {
    std::string out;
    // Standard error is merged into the output, so a parser's complaint appears in the failure
    // message.
    FILE* p = popen((Command + " 2>&1").c_str(), "r");
    if (!p) {
      ADD_FAILURE() << "cannot run " << Command;
      return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    // pclose returns a wait status; the test passes only on a normal exit with code 0.
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Command << " failed:\n" << out;
    return out;
  }

  std::string Python(const char* Kind, const std::string& Path)
  {
    return Run("python3 '" + Dir + "/read.py' " + Kind + " '" + Path + "'");
  }

  std::string Dir, FSavedLocale;
};

TEST_F(ReadBack, XmlIsWellFormedAndKeepsEveryCell)
{
  std::string path = WriteFile<TXMLReportWriter>("t.xml");
  // xmllint exits non-zero on a document that is not well-formed, and Run turns that into a
  // failure.
  Run("xmllint --noout '" + path + "'");
  std::vector<std::vector<std::string>> rows = {
      {"ip-address", "first-seen", "_1st-_x_", "\xD0\xB8\xD0\xBC\xD1\x8F", "a_b"}};
  for (const auto& record : Records) {
    rows.emplace_back();
    for (const std::string& value : record)
      rows.back().push_back(AsXmlReadsIt(value));
  }
  // The summary cells contain nothing an XML reader changes, so they are expected verbatim.
  rows.push_back(Summary);
  EXPECT_EQ(Python("xml", path), Show(rows));
}

TEST_F(ReadBack, JsonIsValidAndOnlyCanonicalIntegersAreNumbers)
{
  std::string path = WriteFile<TJSONReportWriter>("t.json");
  // In JSON, "1st (x)" maps to "1st-(x)", unlike XML's "_1st-_x_". Only "-5", "0" and the two
  // summary extremes come back as numbers. The two invalid bytes each become U+FFFD, while
  // controls, CR and U+FFFE survive through escaping.
  std::vector<std::vector<std::string>> rows = {
      {"ip-address", "first-seen", "1st-(x)", "\xD0\xB8\xD0\xBC\xD1\x8F", "a:b"},
      {"192.168.1.1", "a,b", "two\nlines", "say \"hi\"", "Guest's PC"},
      {"007", " 42", "0x1F", "#-5", "18446744073709551616"},
      {"ctl\x01\x1B", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "cr\r\nlf", "<b>&amp;</b>", "tab\tx"},
      {"", "\xF0\x9F\x98\x80 \xE4\xB8\xAD", "x\xEF\xBF\xBEy", "#0", "'"},
      {"Total", "#18446744073709551615", "", "#-9223372036854775808", "\\s\\"},
  };
  EXPECT_EQ(Python("json", path), Show(rows));
}

TEST_F(ReadBack, CsvReadsBackIntoTheSameCellsInBothEncodings)
{
  // The CSV reads back as the caption alone on its own row, then the headers unchanged, then the
  // cells after ValidUtf8, then the summary. The final empty row is a blank line at the end of the
  // file, which csv.reader returns as an empty row.
  std::vector<std::vector<std::string>> rows = {{"Devices"}, Headers};
  for (const auto& record : Records) {
    rows.emplace_back();
    for (const std::string& value : record)
      rows.back().push_back(ValidUtf8(value));
  }
  rows.push_back(Summary);
  rows.emplace_back();
  std::string expected = Show(rows);
  EXPECT_EQ(Python("csv8", WriteFile<TCSVReportWriter>("t8.csv")), expected);
  // The second file is written with encoding index 2 and decoded by the script as UTF-16, and must
  // give the same cells.
  CSVEncodingIndex = 2;
  EXPECT_EQ(Python("csv16", WriteFile<TCSVReportWriter>("t16.csv")), expected);
}

}  // namespace
