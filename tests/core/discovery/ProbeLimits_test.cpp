// The web probe's port search and status rules, and the bounds of the web and NetBIOS probes,
// against fakes on loopback addresses of a network namespace of the test's own.
#include "core/discovery/ThreadPool.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono;

class ProbeLimits : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (!EnterPrivateNetns())
      return;
    Dir = new TPeerDir("probes");
    Ready = true;
  }
  static void TearDownTestSuite()
  {
    Fakes.clear();
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override
  {
    if (!Ready)
      GTEST_SKIP() << "needs root for a network namespace";
  }
  static THttpFake& Web(const std::string& Ip, int Port, int Status, const std::string& Body)
  {
    Fakes.push_back(std::make_unique<THttpFake>(*Dir, "w" + std::to_string(Fakes.size())));
    Fakes.back()->Route("/", Status, Body);
    // The fakes start slowly on a loaded machine: waited for with a generous bound.
    EXPECT_TRUE(Fakes.back()->Start(Ip, Port, "", "", "", false) && WaitForTcpPort(Ip, Port, StartBoundMs))
        << "the web fake on " << Ip << ":" << Port << " did not come up";
    return *Fakes.back();
  }

  // The bound of a wait for something to start: generous, for the sanitizers on a loaded machine.
  static constexpr int StartBoundMs = 30000;
  static inline TPeerDir* Dir = nullptr;
  static inline bool Ready = false;
  static inline std::vector<std::unique_ptr<THttpFake>> Fakes;
};

TEST_F(ProbeLimits, WebPortSearchAndStatusRules)
{
  const std::string big = "<html><title> Big </title>" + std::string(2 * 1024 * 1024, 'x');
  struct TCase
  {
    const char* What;
    const char* Ip;
    int Status80;
    std::string Body80;
    bool Answers;
    uint16_t Port;
    std::string Title;
    std::size_t Asked8000;
  } cases[] = {
      {"401 is a web server without a title", "127.0.0.2", 401, "<title>Login</title>", false, 80, "", 0},
      {"500 tries no other port", "127.0.0.3", 500, "", false, 0, "", 0},
      {"403 goes on to 8000", "127.0.0.4", 403, "", true, 8000, "Eight", 1},
      {"a redirect is not followed", "127.0.0.5", 302, "<title>Moved</title>", false, 80, "", 0},
      {"a page over the read limit still gives its title", "127.0.0.6", 200, big, true, 80, "Big", 0},
  };
  for (auto& c : cases) {
    Web(c.Ip, 80, c.Status80, c.Body80);
    THttpFake& eight = Web(c.Ip, 8000, 200, "<title>Eight</title>");
    TWorkerThread w(TIPAddr::FromString(c.Ip), false);
    std::string title = "stale";
    EXPECT_EQ(w.ProbeHttp(title), c.Answers) << c.What;
    EXPECT_EQ(w.WebPort, c.Port) << c.What;
    EXPECT_EQ(title, c.Title) << c.What;
    EXPECT_EQ(eight.Requests().size(), c.Asked8000) << c.What;
  }
  TWorkerThread none(TIPAddr::FromString("127.0.0.7"), false);
  std::string title;
  EXPECT_FALSE(none.ProbeHttp(title));
  EXPECT_EQ(none.WebPort, 0);
}

TEST_F(ProbeLimits, NetBiosStopsAfterThreeSecondsOfChatter)
{
  // A sender that answers the request with a datagram every 200 ms for ten seconds: never a second of
  // silence, even when it runs late on a loaded machine.
  TPeerProcess chatter;
  std::string ready = Dir->File("chatter.ready");
  ASSERT_TRUE(chatter.Start({"/usr/bin/python3", "-c",
                             "import socket,sys,time\n"
                             "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                             "s.bind(('127.0.0.8',137))\n"
                             "open(sys.argv[1],'w').close()\n"
                             "d,a=s.recvfrom(2048)\n"
                             "for i in range(50):\n"
                             "  s.sendto(b'x'*100,a); time.sleep(0.2)\n",
                             ready}));
  const auto end = steady_clock::now() + milliseconds(StartBoundMs);
  while (access(ready.c_str(), F_OK) != 0 && steady_clock::now() < end)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "the chatter did not come up";
  TWorkerThread w(TIPAddr::FromString("127.0.0.8"), false);
  std::string name;
  // Taken before the probe sends its request, and so before its three seconds start.
  auto t0 = steady_clock::now();
  EXPECT_FALSE(w.ProbeNetBios(name));
  auto took = steady_clock::now() - t0;
  EXPECT_GE(took, milliseconds(NetBiosMaxMs)) << Ms(took) << " ms";
  // Without its bound the probe would listen as long as the chatter lasts, ten seconds, and a second more;
  // ending at the bound it takes a ms or so past it: two seconds past, under half of the eleven, lies well
  // between.
  EXPECT_LT(took, milliseconds(NetBiosMaxMs + 2000)) << Ms(took) << " ms";

  // Nothing listening: the refusal ends the probe at once, not after a second of silence; half of that
  // second is many times the refusal's round trip on loopback.
  TWorkerThread quiet(TIPAddr::FromString("127.0.0.9"), false);
  t0 = steady_clock::now();
  EXPECT_FALSE(quiet.ProbeNetBios(name));
  took = steady_clock::now() - t0;
  EXPECT_LT(took, milliseconds(NetBiosSilenceMs / 2)) << Ms(took) << " ms";
}
