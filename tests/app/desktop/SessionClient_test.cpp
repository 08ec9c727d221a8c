// The session client against a stand-in session manager on a test session bus: a logout is asked first and
// may be cancelled; only its announcement ends the program.
#include "app/desktop/SessionClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/lab/Display.h"
#include "tests/lab/MainContext.h"

namespace fs = std::filesystem;

namespace {

const std::string SessionManager = std::string(SKW_SOURCE_DIR) + "/tests/lab/session-manager.py";

std::vector<std::string> Lines(const std::string& file)
{
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// A test session bus with the stand-in manager on it; signals named in `emit` before StartManager are sent
// right behind the answer to the registration.
class SessionClient : public ::testing::Test
{
protected:
  std::unique_ptr<TDisplay> Desktop;
  std::unique_ptr<TDesktopProgram> Manager;

  void SetUp() override
  {
    if (!TDisplay::ToolsPresent())
      GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
    if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-gi is not installed";
    Desktop = std::make_unique<TDisplay>();
    ASSERT_TRUE(Desktop->Ok()) << Desktop->Error();
    Desktop->UseInThisProcess();
  }
  void StartManager()
  {
    Manager = std::make_unique<TDesktopProgram>(
        *Desktop, std::vector<std::string>{"/usr/bin/python3", SessionManager, Desktop->Scratch},
        std::vector<std::string>{}, false);
    ASSERT_TRUE(Desktop->WaitBusName("org.gnome.SessionManager", 30000))
        << "the stand-in session manager did not own its bus name within 30 s";
  }
  std::string File(const std::string& name) const { return Desktop->Scratch + "/" + name; }
};

}  // namespace

TEST_F(SessionClient, ACancelledLogoutIsAnsweredAndKeepsTheProgramOnlyTheEndEndsIt)
{
  ASSERT_NO_FATAL_FAILURE(StartManager());

  int ends = 0;
  TSessionClient client([&] { ++ends; });
  client.Start("org.skeldwatch.SessionTest");
  ASSERT_TRUE(LoopUntil([&] { return client.Registered(); }, LoopBound)) << "the client to register";

  const std::string responses = File("responses");
  // The manager's signals, in order; true once the client has answered `answers` times in all.
  auto send = [&](const std::string& signals, size_t answers) {
    std::ofstream(File("emit.tmp")) << signals;
    fs::rename(File("emit.tmp"), File("emit"));
    return LoopUntil([&] { return Lines(responses).size() >= answers && !fs::exists(File("emit")); }, LoopBound);
  };

  // Asked, answered yes, then cancelled by the user: the program stays, and answers the next question too.
  // The signals come in order, so a question answered after a cancel shows the cancel handled.
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(send("QueryEndSession\n", round)) << "question " << round << " not answered";
    EXPECT_EQ(ends, 0) << "the program ended on question " << round << " or the cancel before it";
    if (round < 3) {
      ASSERT_TRUE(send("CancelEndSession\n", round)) << "cancel " << round << " not sent";
    }
  }
  // The end itself: answered, and the program ends once.
  ASSERT_TRUE(send("EndSession\n", 4)) << "the end not answered";
  EXPECT_TRUE(LoopUntil([&] { return ends > 0; }, LoopBound)) << "the program to end";
  DispatchReady();  // whatever else the end brought
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(Lines(responses), std::vector<std::string>(4, "yes"));
}

// A manager that asks right after it has answered the registration (the question is on the bus before the client
// has read the answer) is answered too: the client listens before it registers.
TEST_F(SessionClient, AQuestionRightBehindTheRegistrationIsAnswered)
{
  std::ofstream(File("emit")) << "QueryEndSession\n";
  ASSERT_NO_FATAL_FAILURE(StartManager());

  int ends = 0;
  TSessionClient client([&] { ++ends; });
  client.Start("org.skeldwatch.SessionTest");
  ASSERT_TRUE(LoopUntil([&] { return client.Registered(); }, LoopBound)) << "the client to register";
  EXPECT_TRUE(LoopUntil([&] { return Lines(File("responses")).size() == 1; }, LoopBound))
      << "the question sent right behind the registration to be answered";
  EXPECT_EQ(ends, 0);
}
