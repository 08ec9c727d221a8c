/*
 * Tests how the services text is parsed into key/value pairs and how the services file is found
 * and loaded next to the database file.
 */
#include "core/base/Services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

TEST(Services, ParsesKeyValueLines)
{
  // A line starting with # or ; is skipped, as is a line without '='. Spaces and a trailing CR are
  // trimmed from keys and values. An empty value counts as absent. Only the first '=' splits, a
  // repeated key keeps its last value, and a line with an empty key adds nothing.
  auto s = TServices::Parse(
      "# endpoints\n"
      "recognition_url = https://127.0.0.1:8443 \r\n"
      "classify_url=\n"
      "; old\n"
      "no equals sign here\n"
      " relay_key=a=b=c\n"
      "relay_user=first\n"
      "relay_user=second\n"
      "=orphan\n");
  EXPECT_EQ(s.Get("recognition_url"), "https://127.0.0.1:8443");
  EXPECT_FALSE(s.Has("classify_url"));
  EXPECT_EQ(s.Get("relay_key"), "a=b=c");
  EXPECT_EQ(s.Get("relay_user"), "second");
  EXPECT_EQ(s.Get("version_url"), "");
  EXPECT_EQ(s.Get(""), "");
}

TEST(Services, FileBesideTheDatabase)
{
  // Only the extension changes, to .conf, in the same folder. A name without a folder, such as
  // :memory:, gives an empty path, and loading an empty path gives no keys.
  EXPECT_EQ(TServices::FileBeside("/home/u/.config/B/S/Skeldwatch.DBM"), "/home/u/.config/B/S/Skeldwatch.conf");
  EXPECT_EQ(TServices::FileBeside(":memory:"), "");
  EXPECT_FALSE(TServices::Load("").Has("recognition_url"));

  char dir[] = "/tmp/skw-services-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/Skeldwatch.conf";
  std::ofstream(file) << "classify_url=https://[::1]:9443\n";
  EXPECT_EQ(TServices::Load(TServices::FileBeside(std::string(dir) + "/x.DBM")).Get("classify_url"),
            "https://[::1]:9443");
  std::remove(file.c_str());
  // A file that no longer exists loads as an empty set rather than failing.
  EXPECT_FALSE(TServices::Load(file).Has("classify_url"));
  rmdir(dir);
}
