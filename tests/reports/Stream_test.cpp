/*
 * Checks TFileStream and TMemoryStream. For files, it checks that an existing file is emptied,
 * that every byte of a large write arrives in order, that creation errors name the path, and that
 * write failures on /dev/full and at a file size limit raise EStreamError. The FileStream fixture
 * creates a fresh temporary directory for each test and removes it afterwards.
 */
#include "reports/Stream.h"

#include "reports/XML.h"
#include "tests/reports/ReportTesting.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileStream : public testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp fills in the XXXXXX in place, so pattern holds the created directory's path
    // afterwards.
    char pattern[] = "/tmp/skw-stream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
  }
  void TearDown() override
  {
    std::string cmd = "rm -rf '" + Dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Dir;
};

TEST_F(FileStream, CreatesOrEmptiesAndKeepsEveryByteAcrossTheBuffer)
{
  std::string path = Dir + "/out.bin";
  {
    std::ofstream old(path);
    old << "old content that must go";
  }
  // Every seventh byte is set from its own index, including zero bytes, so a dropped, repeated or
  // reordered chunk changes the comparison.
  std::string big(200000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7)
    big[i] = static_cast<char>(i);
  TFileStream f(path);
  f.Write("ab", 2);
  f.Write(big.data(), big.size());
  f.Write("cd", 2);
  // Size and Position both count 2 + 200000 + 2 = 200004 bytes before Close.
  EXPECT_EQ(f.Size(), 200004);
  EXPECT_EQ(f.Position(), 200004);
  f.Close();
  EXPECT_TRUE(SameBytes(ReadFile(path), "ab" + big + "cd"));
}

TEST_F(FileStream, CreationErrorNamesTheFile)
{
  std::string path = Dir + "/no-such-folder/out.txt";
  try {
    TFileStream f(path);
    FAIL() << "created " << path;
  } catch (const EStreamError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// A full disk: the writer's destructor completes what it can without throwing; Close reports it.
TEST_F(FileStream, FullDiskRaisesOnCloseAndTheWriterDestructorStaysQuiet)
{
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  // /dev/full can be opened, but every write to it fails for lack of space. The test is skipped on
  // systems without it.
  TFileStream f("/dev/full");
  // The writer's destructor must not throw although the stream cannot take its bytes; the failure
  // surfaces on Close, and again on a second Close.
  EXPECT_NO_THROW({
    TXMLReportWriter w(f);
    WriteSampleTable(w);
  });
  EXPECT_THROW(f.Close(), EStreamError);
  EXPECT_THROW(f.Close(), EStreamError) << "the failure stays";
}

TEST_F(FileStream, FailedWriteRaisesAndEveryLaterWriteToo)
{
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  TFileStream f("/dev/full");
  std::string big(100000, 'x');
  EXPECT_THROW(f.Write(big.data(), big.size()), EStreamError);
  // After the first failure, even a one-byte write is refused instead of being accepted.
  EXPECT_THROW(f.Write("a", 1), EStreamError);
}

// A file size limit stops a write part way: the rest must not be lost silently.
TEST_F(FileStream, ShortWriteAtTheSizeLimitRaises)
{
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, going past the size limit makes the write come up short instead of
  // ending the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Five 30000-byte chunks make 150000 bytes against a limit of 100000. The fourth chunk crosses
  // the limit at 90000, so exactly 100000 bytes must reach the file and the shortfall must raise.
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  std::string path = Dir + "/limited.bin";
  bool raised = false;
  {
    TFileStream f(path);
    std::string chunk(30000, 'y');
    try {
      for (int i = 0; i < 5; ++i)
        f.Write(chunk.data(), chunk.size());
      f.Close();
    } catch (const EStreamError&) {
      raised = true;
    }
  }
  // The limit and the handler are restored before the checks, so later tests run without the
  // limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(raised);
  EXPECT_EQ(ReadFile(path).size(), 100000u);
}

TEST(MemoryStream, AppendsAfterInitialContent)
{
  // The initial content counts as written: Position starts at 2 and the next write appends.
  TMemoryStream s("ab");
  EXPECT_EQ(s.Position(), 2);
  s.Write("cd", 2);
  EXPECT_EQ(s.DataString(), "abcd");
  EXPECT_EQ(s.Size(), 4);
}

}  // namespace
