#include "app/desktop/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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
