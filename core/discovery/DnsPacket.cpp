/*
 * Builds and parses the DNS packets of a PTR probe. ReverseLookupName gives the name to ask for,
 * and EncodeDnsQuery wraps it with a transaction ID into a query with one question.
 * DecodeDnsAnswers checks the reply against that ID, skips the question section and collects the
 * answer names through TReader. TReader reads big-endian fields and compressed names without going
 * past the buffer.
 */
#include "core/discovery/DnsPacket.h"

#include <glib.h>

#include <cstdio>

std::string ReverseLookupName(const uint8_t* Addr, std::size_t Size)
{
  std::string s;
  char buf[8];
  if (Size == 4) {
    for (int i = 3; i >= 0; i--) {
      std::snprintf(buf, sizeof buf, "%u.", unsigned(Addr[i]));
      s += buf;
    }
    return s + "in-addr.arpa";
  }
  if (Size == 16) {
    static const char hex[] = "0123456789abcdef";
    // IPv6 writes nibbles from the last byte back, low nibble first, so a last byte of 0xAB puts
    // "b.a." at the start.
    for (int i = 15; i >= 0; i--) {
      s += hex[Addr[i] & 0x0F];
      s += '.';
      s += hex[Addr[i] >> 4];
      s += '.';
    }
    return s + "ip6.arpa";
  }
  return s;
}

std::vector<uint8_t> EncodeDnsQuery(uint16_t Id, const std::string& Name, uint16_t Type)
{
  // Header: the ID big-endian, flags 0x0100 (recursion desired), one question, and zero answer,
  // authority and additional records.
  std::vector<uint8_t> p = {uint8_t(Id >> 8), uint8_t(Id), 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start < Name.size()) {
    std::size_t dot = Name.find('.', start);
    if (dot == std::string::npos)
      dot = Name.size();
    std::size_t len = dot - start;
    // A label longer than 63 bytes is cut to 63 and the rest of it is dropped. Empty labels, such
    // as from a trailing or doubled dot, are skipped.
    if (len > 63)
      len = 63;
    if (len > 0) {
      p.push_back(uint8_t(len));
      p.insert(p.end(), Name.begin() + long(start), Name.begin() + long(start + len));
    }
    start = dot + 1;
  }
  p.push_back(0);
  p.insert(p.end(), {uint8_t(Type >> 8), uint8_t(Type), 0x00, 0x01});
  return p;
}

namespace {

struct TReader
{
  const uint8_t* D;
  std::size_t N;

  bool U16(std::size_t at, uint16_t& v) const
  {
    if (at + 2 > N)
      return false;
    v = uint16_t((D[at] << 8) | D[at + 1]);
    return true;
  }

  // Reads a name at Pos; Pos moves past it in the packet. Pointers must go strictly backwards.
  bool Name(std::size_t& Pos, std::string* Out) const
  {
    std::size_t at = Pos;
    bool jumped = false;
    std::size_t total = 0;
    std::string name;
    for (;;) {
      if (at >= N)
        return false;
      uint8_t len = D[at];
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= N)
          return false;
        std::size_t target = (std::size_t(len & 0x3F) << 8) | D[at + 1];
        // Each pointer must land before the byte it sits at, and every label adds to total, which
        // is capped at 255. So any chain of pointers and labels ends.
        if (target >= at)
          return false;
        // Pos is set at the first pointer only, so the caller continues after the two pointer
        // bytes, not after the name they led to.
        if (!jumped)
          Pos = at + 2;
        jumped = true;
        at = target;
        continue;
      }
      if (len & 0xC0)
        return false;  // reserved label types
      if (len == 0) {
        if (!jumped)
          Pos = at + 1;
        break;
      }
      if (at + 1 + len > N)
        return false;
      total += len + 1u;
      if (total > 255)
        return false;
      if (!name.empty())
        name += '.';
      name.append(reinterpret_cast<const char*>(D + at + 1), len);
      at += 1u + len;
    }
    if (Out) {
      gchar* valid = g_utf8_make_valid(name.data(), gssize(name.size()));
      *Out = valid;
      g_free(valid);
    }
    return true;
  }
};

}  // namespace

bool DecodeDnsAnswers(const uint8_t* Data, std::size_t Size, uint16_t Id, uint16_t Type,
                      std::vector<std::string>& Names)
{
  Names.clear();
  TReader r{Data, Size};
  uint16_t id, flags, qd, an;
  if (!r.U16(0, id) || !r.U16(2, flags) || !r.U16(4, qd) || !r.U16(6, an) || Size < 12)
    return false;
  // Bit 0x8000 marks a response; the low four bits are the result code.
  if (id != Id || !(flags & 0x8000) || (flags & 0x000F) != 0)
    return false;
  std::size_t pos = 12;
  for (unsigned i = 0; i < qd; i++) {
    if (!r.Name(pos, nullptr))
      return false;
    // Skips the question's type and class.
    pos += 4;
    if (pos > Size)
      return false;
  }
  for (unsigned i = 0; i < an; i++) {
    if (!r.Name(pos, nullptr))
      return false;
    uint16_t type, cls, rdlen;
    // An answer is a name, type, class, a 4-byte TTL at pos+4 that is not read, then the data
    // length at pos+8 and the data from pos+10.
    if (!r.U16(pos, type) || !r.U16(pos + 2, cls) || !r.U16(pos + 8, rdlen))
      return false;
    (void)cls;
    std::size_t rdata = pos + 10;
    if (rdata + rdlen > Size)
      return false;
    if (type == Type) {
      std::size_t p = rdata;
      std::string name;
      // The name is read against the whole packet so its pointers can refer to earlier names, but
      // its uncompressed part must end inside this record's data.
      if (!r.Name(p, &name) || p > rdata + rdlen)
        return false;
      Names.push_back(name);
    }
    pos = rdata + rdlen;
  }
  return true;
}
