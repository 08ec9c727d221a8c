#include "app/desktop/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class SingleInstance : public ::testing::Test
{
protected:
  std::string Dir;
  std::string Channel;
  void SetUp() override
  {
    char tmpl[] = "/tmp/skw-si-XXXXXX";
    Dir = mkdtemp(tmpl);
    Channel = Dir + "/Skeldwatch";
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  // Waits until cond holds, up to a bound generous enough for the sanitizers on a loaded machine.
  template <typename F>
  static bool Until(F cond)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Waits for the server's next message.
  static bool WaitFor(TSingleInstanceServer& s, int32_t& type)
  {
    return Until([&] { return s.ReadMessage(type); });
  }

  // A socket file whose owner has gone, as after a crash.
  void MakeStaleSocket(const std::string& path)
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }

  static int RawConnect(const std::string& path)
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
};

}  // namespace

TEST(SingleInstanceFolder, TemporaryFolderFollowsTheEnvironmentInOrder)
{
  struct Case
  {
    const char *temp, *tmp, *tmpdir, *want;
  } cases[] = {
      {"/a", "/b", "/c", "/a/"},
      {nullptr, "/b/", "/c", "/b/"},
      {"", nullptr, "/c", "/c/"},
      {nullptr, nullptr, nullptr, "/tmp/"},
  };
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"TEMP", c.temp}, {"TMP", c.tmp}, {"TMPDIR", c.tmpdir}})
      value ? setenv(name, value, 1) : unsetenv(name);
    EXPECT_EQ(TempFolder(), c.want);
  }
  EXPECT_EQ(SingleInstanceChannel(), "/tmp/Skeldwatch");
}

TEST_F(SingleInstance, SecondStartIsDetectedAndOnlyTheMessageTypeIsDelivered)
{
  EXPECT_TRUE(CheckSingleInstanceAt(Channel));  // nobody listens yet

  TSingleInstanceServer server;
  std::atomic<int> notified{0};  // told on the server's thread
  server.OnMessageQueued = [&] { ++notified; };
  ASSERT_TRUE(server.Start(Channel));
  struct stat st
  {};
  ASSERT_EQ(lstat(Channel.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "other users of the computer must reach the channel";

  EXPECT_FALSE(CheckSingleInstanceAt(Channel));
  int32_t type = -1;
  ASSERT_TRUE(WaitFor(server, type)) << "the second start's message";
  EXPECT_EQ(type, 0);
  EXPECT_FALSE(CheckSingleInstanceAt(Channel, 7));
  ASSERT_TRUE(WaitFor(server, type)) << "the message of type 7";
  EXPECT_EQ(type, 7);
  // The server tells of a message after it has queued it, so the message may be read first.
  EXPECT_TRUE(Until([&] { return notified >= 2; })) << "waited 30 s for the server to tell of both messages";
  EXPECT_EQ(notified, 2);

  // A second server on the same channel must not take it over.
  TSingleInstanceServer second;
  EXPECT_FALSE(second.Start(Channel));

  server.Stop();
  EXPECT_NE(lstat(Channel.c_str(), &st), 0) << "the channel goes with its server";
  EXPECT_TRUE(CheckSingleInstanceAt(Channel));
}

TEST_F(SingleInstance, LeftoverSocketIsReplacedButOtherFilesAreLeftAlone)
{
  MakeStaleSocket(Channel);
  EXPECT_TRUE(CheckSingleInstanceAt(Channel));
  {
    TSingleInstanceServer server;
    EXPECT_TRUE(server.Start(Channel));
  }

  // A link planted at the channel's place is neither followed nor removed, by client or server.
  std::string target = Dir + "/target";
  TSingleInstanceServer live;
  ASSERT_TRUE(live.Start(target));
  ASSERT_EQ(symlink(target.c_str(), Channel.c_str()), 0);
  EXPECT_TRUE(CheckSingleInstanceAt(Channel));
  // The server takes its clients one after the other: a message sent to it directly comes after any that
  // reached it through the link.
  EXPECT_FALSE(CheckSingleInstanceAt(target, 5));
  int32_t type = -1;
  ASSERT_TRUE(WaitFor(live, type)) << "the message sent to the server directly";
  EXPECT_EQ(type, 5) << "a message came through the link";
  EXPECT_FALSE(live.ReadMessage(type));
  TSingleInstanceServer viaLink;
  EXPECT_FALSE(viaLink.Start(Channel));
  struct stat st
  {};
  ASSERT_EQ(lstat(Channel.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  unlink(Channel.c_str());

  // A plain file is not the server's to delete.
  std::ofstream(Channel) << "keep me";
  TSingleInstanceServer overFile;
  EXPECT_FALSE(overFile.Start(Channel));
  std::ifstream in(Channel);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST_F(SingleInstance, BadClientsAreBoundedAndDoNotStopTheServer)
{
  TSingleInstanceServer server;
  ASSERT_TRUE(server.Start(Channel));

  // Oversized length, garbage, and a client that connects and says nothing.
  int big = RawConnect(Channel);
  ASSERT_GE(big, 0);
  unsigned char head[8] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
  ASSERT_EQ(write(big, head, sizeof head), 8);
  close(big);
  int silent = RawConnect(Channel);
  ASSERT_GE(silent, 0);
  int partial = RawConnect(Channel);
  ASSERT_EQ(write(partial, "\x00\x00", 2), 2);

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CheckSingleInstanceAt(Channel));
  int32_t type = -1;
  ASSERT_TRUE(WaitFor(server, type)) << "the well-formed message behind the bad clients, which stay connected";
  EXPECT_EQ(type, 0);
  // Each bad client costs the server its read time-out, a fifth of a second: 0.4 s for the two that stay. One
  // without a time-out would hold the message until they go, after this (the wait above fails); one that gave
  // each a time-out of seconds, 5 s say, would take 10 s. The bound is half of that, 12 times the 0.4 s.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5))
      << "the message came " << std::chrono::duration<double>(took).count() << " s after it was sent";
  EXPECT_FALSE(server.ReadMessage(type)) << "only the well-formed message is queued";
  close(silent);
  close(partial);
}

// Copies that start together meet in one step: one claims the channel, every other hands its message over,
// whether the place is empty or holds the socket of a copy that was killed. The messages wait in the
// winner's channel until its server starts reading.
TEST_F(SingleInstance, CopiesClaimingTogetherLeaveOneWinnerThatGetsEveryMessage)
{
  using TResult = TSingleInstanceClaim::TResult;
  const int Copies = 8;
  for (bool leftover : {false, true}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(leftover ? "a leftover socket, " : "an empty place, ") + "round " +
                   std::to_string(round));
      if (leftover)
        MakeStaleSocket(Channel);
      std::vector<TSingleInstanceClaim> claims(Copies);
      std::vector<TResult> results(Copies, TResult::NoAnswer);
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < Copies; ++i)
        threads.emplace_back([&, i] {
          ++ready;
          while (ready < Copies)
            std::this_thread::yield();
          results[i] = claims[i].Take(Channel, 30000);
        });
      for (auto& t : threads)
        t.join();
      int winner = -1, handedOver = 0;
      for (int i = 0; i < Copies; ++i) {
        if (results[i] == TResult::Won) {
          EXPECT_EQ(winner, -1) << "copies " << winner << " and " << i << " both claimed the channel";
          winner = i;
        }
        handedOver += results[i] == TResult::HandedOver;
      }
      ASSERT_NE(winner, -1) << "no copy claimed the channel";
      EXPECT_EQ(handedOver, Copies - 1);
      ASSERT_TRUE(claims[winner].Listening());

      TSingleInstanceServer server;
      ASSERT_TRUE(server.Start(std::move(claims[winner])));
      int32_t type = -1;
      for (int i = 0; i < Copies - 1; ++i) {
        ASSERT_TRUE(WaitFor(server, type)) << "message " << i + 1 << " of " << Copies - 1;
        EXPECT_EQ(type, 0);
      }
      server.Stop();
      struct stat st
      {};
      EXPECT_NE(lstat(Channel.c_str(), &st), 0) << "the channel goes with its server";
    }
  }
}

// A running copy of an earlier build knows no lock: it is still found and told.
TEST_F(SingleInstance, ACopyOfAnEarlierBuildIsToldToo)
{
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", Channel.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  TSingleInstanceClaim claim;
  EXPECT_EQ(claim.Take(Channel, 30000), TSingleInstanceClaim::TResult::HandedOver);
  int client = accept(fd, nullptr, nullptr);
  ASSERT_GE(client, 0);
  unsigned char msg[9] = {};
  EXPECT_EQ(recv(client, msg, sizeof msg, MSG_WAITALL), 8) << "one message: type and length, 8 bytes";
  EXPECT_EQ(std::vector<unsigned char>(msg, msg + 8), std::vector<unsigned char>(8, 0));
  close(client);
  close(fd);
}

// A copy that holds the lock and never listens (one that hangs at its start, or a lock taken by something
// else) does not hold a new start past the bound, and the new start claims nothing beside it.
TEST_F(SingleInstance, AClaimThatNeverListensEndsTheWaitAtTheBound)
{
  int held = open((Channel + ".lock").c_str(), O_RDONLY | O_CREAT, 0444);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const int BoundMs = 400;
  TSingleInstanceClaim claim;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(claim.Take(Channel, BoundMs), TSingleInstanceClaim::TResult::NoAnswer);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(BoundMs)) << "gave up before the bound";
  // One that waited the default bound instead would take 5 s.
  EXPECT_LT(took, std::chrono::milliseconds(TSingleInstanceClaim::BoundMs / 2))
      << "took " << std::chrono::duration<double>(took).count() << " s";
  EXPECT_FALSE(claim.Listening());
  struct stat st
  {};
  EXPECT_NE(lstat(Channel.c_str(), &st), 0) << "a channel was made beside the lock's holder";
  close(held);
  // Once the holder has gone, the next start claims the channel.
  EXPECT_EQ(claim.Take(Channel, 0), TSingleInstanceClaim::TResult::Won);
  EXPECT_TRUE(claim.Listening());
}

// What another user may leave at the lock's place is never followed, waited on or changed: the start goes on
// as earlier builds did, and still finds a running copy.
TEST_F(SingleInstance, ForeignFilesAtTheLockPlaceNeitherHoldUpNorMisleadAStart)
{
  const std::string lock = Channel + ".lock";
  const std::string target = Dir + "/not-a-lock";
  struct Case
  {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a missing file", [&] { ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
      {"a folder", [&] { ASSERT_EQ(mkdir(lock.c_str(), 0777), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + lock + "' '" + target + "'").c_str());
    c.plant();
    TSingleInstanceClaim first;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(first.Take(Channel, 30000), TSingleInstanceClaim::TResult::Won);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "the start waited on it";
    EXPECT_TRUE(first.Listening());
    TSingleInstanceClaim second;
    EXPECT_EQ(second.Take(Channel, 30000), TSingleInstanceClaim::TResult::HandedOver);
    struct stat st
    {};
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link was followed";
    first.Release();
  }
  // The lock the program makes itself is a plain file every user's copy can open.
  std::system(("rm -rf '" + lock + "'").c_str());
  const mode_t old = umask(077);
  TSingleInstanceClaim claim;
  EXPECT_EQ(claim.Take(Channel, 0), TSingleInstanceClaim::TResult::Won);
  umask(old);
  struct stat st
  {};
  ASSERT_EQ(lstat(lock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}
