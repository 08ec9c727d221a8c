/*
 * Builds the wildcard node-status query and reads the name table of its answer. Entries start at a
 * fixed offset and are NetBiosNameEntrySize bytes each. Each holds a 15-byte name, the suffix byte
 * read by NameSuffix, and two flag bytes whose top bit marks a group name.
 */
#include "core/discovery/NetBIOS.h"

#include <glib.h>

namespace {
// 56 is the 12-byte header, 34 bytes of encoded name, 2 each for type and class, 4 for TTL and 2
// for data length; the names count follows.
constexpr std::size_t NamesCountOffset = 56;
constexpr std::size_t FirstEntryOffset = 57;
}  // namespace

std::vector<uint8_t> EncodeNodeStatusRequest()
{
  // Header: transaction ID 0, flags 0x0010, one question. 0x20 is the length of the 32-character
  // encoded name.
  std::vector<uint8_t> p = {0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};
  // "*" and 15 zero bytes, each half-byte added to 'A'.
  const uint8_t name[16] = {'*'};
  for (uint8_t b : name) {
    // '*' (0x2A) becomes "CK", and each zero byte becomes "AA".
    p.push_back(uint8_t('A' + (b >> 4)));
    p.push_back(uint8_t('A' + (b & 0x0F)));
  }
  // Name terminator, then type 0x21 (NBSTAT) and class 1.
  p.insert(p.end(), {0x00, 0x00, 0x21, 0x00, 0x01});
  return p;
}

uint8_t NameSuffix(const uint8_t* Entry) { return Entry[15]; }

bool DecodeNodeStatusName(const uint8_t* Data, std::size_t Size, std::string& Name)
{
  Name.clear();
  if (Size <= FirstEntryOffset || Data[3] >= 0x10)
    return false;
  // Bytes 6 and 7 are the answer count; a reply without an answer has no name table.
  if (((Data[6] << 8) | Data[7]) == 0)
    return false;
  unsigned count = Data[NamesCountOffset];
  for (unsigned i = 0; i < count; i++) {
    std::size_t at = FirstEntryOffset + i * NetBiosNameEntrySize;
    if (at + NetBiosNameEntrySize > Size)
      return false;
    const uint8_t* e = Data + at;
    bool group = (e[16] & 0x80) != 0;
    if (NameSuffix(e) != 0x00 || group)
      continue;
    std::size_t n = 0;
    // The name ends at its first zero byte or after 15 bytes.
    while (n < 15 && e[n] != 0)
      n++;
    gchar* valid = g_utf8_make_valid(reinterpret_cast<const gchar*>(e), gssize(n));
    Name = valid;
    g_free(valid);
    return true;
  }
  return false;
}
