/*
 * Reads the services file as "key=value" lines into a sorted map; Load reads the file and hands
 * its text to Parse, and Get or Has then answer from the map. A file larger than 64 KiB, or one
 * that cannot be opened, gives an empty set.
 */
#include "core/base/Services.h"

#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string& s)
{
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos)
    return {};
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

TServices TServices::Parse(const std::string& Text)
{
  TServices s;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';')
      continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = Trim(t.substr(0, eq));
    // Assignment overwrites an earlier entry with the same key; a line such as "=x" is dropped
    // because its key is empty.
    if (!key.empty())
      s.FValues[key] = Trim(t.substr(eq + 1));
  }
  return s;
}

TServices TServices::Load(const std::string& FileName)
{
  std::ifstream f(FileName, std::ios::binary);
  if (!f)
    return {};
  std::ostringstream text;
  // The file is a handful of lines; a larger one is not ours.
  char buf[4096];
  std::size_t total = 0;
  // The last read of a partial block fails yet still sets gcount, so that tail is also counted and
  // written. For example, a 5000-byte file is read as 4096 and then 904 bytes.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    total += std::size_t(f.gcount());
    // Past 65536 bytes the whole file is refused, not cut, so no values from it are used.
    if (total > 65536)
      return {};
    text.write(buf, f.gcount());
  }
  return Parse(text.str());
}

std::string TServices::FileBeside(const std::string& DatabaseFile)
{
  std::size_t slash = DatabaseFile.rfind('/');
  if (slash == std::string::npos)
    return {};  // an in-memory database has no folder
  // "/data/app.db" gives "/data/Skeldwatch.conf"; the slash is kept.
  return DatabaseFile.substr(0, slash + 1) + ServicesFileName;
}

std::string TServices::Get(const std::string& Key) const
{
  auto it = FValues.find(Key);
  return it == FValues.end() ? std::string() : it->second;
}
