// The version check: its rules, and real checks against a local HTTPS server with a test authority, inside
// a network namespace of the test's own.
#include "app/windows/OnlineUpdate.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(VersionCheck, ReplyBodyMustLookLikeAVersion)
{
  struct
  {
    std::string Body;
    bool Ok;
    std::string Version;
  } cases[] = {
      {"1.0.0", true, "1.0.0"},
      {"1.0.0\n", true, "1.0.0"},  // trailing line breaks and blanks are no part of it
      {"2.1-beta+7 \r\n\t", true, "2.1-beta+7"},
      {std::string(32, '9'), true, std::string(32, '9')},
      {std::string(33, '9'), false, ""},
      {"", false, ""},
      {" \n", false, ""},
      {" 1.0", false, ""},
      {"1.0\n2.0", false, ""},
      {"<html>error</html>", false, ""},
      {"1.0;rm -rf", false, ""},
      {"v\xC3\xA9", false, ""},
  };
  for (const auto& c : cases) {
    std::string v = "unchanged";
    EXPECT_EQ(ReadVersionText(c.Body, v), c.Ok) << c.Body;
    EXPECT_EQ(v, c.Ok ? c.Version : "unchanged") << c.Body;
  }
  EXPECT_TRUE(SameVersion("1.0.0-RC1", "1.0.0-rc1"));
  EXPECT_FALSE(SameVersion("1.0.0", "1.0.00"));
}

TEST(VersionCheck, DueAfterEightWholeDays)
{
  const double day = EncodeDate(2026, 12, 1);
  struct
  {
    double LastCheck;
    TDateTime Now;
    bool Due;
  } cases[] = {
      {day, day + 7 + EncodeTime(23, 59, 59, 999), false},
      {day, day + 8, true},
      {day, day + 0.5, false},
      {0, day, true},         // never checked
      {day + 30, day, true},  // a clock set back counts the same
      {day + 7 + EncodeTime(23, 59, 59, 999), day, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsCheckDue(c.LastCheck, c.Now), c.Due) << c.LastCheck << " " << c.Now;
  EXPECT_EQ(VersionRequestUrl("https://h/v.txt", "1.0 b", 42), "https://h/v.txt?ver=1.0%20b&random=42");
  EXPECT_EQ(VersionRequestUrl("https://h/v?x=1", "1.0", 7), "https://h/v?x=1&ver=1.0&random=7");
}

TEST(VersionCheck, OnlyAnHttpsVersionAddressIsEverAsked)
{
  TOnlineUpdate u;
  u.UseServices(TServices::Parse("version_url=http://127.0.0.1:1/v.txt\nsite_url=https://maker.test/\n"));
  EXPECT_TRUE(u.VersionURL.empty());
  EXPECT_EQ(u.DownloadURL, "https://maker.test/products/skeldwatch/");
  u.LastCheck = 5;
  u.CheckIfDue();
  EXPECT_FALSE(u.Checking());
  EXPECT_EQ(u.LastCheck, 5) << "no check, so the last check stays";
  u.UseServices(TServices::Parse("version_url=HTTPS://maker.test/v.txt\n"));
  EXPECT_EQ(u.VersionURL, "HTTPS://maker.test/v.txt");
  EXPECT_TRUE(u.DownloadURL.empty());
  u.AutoCheck = false;
  u.CheckIfDue();
  EXPECT_FALSE(u.Checking());
}

bool InNamespace = false;

class OnlineCheck : public TGuiTest
{
protected:
  static void SetUpTestSuite()
  {
    StartDesktop("org.skeldwatch.OnlineCheckTest", TGuiKind::Translated);
    // The display is reached already; from here on the test's own network namespace.
    InNamespace = EnterPrivateNetns();
  }
  static void TearDownTestSuite() { StopDesktop(); }

  TPeerDir Dir{"onlinecheck"};
  TTestCA Ca;
  std::unique_ptr<THttpFake> Site;
  std::unique_ptr<TOnlineUpdate> Update;
  int Code = -1;

  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    if (geteuid() != 0)
      GTEST_SKIP() << "no network namespace of our own (needs root)";
    ASSERT_TRUE(InNamespace) << "could not enter a network namespace of the test's own";
    ASSERT_TRUE(TTestCA::Make(Dir, "site", "127.0.0.1", Ca));
    Site = std::make_unique<THttpFake>(Dir, "site");
    ASSERT_TRUE(Site->Start("127.0.0.1", 8443, Ca.CertFile, Ca.KeyFile));
    Update = std::make_unique<TOnlineUpdate>();
    Update->UseServices(TServices::Parse("version_url=" + Site->BaseUrl() +
                                         "/products/skeldwatch/version.txt\nca_file=" + Ca.CaFile +
                                         "\nsite_url=https://maker.test\n"));
    Update->OnChecked = [this](int code) { Code = code; };
    Update->OnOpenUri = [this](const std::string& uri) { Opened = uri; };
  }
  void TearDown() override
  {
    Update.reset();
    Site.reset();
  }
  std::string Opened;

  // Runs a due start-up check to its end; -1 when it does not end within the bound.
  int Check()
  {
    Code = -1;
    Update->LastCheck = 0;
    Update->CheckIfDue();
    EXPECT_TRUE(PumpUntil("the version check to end", [this] { return Code >= 0; }));
    return Code;
  }
  std::string LabelText(const char* name)
  {
    Gtk::Window* w = Update->UpdateWindow();
    if (!w)
      return "<no window>";
    std::vector<Gtk::Widget*> todo = {w};
    while (!todo.empty()) {
      Gtk::Widget* x = todo.back();
      todo.pop_back();
      if (x->get_name() == name) {
        if (auto* l = dynamic_cast<Gtk::Label*>(x))
          return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(x))
          return b->get_label();
      }
      if (auto* c = dynamic_cast<Gtk::Container*>(x))
        for (auto* child : c->get_children())
          todo.push_back(child);
    }
    return "<none>";
  }
};

TEST_F(OnlineCheck, TheSameVersionWithATrailingLineBreakShowsNothing)
{
  Site->Route("/products/skeldwatch/version.txt", 200, LocalProgramVersion() + "\n");
  EXPECT_EQ(Check(), ocSame);
  EXPECT_EQ(Update->UpdateWindow(), nullptr);
  EXPECT_EQ(Update->LastCheck, std::trunc(Today()));
  // The request carried the local version and a tick count.
  auto requests = Site->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /products/skeldwatch/version.txt?ver=" + LocalProgramVersion() + "&random=", 0), 0u)
      << requests[0];
}

TEST_F(OnlineCheck, ADifferentVersionOpensTheWindowWithPlainTexts)
{
  Site->Route("/products/skeldwatch/version.txt", 200, "2.0.0-beta");
  EXPECT_EQ(Check(), ocDifferent);
  ASSERT_NE(Update->UpdateWindow(), nullptr);
  EXPECT_EQ(std::string(Update->UpdateWindow()->get_title()), "Update Found");
  EXPECT_EQ(LabelText("lbRemoteVersion"), "New version: 2.0.0-beta");
  EXPECT_EQ(LabelText("lbLocalVersion"), "Your version: " + LocalProgramVersion());
  EXPECT_EQ(LabelText("btDownloadNow"), "Download Now");
  Update->DownloadNowClick();
  EXPECT_EQ(Opened, "https://maker.test/products/skeldwatch/");

  // Without a product page there is nothing to download from.
  Update->UseServices(TServices::Parse("version_url=" + Site->BaseUrl() +
                                       "/products/skeldwatch/version.txt\nca_file=" + Ca.CaFile + "\n"));
  EXPECT_EQ(Check(), ocDifferent);
  EXPECT_EQ(LabelText("btDownloadNow"), "<none>");
}

TEST_F(OnlineCheck, UnusableRepliesCountAsUnreadable)
{
  struct
  {
    int Status;
    std::string Body;
  } replies[] = {
      {404, LocalProgramVersion()},
      {200, std::string(10 << 20, '1')},  // 10 MB
      {200, "<b>9.9</b>"},
      {200, ""},
      {301, ""},
  };
  for (const auto& r : replies) {
    Site->Route("/products/skeldwatch/version.txt", r.Status, r.Body);
    EXPECT_EQ(Check(), ocNoRemote) << r.Status << " " << r.Body.substr(0, 20);
    EXPECT_EQ(Update->UpdateWindow(), nullptr);
    EXPECT_EQ(Update->LastCheck, std::trunc(Today())) << "a failed check counts as a check";
  }
}

TEST_F(OnlineCheck, CertificatesAreVerifiedAndPlainHttpIsNeverAsked)
{
  Site->Route("/products/skeldwatch/version.txt", 200, "9.9");
  // Without the test authority the server's certificate does not verify.
  Update->CaFile.clear();
  EXPECT_EQ(Check(), ocNoRemote);
  EXPECT_TRUE(Site->Requests().empty());

  // A plain-http fake: the thread refuses the address without a request.
  THttpFake plain(Dir, "plain");
  ASSERT_TRUE(plain.Start("127.0.0.1", 8080));
  plain.Route("/v.txt", 200, "9.9");
  TOnlineThread thread(plain.BaseUrl() + "/v.txt", "", true);
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.Code, ocNoRemote);
  EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(OnlineCheck, QuittingDuringAStalledCheckIsCleanAndQuick)
{
  // A server that takes the connection and never answers.
  TSilentServer silent;
  ASSERT_TRUE(silent.Start("127.0.0.1", 8444));
  Update->VersionURL = "https://127.0.0.1:8444/version.txt";
  Update->LastCheck = 0;
  Update->CheckIfDue();
  // Stalled: the server has taken the connection and keeps silent.
  ASSERT_TRUE(PumpUntil("the check to connect to the silent server", [&] { return silent.Waiting() > 0; }));
  EXPECT_TRUE(Update->Checking());
  EXPECT_EQ(Code, -1);
  const long requestTimeoutMs = Update->TotalTimeoutMs;
  ASSERT_GE(requestTimeoutMs, 60000);
  long long start = MonotonicMs();
  Update.reset();  // the program quits
  // Abandoned, the request stops at its next progress call, about a second away; a quit that waited for
  // the stalled request would wait for the request's own time-out. A third of that (20 s) is below half of it
  // and 20 times the second, room for the sanitizers on two loaded cores.
  const long long took = MonotonicMs() - start;
  RecordProperty("QuitMs", static_cast<int>(took));
  EXPECT_LT(took, requestTimeoutMs / 3) << "the quit took " << took << " ms";
  // The thread has been joined: a completion it posted would already wait on the main context, and this
  // pump runs everything that waits there.
  Pump(50);
  EXPECT_EQ(Code, -1) << "an abandoned check reports nothing";
}

}  // namespace
