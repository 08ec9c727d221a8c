#include "core/discovery/NetId.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The bound of a wait for something to start or happen: generous, for the sanitizers on a loaded machine.
constexpr int StartBoundMs = 30000;

THWAddr Mac(const std::string& text) { return StrToHWAddr(text); }

void PutRow(TNetDb& db, const std::string& mac, const std::string& json, const char* created = nullptr)
{
  TSQLiteLock lock(db);
  db.Execute("INSERT OR REPLACE INTO MAPPING (MAC, RESULT) VALUES ('" + mac + "', '" + json + "')");
  if (created)
    db.Execute(std::string("UPDATE MAPPING SET CREATED = ") + created + " WHERE MAC = '" + mac + "'");
}

std::string RowOf(TNetDb& db, const std::string& mac)
{
  TSQLiteLock lock(db);
  db.GetTable("SELECT RESULT FROM MAPPING WHERE MAC = '" + mac + "'");
  return db.GetTableCell(1);
}

}  // namespace

TEST(NetId, CacheSchemaAndJsonForms)
{
  TPeerDir dir("netid");
  TNetId id(dir.File("Skeldwatch.DBM"), TServices());
  EXPECT_FALSE(id.InMemory());
  {
    TSQLiteLock lock(id.Db());
    id.Db().GetTable("SELECT sql FROM sqlite_master WHERE name = 'MAPPING'");
    EXPECT_EQ(id.Db().GetTableCell(1),
              "CREATE TABLE MAPPING (MAC CHAR(12) NOT NULL PRIMARY KEY, RESULT TEXT NOT NULL, "
              "CREATED TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  }
  TDeviceId full{"Camera", "Axis", "M30", "Linux", "IP camera", dsDemo};
  EXPECT_EQ(TNetId::DeviceIdToJson(full).dump(),
            R"({"type":"Camera","brand":"Axis","model":"M30","os-name":"Linux","type-name":"IP camera"})");
  EXPECT_EQ(TNetId::DeviceIdToJson(TDeviceId{}).dump(), "{}");
  EXPECT_EQ(TNetId::DeviceIdToJson(TDeviceId{"", "Acme", "", "", "Hub", dsLive}).dump(),
            R"({"brand":"Acme","type-name":"Hub"})");

  auto parsed = TNetId::ParseDeviceId(
      TJson::parse(R"({"os-name":"B","os_name":"A","type-name":"T","brand":7,"model":null,"type":"K"})"), dsDisk);
  EXPECT_EQ(parsed->OsName, "A");
  EXPECT_EQ(parsed->TypeName, "T");
  EXPECT_EQ(parsed->Brand, "");
  EXPECT_EQ(parsed->Model, "");
  EXPECT_EQ(parsed->Kind, "K");
  EXPECT_EQ(parsed->DataSource, dsDisk);

  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"cam.lab.local", "cam"}, {"cam", "cam"}, {".hidden", ""}, {"", ""}})
    EXPECT_EQ(TNetId::ShortHostName(in), out) << in;
}

TEST(NetId, FileThenMemoryThenOldRowsIgnored)
{
  TPeerDir dir("netid");
  std::string file = dir.File("Skeldwatch.DBM");
  {
    TNetId id(file, TServices());
    PutRow(id.Db(), "00155D010203", R"({"type":"Printer","brand":"HP"})");
    PutRow(id.Db(), "00155D0A0B0C", R"({"type":"Old"})", "datetime('now', '-2 months')");
    PutRow(id.Db(), "00155D0D0E0F", "not json");
  }
  TNetId id(file, TServices());  // rows survive a restart
  auto first = id.Identify(Mac("00:15:5d:01:02:03"), "printer");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->DataSource, dsDisk);
  EXPECT_EQ(first->Brand, "HP");
  auto second = id.Identify(Mac("00:15:5d:01:02:03"), "printer");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->DataSource, dsMemory);
  EXPECT_EQ(second->Kind, "Printer");
  EXPECT_FALSE(id.Identify(Mac("00:15:5d:0a:0b:0c"), "")) << "a row older than a month is ignored";
  EXPECT_FALSE(id.Identify(Mac("00:15:5d:0d:0e:0f"), "")) << "a row that is not JSON is no entry";

  // Stored answers are compact JSON in the fixed member order; replacing renews CREATED.
  PutRow(id.Db(), "00155D0A0B0C", R"({"type":"Old"})", "datetime('now', '-2 months')");
  id.StoreResult(Mac("00:15:5d:0a:0b:0c"), TDeviceId{"New", "", "", "", "", dsLive});
  EXPECT_EQ(RowOf(id.Db(), "00155D0A0B0C"), R"({"type":"New"})");
  auto renewed = id.Identify(Mac("00:15:5d:0a:0b:0c"), "");
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->Kind, "New");
}

TEST(NetId, LocallyAdministeredAndZeroMacsAreNeverLookedUp)
{
  TPeerDir dir("netid");
  TNetId id(dir.File("Skeldwatch.DBM"), TServices());
  for (const char* mac :
       {"020000000001", "060000000001", "0A0000000001", "0E0000000001", "FE0000000001", "000000000000"}) {
    PutRow(id.Db(), mac, R"({"type":"X"})");
    EXPECT_FALSE(id.Identify(Mac(mac), "x")) << mac;
    EXPECT_FALSE(id.LookupCache(Mac(mac))) << mac;
  }
}

TEST(NetId, CacheFallsBackToMemoryNeverToAFile)
{
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  TPeerDir dir("netid");
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  for (const std::string& name : {std::string(":memory:.DBM"), std::string(""), dir.File("no/such/folder/x.DBM")}) {
    TNetId id(name, TServices());
    EXPECT_TRUE(id.InMemory()) << name;
    id.StoreResult(Mac("00:15:5d:01:02:03"), TDeviceId{"Hub", "", "", "", "", dsLive});
    auto a = id.Identify(Mac("00:15:5d:01:02:03"), "");
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(a->DataSource, dsDisk);
  }
  EXPECT_EQ(access(":memory:.DBM", F_OK), -1);
  EXPECT_EQ(access(":memory:", F_OK), -1);
  ASSERT_EQ(chdir(cwd), 0);
}

// The two services as HTTPS fakes on the loopback of a namespace of this test's own.
class NetIdServices : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (geteuid() != 0 || !EnterPrivateNetns())
      return;
    Dir = new TPeerDir("netid-https");
    Ready = TTestCA::Make(*Dir, "good", "127.0.0.1", Good) && TTestCA::Make(*Dir, "other", "127.0.0.1", Other);
    Demo = new THttpFake(*Dir, "demo");
    Live = new THttpFake(*Dir, "live");
    // The fakes start slowly on a loaded machine: waited for with a generous bound.
    Ready = Ready && Demo->Start("127.0.0.1", 8443, Good.CertFile, Good.KeyFile, "", false) &&
            Live->Start("127.0.0.1", 9443, Good.CertFile, Good.KeyFile, "", false) &&
            WaitForTcpPort("127.0.0.1", 8443, StartBoundMs) && WaitForTcpPort("127.0.0.1", 9443, StartBoundMs);
  }
  static void TearDownTestSuite()
  {
    delete Demo;
    delete Live;
    delete Dir;
    Demo = Live = nullptr;
    Dir = nullptr;
  }
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(Ready) << "the test authorities or the HTTPS fakes did not come up";
    Demo->Route("/rest/fingpedia/demo", 404, "");
    Live->Route("/ns/classify.php", 404, "");
    Cache = std::make_unique<TPeerDir>("netid-cache");
  }
  TServices Endpoints(const std::string& ca) const
  {
    TServices s;
    s.Set("recognition_url", Demo->BaseUrl() + "/");
    s.Set("classify_url", Live->BaseUrl());
    s.Set("ca_file", ca);
    return s;
  }
  std::size_t DemoCount() const { return Demo->Requests().size(); }
  std::size_t LiveCount() const { return Live->Requests().size(); }

  static inline TPeerDir* Dir = nullptr;
  static inline THttpFake* Demo = nullptr;
  static inline THttpFake* Live = nullptr;
  static inline TTestCA Good, Other;
  static inline bool Ready = false;
  std::unique_ptr<TPeerDir> Cache;
};

TEST_F(NetIdServices, RecognitionAnswerIsStoredThenServedFromFileAndMemory)
{
  Demo->Route("/rest/fingpedia/demo", 200,
              R"({"recognition":{"type":"Camera","brand":"Axis","os_name":"Linux","os-name":"x","rank":3}})");
  TNetId id(Cache->File("a.DBM"), Endpoints(Good.CaFile));
  std::size_t before = DemoCount();
  auto a = id.Identify(Mac("00:15:5d:01:02:03"), "cam.lab.local");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->DataSource, dsDemo);
  EXPECT_EQ(a->Kind, "Camera");
  EXPECT_EQ(a->OsName, "Linux");
  auto reqs = Demo->Requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back(), "POST /rest/fingpedia/demo\t{\"mac\":\"00155D010203\",\"hostname\":\"cam\"}");
  EXPECT_EQ(RowOf(id.Db(), "00155D010203"), R"({"type":"Camera","brand":"Axis","os-name":"Linux"})");
  EXPECT_EQ(id.Identify(Mac("00:15:5d:01:02:03"), "cam")->DataSource, dsDisk);
  EXPECT_EQ(id.Identify(Mac("00:15:5d:01:02:03"), "cam")->DataSource, dsMemory);
  EXPECT_EQ(DemoCount(), before + 1);
  EXPECT_FALSE(id.LiveConfirmed());

  // "mac" is the second choice; an empty object is an (empty) answer and stored as such.
  Demo->Route("/rest/fingpedia/demo", 200, R"({"mac":{"brand":"Raspberry"}})");
  EXPECT_EQ(id.Identify(Mac("b8:27:eb:00:00:01"), "")->Brand, "Raspberry");
  Demo->Route("/rest/fingpedia/demo", 200, R"({"recognition":{}})");
  auto empty = id.Identify(Mac("b8:27:eb:00:00:02"), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(RowOf(id.Db(), "B827EB000002"), "{}");
}

TEST_F(NetIdServices, ClassifyServiceTakesOverAndEscapesItsQuery)
{
  Demo->Route("/rest/fingpedia/demo", 200, R"({"other":1})");
  Live->Route("/ns/classify.php", 200, R"({"type":"Phone","type_name":"Smartphone"})");
  TNetId id(Cache->File("b.DBM"), Endpoints(Good.CaFile));
  std::size_t demo0 = DemoCount(), live0 = LiveCount();
  auto a = id.Identify(Mac("00:0c:29:aa:bb:cc"), "a b&c=d#e.lab");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->DataSource, dsLive);
  EXPECT_EQ(a->TypeName, "Smartphone");
  EXPECT_TRUE(id.LiveConfirmed());
  EXPECT_EQ(DemoCount(), demo0 + 1);
  ASSERT_EQ(LiveCount(), live0 + 1);
  EXPECT_EQ(Live->Requests().back(), "GET /ns/classify.php?mac=000C29AABBCC&hostname=a%20b%26c%3Dd%23e\t");

  // Once the classification service has answered, the recognition service is not asked again.
  id.Identify(Mac("00:0c:29:aa:bb:cd"), "");
  EXPECT_EQ(DemoCount(), demo0 + 1);
  EXPECT_EQ(LiveCount(), live0 + 2);
}

TEST_F(NetIdServices, FailuresGiveNoAnswer)
{
  struct TCase
  {
    const char* What;
    int DemoStatus;
    std::string DemoBody;
    int LiveStatus;
    std::string LiveBody;
  } cases[] = {
      {"not found", 404, "", 404, ""},
      {"server errors", 500, R"({"recognition":{"type":"X"}})", 503, R"({"type":"X"})"},
      {"not JSON", 200, "<html>", 200, "{\"type\":"},
      {"not an object", 200, "[1,2]", 200, "\"Camera\""},
      {"answer too long", 200, R"({"recognition":{"type":")" + std::string(300 * 1024, 'x') + "\"}}", 404, ""},
  };
  int n = 0;
  for (auto& c : cases) {
    Demo->Route("/rest/fingpedia/demo", c.DemoStatus, c.DemoBody);
    Live->Route("/ns/classify.php", c.LiveStatus, c.LiveBody);
    TNetId id(Cache->File("c" + std::to_string(n++) + ".DBM"), Endpoints(Good.CaFile));
    std::size_t live0 = LiveCount();
    EXPECT_FALSE(id.Identify(Mac("00:15:5d:01:02:03"), "x")) << c.What;
    EXPECT_EQ(LiveCount(), live0 + 1) << c.What << ": a failed recognition still asks the classification";
    EXPECT_EQ(RowOf(id.Db(), "00155D010203"), "") << c.What;
  }
}

TEST_F(NetIdServices, CertificatesAreVerifiedAndUnsetServicesSkipped)
{
  Demo->Route("/rest/fingpedia/demo", 200, R"({"recognition":{"type":"X"}})");
  Live->Route("/ns/classify.php", 200, R"({"type":"X"})");
  std::size_t demo0 = DemoCount(), live0 = LiveCount();
  {
    // Server certificate from a CA that is not trusted: no request reaches either fake.
    TNetId id(Cache->File("d.DBM"), Endpoints(Other.CaFile));
    EXPECT_FALSE(id.Identify(Mac("00:15:5d:01:02:03"), "x"));
  }
  {
    // Plain HTTP is refused outright.
    TServices s = Endpoints(Good.CaFile);
    s.Set("recognition_url", "http://127.0.0.1:8443");
    s.Set("classify_url", "");
    TNetId id(Cache->File("e.DBM"), s);
    EXPECT_FALSE(id.Identify(Mac("00:15:5d:01:02:03"), "x"));
  }
  EXPECT_EQ(DemoCount(), demo0);
  EXPECT_EQ(LiveCount(), live0);
  {
    // No service set: the cache is read and nothing is asked. A request would wait up to its time-out; a
    // quarter of that is many times the cache's look.
    TNetId id(Cache->File("f.DBM"), TServices());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(id.Identify(Mac("00:15:5d:01:02:03"), "x"));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(TNetId::TimeoutMs / 4)) << Ms(took) << " ms";
  }
}

TEST_F(NetIdServices, AbortLetsEveryWorkerGoAtOnceAndAsksNoMore)
{
  // Both services take the connection and never answer: each request would wait out its time-out, one
  // worker after the other.
  TSilentServer silent;
  ASSERT_TRUE(silent.Start("127.0.0.1", 8445));
  TServices s;
  s.Set("recognition_url", "https://127.0.0.1:8445");
  s.Set("classify_url", "https://127.0.0.1:8445");
  // Only the test authority: reading the system's whole bundle is work of seconds on a loaded machine, and
  // no abort is seen while it runs.
  s.Set("ca_file", Good.CaFile);
  TNetId id(Cache->File("g.DBM"), s);
  std::atomic<int> answers{0};
  std::vector<std::thread> workers;
  for (const char* mac : {"00:15:5d:01:02:10", "00:15:5d:01:02:11", "00:15:5d:01:02:12"})
    workers.emplace_back([&, mac] { answers += id.Identify(Mac(mac), "x") != nullptr; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartBoundMs);
  while (silent.Waiting() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(silent.Waiting(), 1) << "a request to reach the silent server, and one at a time";

  auto t0 = std::chrono::steady_clock::now();
  id.Abort();
  for (auto& t : workers)
    t.join();
  // The request under way is woken and ends at once; one that was not let go would wait out the rest of its
  // time-out, and each worker after it its own. It began just before this thread saw it waiting (a poll of
  // 20 ms), so the rest is nearly all of TimeoutMs: a quarter of that is at most half of the rest, and many
  // times the wake-up and the joins.
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(TNetId::TimeoutMs / 4))
      << "the request under way was not let go: " << Ms(took) << " ms";
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(silent.Waiting(), 1) << "no request after the abort";
  EXPECT_FALSE(id.Identify(Mac("00:15:5d:01:02:13"), "x"));
  EXPECT_EQ(silent.Waiting(), 1);
}

TEST(NetId, ManyWorkersShareTheCaches)
{
  // Probe workers identify at once: the lock must keep file and memory cache consistent.
  TPeerDir dir("netid");
  TNetId id(dir.File("Skeldwatch.DBM"), TServices());
  for (int i = 0; i < 16; i++)
    id.StoreResult(Mac("00155D0000" + std::string(i < 10 ? "0" : "") + std::to_string(i)),
                   TDeviceId{"Kind" + std::to_string(i), "", "", "", "", dsLive});
  std::atomic<int> disk{0}, memory{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 64; n++) {
        int i = (n + t) % 16;
        auto a = id.Identify(Mac("00155D0000" + std::string(i < 10 ? "0" : "") + std::to_string(i)), "");
        if (!a || a->Kind != "Kind" + std::to_string(i))
          wrong++;
        else if (a->DataSource == dsDisk)
          disk++;
        else if (a->DataSource == dsMemory)
          memory++;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(disk, 16) << "each MAC comes from the file exactly once, then from memory";
  EXPECT_EQ(memory, 8 * 64 - 16);
}
