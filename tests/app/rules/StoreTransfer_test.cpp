// The device-store export and import: files read back by independent readers, the XML form re-imported into
// a fresh database, and hostile files that must change nothing.
#include "app/rules/StoreTransfer.h"
#include "tests/app/DatabaseReaders.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "tests/app/SmallDisk.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ORDER BY gives a fixed row order, so two snapshots compare as plain text.
const char* const DeviceRows = "SELECT HWADDR, KNOWN, EMAILED, INFO, FIRST_SEEN, LAST_SEEN FROM DEVICE ORDER BY HWADDR";

class StoreTransfer : public ::testing::Test
{
protected:
  // A per-test folder in which every file of these tests is made.
  TPeerDir Dir{"storetransfer"};
  TDeviceDict Devices;

  // Only changes memory; tests that need rows save them to the database themselves.
  TDeviceItem* Add(const std::string& mac, bool known, const std::string& comment, TDateTime first, TDateTime last)
  {
    TDeviceItem* d = Devices.FindOrAdd(StrToHWAddr(mac));
    d->Known = known;
    d->Info = comment;
    d->FirstSeen = first;
    d->LastSeen = last;
    return d;
  }
  void Sample()
  {
    // The comma and quotes test CSV quoting; the dates are a leap day with milliseconds and a day
    // 1 ms past midnight.
    Add("00:11:22:33:44:55", true, "Router, \"main\"", EncodeDateTime(2024, 2, 29, 23, 59, 58, 999),
        EncodeDateTime(2026, 12, 1, 0, 0, 0, 1));
    // Tab, LF, CR LF and XML's special characters in one comment.
    Add("AA:BB:CC:DD:EE:01", false, "tab\there\nline two\r\nand <&> '", EncodeDateTime(2020, 1, 1, 0, 0, 0),
        EncodeDateTime(2026, 1, 2, 3, 4, 5, 6));
    // "Never" is the zero date; a comment with controls that XML cannot hold.
    Add("02:00:00:00:00:07", false, std::string("bell\x07 and \x01") + " end", 0,
        EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
  }
  // Runs python3 -c with the file as sys.argv[1]; a nonzero exit fails the test and shows the
  // output.
  std::string Python(const std::string& script, const std::string& file)
  {
    std::string out;
    EXPECT_EQ(RunProgram({"python3", "-c", script, file}, &out), 0) << out;
    return out;
  }
  std::string Write(const std::string& name, const std::string& text) { return Dir.Write(name, text); }
};

TEST_F(StoreTransfer, XmlExportIsWellFormedAndReimportsToTheMillisecond)
{
  Sample();
  std::string file = Dir.File("store.xml");
  ExportStoreToXml(Devices, file);
  std::string out;
  // xmllint --noout parses without printing and exits 0 only on a well-formed file.
  EXPECT_EQ(RunProgram({"xmllint", "--noout", file}, &out), 0) << out;
  std::string text = ReadTextFile(file);
  EXPECT_NE(text.find("<Cache Count=\"3\">"), std::string::npos);
  // Tab, LF and CR are written as character references, because a parser turns them into spaces
  // inside an attribute value.
  EXPECT_NE(text.find("Comment=\"tab&#9;here&#10;line two&#13;&#10;and &lt;&amp;&gt; &apos;\""), std::string::npos);
  EXPECT_NE(text.find("FirstSeen=\"2024-02-29T23:59:58.999Z\""), std::string::npos);
  // The zero date is written as 1899-12-30 at midnight.
  EXPECT_NE(text.find("FirstSeen=\"1899-12-30T00:00:00.000Z\""), std::string::npos);

  // Into a fresh database and store.
  std::string dbFile = Dir.File("fresh.db");
  auto db = OpenDatabase(dbFile);
  TDeviceDict fresh;
  // Reading gives a plan; ApplyImport puts it into the database and the dict and returns how many
  // items it stored.
  TImportPlan plan = ReadStoreXml(file);
  EXPECT_EQ(plan.Skipped, 0);
  EXPECT_EQ(ApplyImport(plan, *db, fresh), 3);
  ASSERT_EQ(fresh.Count(), 3);
  for (const auto& [mac, item] : Devices) {
    const TDeviceItem* back = fresh.Find(mac);
    ASSERT_NE(back, nullptr) << mac.ToString();
    EXPECT_EQ(back->Known, item->Known);
    // Compared in whole milliseconds, since fractional days differ below that.
    EXPECT_EQ(std::llround(back->FirstSeen * MSecsPerDay), std::llround(item->FirstSeen * MSecsPerDay));
    EXPECT_EQ(std::llround(back->LastSeen * MSecsPerDay), std::llround(item->LastSeen * MSecsPerDay));
    if (mac == StrToHWAddr("02:00:00:00:00:07"))
      EXPECT_EQ(back->Info, "bell\xEF\xBF\xBD and \xEF\xBF\xBD end");  // controls XML cannot hold are replaced
    else
      EXPECT_EQ(back->Info, item->Info);  // tabs and line breaks survive
  }
  // This database view shows seconds and colon-separated MACs, sorted.
  EXPECT_EQ(DatabaseRows(dbFile, "SELECT HWADDR, KNOWN, FIRST_SEEN FROM DEVICE ORDER BY HWADDR"),
            "00:11:22:33:44:55|1|2024-02-29 23:59:58\n"
            "02:00:00:00:00:07|0|1899-12-30 00:00:00\n"
            "AA:BB:CC:DD:EE:01|0|2020-01-01 00:00:00\n");
}

TEST_F(StoreTransfer, CsvExportReadsBackWithPythonsCsvModule)
{
  Sample();
  std::string file = Dir.File("store.csv");
  ExportStoreToCsv(Devices, file);
  std::string text = ReadTextFile(file);
  // rfind from 0 matches only at the start of the text.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), std::string::npos) << "no byte-order mark";
  EXPECT_EQ(text.find('\r'), std::string::npos) << "rows end with LF alone, line breaks in cells are LF";
  // Python's csv module reads the file independently; data rows are sorted by MAC so the file's
  // row order is not relied on.
  std::string out = Python(
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8',newline='')))\n"
      "print(repr(rows[0]))\n"
      "for r in sorted(rows[1:], key=lambda r: r[1]): print(repr(r))\n",
      file);
  // MACs without separators, True/False, and dates as d-m-yy: the time is left off at exactly
  // midnight (2020-01-01, the zero date) but kept 1 ms past it; CR LF comes back as LF and control
  // characters are kept.
  EXPECT_EQ(out,
            "['Known Device', 'MAC address', 'Comment', 'First Seen', 'Last Seen']\n"
            "['True', '001122334455', 'Router, \"main\"', '29-2-24 23:59:58', '1-12-26 00:00:00']\n"
            "['False', '020000000007', 'bell\\x07 and \\x01 end', '30-12-99', '31-12-99 23:59:59']\n"
            "['False', 'AABBCCDDEE01', \"tab\\there\\nline two\\nand <&> '\", '1-1-20', '2-1-26 03:04:05']\n");
}

TEST(StoreCsvCell, LineBreaksAreWrittenAsLineFeeds)
{
  // Each CR LF, lone CR and lone LF becomes one LF, so "\r\r\n" and "\n\r" each give two. A cell
  // with a break or a quote is quoted, with quotes doubled; any other is written as it is.
  const std::pair<std::string, std::string> Cases[] = {
      {"a\r\nb", "\"a\nb\""},     {"a\rb", "\"a\nb\""},     {"a\nb", "\"a\nb\""},
      {"a\r\r\nb", "\"a\n\nb\""}, {"a\n\rb", "\"a\n\nb\""}, {"end\r", "\"end\n\""},
      {"\r\n", "\"\n\""},         {"no break", "no break"}, {"say \"hi\"\r\n", "\"say \"\"hi\"\"\n\""},
  };
  for (const auto& [In, Out] : Cases)
    EXPECT_EQ(CsvCell(In), Out) << In;
}

TEST_F(StoreTransfer, AnExportIsAFreshDocumentThatReplacesAnyFileWholeOrNotAtAll)
{
  Add("00:11:22:33:44:55", true, "only", 1, 2);
  // An older export with more devices, and a file that is not XML: both replaced whole.
  std::string older = Write("older.xml",
                            "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"2\"><Item0 HWAddr=\"0A0000000001\"/>"
                            "<Item1 HWAddr=\"0A0000000002\"/><Other/></Cache><Keep/></CONFIG>");
  // The older file is replaced whole: neither Item1 nor Keep survives.
  ExportStoreToXml(Devices, older);
  std::string text = ReadTextFile(older);
  EXPECT_EQ(text.find("Item1"), std::string::npos);
  EXPECT_EQ(text.find("Keep"), std::string::npos);
  std::string notXml = Write("notes.xml", "just some notes\n");
  ExportStoreToXml(Devices, notXml);
  // The export over a non-XML file equals the first, so old content never shapes the result.
  EXPECT_EQ(ReadTextFile(notXml), text);
  // Two entries, older.xml and notes.xml.
  EXPECT_EQ(FolderEntries(Dir.Path()).size(), 2u) << "no temporary file is left";

  // A disk that fills in the middle: the old file stays and no temporary file is left.
  for (int i = 0; i < 20000; ++i) {
    THWAddr mac;
    mac.SetByte(0, 0x0C);
    mac.SetByte(4, static_cast<uint8_t>(i >> 8));
    mac.SetByte(5, static_cast<uint8_t>(i));
    Devices.FindOrAdd(mac)->Info = std::string(100, 'c');
  }
  std::string disk = Dir.File("disk");
  mkdir(disk.c_str(), 0700);
  for (bool xml : {true, false}) {
    // Runs on a small disk mounted at disk: 0 passes, 2 means the export succeeded, 3 that the old
    // file changed, 4 that another entry was left; -1 when nothing can be mounted.
    int rc = RunOnSmallDisk(disk, 128, [&] {
      std::string file = disk + "/store" + (xml ? ".xml" : ".csv");
      std::ofstream(file) << "old export";
      try {
        xml ? ExportStoreToXml(Devices, file) : ExportStoreToCsv(Devices, file);
        return 2;
      } catch (const std::exception&) {
      }
      if (ReadTextFile(file) != "old export")
        return 3;
      return FolderEntries(disk).size() == 1 ? 0 : 4;
    });
    if (rc == -1)
      GTEST_SKIP() << "no mount namespace (needs root)";
    EXPECT_EQ(rc, 0) << (xml ? "XML" : "CSV");
  }
}

TEST_F(StoreTransfer, ItemsAreReadOnTheirOwn)
{
  // A fixed clock: dates that cannot be read become now.
  const TDateTime now = EncodeDateTime(2026, 12, 14, 12, 0, 0);
  TClockOverride clock(now);
  // Count is far above the items present, to show it only bounds the numbers.
  std::string file =
      Write("items.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG><Cache Count=\"4000000000\">\n"
            // A good item.
            "<Item0 Known=\"TRUE\" HWAddr=\"00-11-22-33-44-55\" Comment=\"a\" FirstSeen=\"2020-01-02T03:04:05.678Z\""
            " LastSeen=\"2021-01-01T00:00:00.000Z\"/>\n"
            // Bad MACs: missing, too short, not hex, the all-zero MAC.
            "<Item1 Known=\"True\" Comment=\"no mac\"/>\n"
            "<Item2 HWAddr=\"0011223344\"/>\n"
            "<Item3 HWAddr=\"00112233445G\"/>\n"
            "<Item4 HWAddr=\"000000000000\"/>\n"
            // One bad date no longer drags the other with it; the standard text is read too.
            "<Item5 Known=\"yes\" HWAddr=\"AABBCCDDEEFF\" FirstSeen=\"2019-05-06T07:08:09.010Z\""
            " LastSeen=\"yesterday\"/>\n"
            "<Item6 HWAddr=\"AABBCCDDEE00\" FirstSeen=\"0000-01-01T00:00:00Z\" LastSeen=\"3-4-21 05:06:07\"/>\n"
            "<Item7 HWAddr=\"AABBCCDDEE01\" FirstSeen=\"10000-01-01T00:00:00Z\""
            " LastSeen=\"1899-12-30T00:00:00.000Z\"/>\n"
            // Not items: other names, numbers with leading zeros.
            "<Item08 HWAddr=\"AABBCCDDEE08\"/><Other HWAddr=\"AABBCCDDEE09\"/>\n"
            "</Cache></CONFIG>\n");
  // Items 1 to 4, with bad MACs, are skipped; Item08 and Other are neither read nor skipped.
  TImportPlan plan = ReadStoreXml(file);
  EXPECT_EQ(plan.Skipped, 4);
  ASSERT_EQ(plan.Items.size(), 4u);
  EXPECT_EQ(plan.Items[0].MAC.ToString(), "001122334455");
  EXPECT_TRUE(plan.Items[0].Known);
  EXPECT_EQ(DateTimeToISO8601(plan.Items[0].FirstSeen), "2020-01-02T03:04:05.678Z");
  // "yes" is not read as true.
  EXPECT_FALSE(plan.Items[1].Known);
  EXPECT_EQ(DateTimeToISO8601(plan.Items[1].FirstSeen), "2019-05-06T07:08:09.010Z");
  // The bad LastSeen becomes now, while FirstSeen is kept.
  EXPECT_EQ(plan.Items[1].LastSeen, now);
  // Year 0 gives now; "3-4-21 05:06:07" is read day first as 3 April 2021.
  EXPECT_EQ(plan.Items[2].FirstSeen, now);
  EXPECT_EQ(DateTimeToISO8601(plan.Items[2].LastSeen), "2021-04-03T05:06:07.000Z");
  // Year 10000 gives now; the zero date stays 0.
  EXPECT_EQ(plan.Items[3].FirstSeen, now);
  EXPECT_EQ(plan.Items[3].LastSeen, 0);

  // Count bounds the item numbers; a missing Count reads as none.
  EXPECT_EQ(ParseStoreXml("<CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001122334455\"/><Item1 HWAddr=\"001122334466\"/>"
                          "</Cache></CONFIG>")
                .Items.size(),
            1u);
  // Without Count no item is read.
  EXPECT_TRUE(ParseStoreXml("<CONFIG><Cache><Item0 HWAddr=\"001122334455\"/></Cache></CONFIG>").Items.empty());
}

TEST_F(StoreTransfer, HostileFilesAreRefusedBeforeAnythingChanges)
{
  std::string dbFile = Dir.File("store.db");
  auto db = OpenDatabase(dbFile);
  TDeviceItem* stored = Add("00:11:22:33:44:55", true, "stored", EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  db->SaveDevice(*stored);
  // A snapshot of the rows before any file is tried.
  std::string before = DatabaseRows(dbFile, DeviceRows);

  // Nine entities, each ten references to the one before, so lol9 expands to 10^9 copies of "lol".
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE CONFIG [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001122334455\" Comment=\"&lol9;\"/></Cache></CONFIG>\n";
  // An external entity naming a local file, CSV text, a root other than CONFIG, a cut-off file, a
  // missing path and a directory.
  std::vector<std::string> refused = {
      Write("laughs.xml", laughs),
      Write("xxe.xml",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE CONFIG [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
            "<CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001122334455\" Comment=\"&x;\"/></Cache></CONFIG>\n"),
      Write("text.xml", "HWAddr,Comment\n001122334455,x\n"),
      Write("other.xml",
            "<?xml version=\"1.0\"?><settings><Cache Count=\"1\"><Item0 HWAddr=\"001122334455\"/></Cache></settings>"),
      Write("cut.xml", "<CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001122334455\""),
      Dir.File("missing.xml"),
      Dir.Path(),
  };
  // A sparse file of 1 GiB, and a FIFO with no writer (reading it must not wait).
  std::string sparse = Dir.File("sparse.xml");
  int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate makes the 1 GiB size without writing any data.
  ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
  close(fd);
  refused.push_back(sparse);
  std::string fifo = Dir.File("fifo.xml");
  // A FIFO with no writer, where a blocking open would wait forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  refused.push_back(fifo);

  for (const auto& f : refused) {
    // Each one is refused with EStoreFile.
    EXPECT_THROW(ReadStoreXml(f), EStoreFile) << f;
  }
  EXPECT_EQ(DatabaseRows(dbFile, DeviceRows), before);
  EXPECT_EQ(Devices.Count(), 1);
  EXPECT_EQ(stored->Info, "stored");
}

TEST_F(StoreTransfer, OneBadItemInTheMiddleLeavesTheGoodOnesStored)
{
  std::string dbFile = Dir.File("store.db");
  auto db = OpenDatabase(dbFile);
  TDeviceItem* stored = Add("00:11:22:33:44:55", false, "stored", EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  stored->Emailed = true;
  db->SaveDevice(*stored);
  std::string file = Write("middle.xml",
                           "<CONFIG><Cache Count=\"3\">"
                           "<Item0 Known=\"True\" HWAddr=\"001122334455\" Comment=\"imported\""
                           " FirstSeen=\"2010-01-01T00:00:00.000Z\" LastSeen=\"2026-01-01T10:00:00.000Z\"/>"
                           "<Item1 HWAddr=\"nonsense\" Comment=\"bad\"/>"
                           "<Item2 Known=\"False\" HWAddr=\"0A0B0C0D0E0F\" Comment=\"new\""
                           " FirstSeen=\"2025-01-01T00:00:00.000Z\" LastSeen=\"2025-06-01T00:00:00.000Z\"/>"
                           "</Cache></CONFIG>");
  TImportPlan plan = ReadStoreXml(file);
  // Item1 is skipped; Item0 updates the stored device and Item2 adds a new one.
  EXPECT_EQ(plan.Skipped, 1);
  // The stored row takes Known, comment and LastSeen from the file but keeps Emailed and its 2020
  // FirstSeen, even though the file's 2010 is earlier.
  EXPECT_EQ(ApplyImport(plan, *db, Devices), 2);
  // The stored device keeps its e-mailed flag and, in memory as in the database, its first sighting.
  EXPECT_EQ(DatabaseRows(dbFile, DeviceRows),
            "00:11:22:33:44:55|1|1|imported|2020-01-01 00:00:00|2026-01-01 10:00:00\n"
            "0A:0B:0C:0D:0E:0F|0|0|new|2025-01-01 00:00:00|2025-06-01 00:00:00\n");
  // The same pointer, so the existing item was changed in place.
  EXPECT_EQ(Devices.Find(stored->MAC), stored) << "the stored item is updated in place";
  EXPECT_TRUE(stored->Known);
  EXPECT_TRUE(stored->Emailed);
  EXPECT_EQ(stored->FirstSeen, EncodeDate(2020, 1, 1));
  EXPECT_EQ(Devices.Count(), 2);
}

TEST_F(StoreTransfer, AFailedStoreRollsBackAndLeavesMemoryAsItWas)
{
  std::string dbFile = Dir.File("store.db");
  auto db = OpenDatabase(dbFile);
  TDeviceItem* stored = Add("00:11:22:33:44:55", false, "stored", EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  db->SaveDevice(*stored);
  // The database refuses the second device of the file.
  db->Execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON DEVICE WHEN NEW.HWADDR = '0A:0B:0C:0D:0E:0F' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::string before = DatabaseRows(dbFile, DeviceRows);
  TImportPlan plan = ParseStoreXml(
      "<CONFIG><Cache Count=\"2\">"
      "<Item0 Known=\"True\" HWAddr=\"001122334455\" Comment=\"changed\"/>"
      "<Item1 HWAddr=\"0A0B0C0D0E0F\"/></Cache></CONFIG>");
  // Any std::exception counts.
  EXPECT_THROW(ApplyImport(plan, *db, Devices), std::exception);
  // The first item's update is rolled back in the database and in memory.
  EXPECT_EQ(DatabaseRows(dbFile, DeviceRows), before);
  EXPECT_EQ(stored->Info, "stored");
  EXPECT_FALSE(stored->Known);
  EXPECT_EQ(Devices.Count(), 1);
}

}  // namespace
