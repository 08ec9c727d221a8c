#pragma once
// Turns the IEEE "oui.txt" list into the embedded vendor list: one line per prefix, "XX-XX-XX", a tab and
// the vendor's name, LF-ended, sorted by prefix, each prefix once (its first entry in the source wins).
// Shared by the build-time generator and its test; header-only so the generator needs no library.
#include <cstdint>
#include <map>
#include <string>

namespace ouiconvert {

inline int Hex(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Replaces every byte that is not part of a well-formed UTF-8 sequence with U+FFFD, and control
// characters with a blank.
inline std::string CleanUtf8(const std::string& s)
{
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not well formed either.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      ok = false;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (len == 1 && (c < 0x20 || c == 0x7F))
      out += ' ';
    else
      out.append(s, i, len);
    i += len;
  }
  return out;
}

inline std::string Trim(const std::string& s)
{
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32)
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
    --e;
  return s.substr(b, e - b);
}

// Reads every "XX-XX-XX   (hex)   Name" line; all other lines are ignored.
inline std::string Convert(const std::string& source)
{
  std::map<uint32_t, std::string> entries;
  size_t pos = 0;
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos)
      end = source.size();
    std::string line = source.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 9 || line[2] != '-' || line[5] != '-')
      continue;
    uint32_t key = 0;
    bool hex = true;
    for (int i : {0, 1, 3, 4, 6, 7}) {
      int d = Hex(line[i]);
      hex = hex && d >= 0;
      key = key * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (!hex)
      continue;
    size_t mark = line.find("(hex)", 8);
    if (mark == std::string::npos || !Trim(line.substr(8, mark - 8)).empty())
      continue;
    std::string name = Trim(CleanUtf8(line.substr(mark + 5)));
    if (name.empty())
      continue;
    entries.emplace(key, name);  // a repeated prefix keeps its first entry
  }
  std::string out;
  out.reserve(entries.size() * 40);
  static const char digits[] = "0123456789ABCDEF";
  for (const auto& [key, name] : entries) {
    for (int shift : {20, 16, -1, 12, 8, -1, 4, 0})
      out += shift < 0 ? '-' : digits[(key >> shift) & 0xF];
    out += '\t';
    out += name;
    out += '\n';
  }
  return out;
}

}  // namespace ouiconvert
