// The rules of copying and saving lists, and the saved files read back by independent readers.
#include "app/rules/ListExport.h"
#include "tests/app/SmallDisk.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

// IsExportNumber accepts only unsigned decimal text in its shortest form that fits in 64 bits.
// 18446744073709551615 is 2^64−1 and passes, while one more overflows and fails. "0" passes but
// "007" does not, and any sign, prefix, blank or separator makes the text stay text.
TEST(ListExport, OnlyCanonicalUnsignedDecimalTextIsANumber)
{
  struct
  {
    const char* Text;
    bool Number;
  } cases[] = {
      {"0", true},
      {"7", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},  // above 64 bits
      {"007", false},                   // leading zeros would be lost
      {"001122334455", false},          // a MAC without separators stays as the list shows it
      {"x10", false},
      {"0x1F", false},
      {"$1F", false},
      {"%101", false},
      {"&17", false},
      {"+5", false},
      {"-5", false},
      {" 42", false},
      {"42 ", false},
      {"", false},
      {"12 ms", false},
      {"192.168.1.10", false},
  };
  // Streaming the text names the failing case in the message.
  for (const auto& c : cases)
    EXPECT_EQ(IsExportNumber(c.Text), c.Number) << c.Text;
}

// ClipboardRow drops empty cells after the last filled one but keeps leading ones, so columns
// still line up. It also trims blanks at the end of the line. Inside a cell, each tab or
// line-break character becomes one blank, so "\r\n" gives two blanks: "line2  end".
TEST(ListExport, ClipboardRowsKeepOneLinePerRowAndTheirLeadingCells)
{
  struct
  {
    std::vector<std::string> Cells;
    std::string Line;
  } rows[] = {
      // Empty trailing cells leave nothing after the last filled one.
      {{"10.0.0.1", "AA:BB", "3 ms", "host", "", "", ""}, "10.0.0.1\tAA:BB\t3 ms\thost"},
      // Empty leading cells keep their tabs: the columns still line up.
      {{"", "", "x"}, "\t\tx"},
      // Tabs and line breaks inside a cell become blanks.
      {{"a\tb", "line1\nline2\r\nend", "z"}, "a b\tline1 line2  end\tz"},
      {{"", ""}, ""},
      {{"trailing  ", ""}, "trailing"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ClipboardRow(r.Cells), r.Line);
  // With a second argument of 2, the row gets two blanks in front of its first cell.
  EXPECT_EQ(ClipboardRow({"a"}, 2), "  a");
  // A column caption loses trailing blanks and line breaks, and an inner line break becomes a
  // blank.
  EXPECT_EQ(ClipboardColumn("name \n"), "name");
  EXPECT_EQ(ClipboardColumn("two\nlines"), "two lines");
  // Lines are joined with "\n" and no final break. Empty lines stay as empty lines, and an empty
  // list gives an empty string.
  EXPECT_EQ(JoinClipboardLines({"\t\tx", "", "b"}), "\t\tx\n\nb");
  EXPECT_EQ(JoinClipboardLines({}), "");
}

// Only the last extension counts, and its case does not matter. ".htm" picks HTML but ".html"
// falls to Text, as does a name with no extension or an unknown one such as "a.json.txt".
TEST(ListExport, TheFileNamePicksTheWriter)
{
  struct
  {
    const char* Name;
    TExportFormat Format;
  } cases[] = {
      {"devices.HTM", TExportFormat::Html}, {"devices.htm", TExportFormat::Html}, {"devices.html", TExportFormat::Text},
      {"devices", TExportFormat::Text},     {"a.CSV", TExportFormat::Csv},        {"a.xml", TExportFormat::Xml},
      {"a.Json", TExportFormat::Json},      {"a.txt", TExportFormat::Text},       {"a.json.txt", TExportFormat::Text},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExportFormatOf(c.Name), c.Format) << c.Name;
}

// Only a name typed without an extension of its own gets the chosen type's; folders with dots do not count.
TEST(ListExport, ANameWithoutExtensionTakesTheChosenOne)
{
  struct
  {
    const char* Typed;
    const char* Completed;
  } cases[] = {
      {"/home/u/backup", "/home/u/backup.csv"},   {"/home/u/backup.CSV", "/home/u/backup.CSV"},
      {"/home/u/list.txt", "/home/u/list.txt"},   {"/home/u.d/backup", "/home/u.d/backup.csv"},
      {"/home/u/.hidden", "/home/u/.hidden.csv"}, {"backup", "backup.csv"},
  };
  // ".csv" is added only when the last path part has no extension. An existing extension keeps its
  // case, the dot in the folder "u.d" is ignored, and a name that only starts with a dot counts as
  // having none.
  for (const auto& c : cases)
    EXPECT_EQ(WithDefaultExtension(c.Typed, "csv"), c.Completed) << c.Typed;
}

// Each test saves into its own folder. The three rows hold text that looks numeric but must stay
// text (MAC digits, "x10", "007"), the 2^64−1 edge, a comma with quotes, and a tab with a line
// break.
class SavedList : public ::testing::Test
{
protected:
  TPeerDir Dir{"listexport"};
  std::vector<std::vector<std::string>> Rows = {
      {"192.168.1.10", "001122334455", "x10", "Comment, with \"quotes\""},
      {"192.168.1.2", "0A1B2C3D4E5F", "007", "-5"},
      {"10.0.0.1", "18446744073709551615", "", "tab\there\nnew line"},
  };
  // The Cell callback reads Rows through this, so a table is only usable while the fixture lives.
  TExportTable Table()
  {
    TExportTable t;
    t.Caption = "All devices";
    t.Header = {"IP address", "MAC address", "Name", "Comment"};
    t.RowCount = Rows.size();
    t.Cell = [this](size_t r, size_t c) { return Rows[r][c]; };
    return t;
  }
  // Runs python3 with the script and the file as its argument. A non-zero exit fails the test and
  // shows the output, and the captured output is returned for comparison.
  std::string Python(const std::string& script, const std::string& file)
  {
    std::string out;
    int rc = RunProgram({"python3", "-c", script, file}, &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
};

// Python's repr quotes strings but not numbers. The expected text therefore shows that the JSON
// holds only -5 and 18446744073709551615 as numbers, while '007', 'x10' and the MAC stay strings.
TEST_F(SavedList, JsonAndCsvReadBackAsTheListShowsIt)
{
  std::string json = Dir.File("list.json"), csv = Dir.File("list.csv");
  SaveExportTable(json, Table());
  SaveExportTable(csv, Table());
  // Every cell reads back as the same text: numbers only where the text is a plain number.
  std::string fromJson = Python(
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "t=d['tables'][0]\n"
      "print(t['caption'])\n"
      "for r in t['records']:\n"
      "  print('|'.join(repr(v) for v in r.values()))\n",
      json);
  EXPECT_EQ(fromJson,
            "All devices\n"
            "'192.168.1.10'|'001122334455'|'x10'|'Comment, with \"quotes\"'\n"
            "'192.168.1.2'|'0A1B2C3D4E5F'|'007'|-5\n"
            "'10.0.0.1'|18446744073709551615|''|'tab\\there\\nnew line'\n");
  // newline='' lets the csv reader keep a line break inside a quoted cell, and utf-8-sig drops a
  // leading byte-order mark if one is there.
  std::string fromCsv = Python(
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
      "for r in rows:\n"
      "  print(repr(r))\n",
      csv);
  // The caption and header come first as their own records. Every cell reads back as text, and the
  // tab and line break survive inside the quoted cell.
  EXPECT_EQ(fromCsv,
            "['All devices']\n"
            "['IP address', 'MAC address', 'Name', 'Comment']\n"
            "['192.168.1.10', '001122334455', 'x10', 'Comment, with \"quotes\"']\n"
            "['192.168.1.2', '0A1B2C3D4E5F', '007', '-5']\n"
            "['10.0.0.1', '18446744073709551615', '', 'tab\\there\\nnew line']\n"
            "[]\n");
}

// With --noout, xmllint prints nothing and exits 0 for a well-formed file. --html switches to its
// HTML parser for the .htm file.
TEST_F(SavedList, XmlAndHtmlAreWellFormed)
{
  for (const char* name : {"list.xml", "list.htm"}) {
    std::string file = Dir.File(name);
    SaveExportTable(file, Table());
    std::string out;
    std::vector<std::string> argv = {"xmllint", "--noout"};
    if (std::string(name).ends_with(".htm"))
      argv.push_back("--html");
    argv.push_back(file);
    EXPECT_EQ(RunProgram(argv, &out), 0) << name << ": " << out;
    EXPECT_TRUE(out.empty()) << out;
  }
  // The header "MAC address" becomes the element name mac-address, and the MAC digits appear as
  // plain text.
  EXPECT_NE(ReadTextFile(Dir.File("list.xml")).find("<mac-address>001122334455</mac-address>"), std::string::npos);
}

// The old file is 100000 'o' characters. If the save had overwritten it in place, a tail of them
// would remain after the shorter new text.
TEST_F(SavedList, ReplacesAnExistingFileWholeAndLeavesNoTemporaryFile)
{
  std::string file = Dir.Write("list.txt", std::string(100000, 'o'));
  chmod(file.c_str(), 0640);
  SaveExportTable(file, Table());
  std::string text = ReadTextFile(file);
  // No run of 21 'o' characters may survive anywhere.
  EXPECT_EQ(text.find('o' + std::string(20, 'o')), std::string::npos);
  EXPECT_NE(text.find("192.168.1.10"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's mode stays
  // The folder holds only the saved file, so no temporary copy is left behind.
  EXPECT_EQ(FolderEntries(Dir.Path()).size(), 1u);
}

TEST_F(SavedList, AFailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
  // A folder that does not exist: nothing is made.
  EXPECT_THROW(SaveExportTable(Dir.File("missing/list.txt"), Table()), std::exception);
  // A disk that fills in the middle of the file.
  std::string disk = Dir.File("disk");
  mkdir(disk.c_str(), 0700);
  // The lambda's return value comes back as rc. 2 means the save wrongly succeeded, 3 means the
  // old file changed, 4 means extra files were left, and 0 means all held.
  int rc = RunOnSmallDisk(disk, 64, [&] {
    std::string file = disk + "/list.json";
    std::ofstream(file) << "old list";
    TExportTable t = Table();
    // Cells cycle through the three fixture rows to make the file far larger than the small disk.
    t.RowCount = 100000;  // several megabytes
    t.Cell = [this](size_t r, size_t c) { return Rows[r % Rows.size()][c]; };
    try {
      SaveExportTable(file, t);
      return 2;
    } catch (const std::exception&) {
    }
    if (ReadTextFile(file) != "old list")
      return 3;
    return FolderEntries(disk).size() == 1 ? 0 : 4;
  });
  if (rc == -1)
    GTEST_SKIP() << "no mount namespace (needs root)";
  EXPECT_EQ(rc, 0);
}

}  // namespace
