/*
 * Checks the DNS helpers against a captured mDNS PTR answer from the fixtures: reverse-lookup
 * names, the encoding of a PTR query, and the decoding of answers. The decoder gets the real
 * answer and copies of it with single bytes changed or the tail cut. It must give no name for any
 * broken form, skip answers of other types and return names as valid UTF-8.
 */
#include "core/discovery/DnsPacket.h"
#include "tests/core/discovery/WireFixtures.h"

#include <glib.h>
#include <gtest/gtest.h>

TEST(DnsPacket, ReverseNames)
{
  const uint8_t v4[4] = {10, 201, 7, 2};
  EXPECT_EQ(ReverseLookupName(v4, 4), "2.7.201.10.in-addr.arpa");
  uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 0x1f;
  // Each of the 16 bytes becomes two nibble labels, low nibble first, starting from the last byte:
  // 0x1f at the end gives f.1 first, and 0x20 at the start gives 0.2 last.
  EXPECT_EQ(ReverseLookupName(v6, 16), "f.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
  // A length other than 4 or 16 gives an empty name.
  EXPECT_EQ(ReverseLookupName(v4, 3), "");
}

TEST(DnsPacket, QueryMatchesTheQuestionOfTheCapturedAnswer)
{
  auto q = EncodeDnsQuery(0x1234, "2.7.201.10.in-addr.arpa", DnsTypePTR);
  auto a = Hex(MdnsPtrAnswerHex);
  // Same question section; header differs only in flags and counts.
  ASSERT_EQ(q.size(), 41u);
  // Everything after the 12-byte header must equal the answer's question section, which ends at
  // offset 41.
  EXPECT_EQ(std::vector<uint8_t>(q.begin() + 12, q.end()), std::vector<uint8_t>(a.begin() + 12, a.begin() + 41));
  // Id 0x1234, flags 0x0100 and a question count of 1.
  EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 6), (std::vector<uint8_t>{0x12, 0x34, 0x01, 0x00, 0x00, 0x01}));
}

TEST(DnsPacket, RealAnswerGivesTheName)
{
  auto a = Hex(MdnsPtrAnswerHex);
  std::vector<std::string> names;
  ASSERT_TRUE(DecodeDnsAnswers(a.data(), a.size(), 0x1234, DnsTypePTR, names));
  EXPECT_EQ(names, std::vector<std::string>{"labcam.local"});
}

TEST(DnsPacket, MalformedAnswersAreNoAnswer)
{
  auto real = Hex(MdnsPtrAnswerHex);
  auto at = [&](std::size_t i, uint8_t v) {
    auto c = real;
    c[i] = v;
    return c;
  };
  auto cut = [&](std::size_t n) { return std::vector<uint8_t>(real.begin(), real.begin() + long(n)); };
  // Offsets: 41 answer name pointer (c0 0c), 43 type, 51 rdlength, 53 rdata.
  auto selfLoop = real;
  // The top two bits 0xC0 make the rdata a compression pointer, and here it points at its own
  // offset.
  selfLoop[53] = 0xC0;
  selfLoop[54] = 53;
  auto forward = real;
  forward[41] = 0xC0;
  forward[42] = 60;
  auto twoStep = real;  // 53 -> 41 -> 53 is impossible: pointers only go backwards
  twoStep[53] = 0xC0;
  twoStep[54] = 41;
  twoStep[41] = 0xC0;
  twoStep[42] = 53;
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> Data;
    uint16_t Id;
  } cases[] = {
      {"wrong id", real, 0x1235},
      {"query, not a response", at(2, 0x04), 0x1234},
      {"error result", at(3, 0x03), 0x1234},
      {"header only cut", cut(11), 0x1234},
      {"question cut", cut(30), 0x1234},
      {"answer header cut", cut(50), 0x1234},
      {"rdlength past the end", at(52, 0x20), 0x1234},
      {"answer count too high", at(7, 2), 0x1234},
      {"pointer to itself", selfLoop, 0x1234},
      {"pointer forwards", forward, 0x1234},
      {"pointer loop", twoStep, 0x1234},
      {"label past the end", at(53, 0x3F), 0x1234},
      {"reserved label type", at(53, 0x80), 0x1234},
  };
  for (auto& c : cases) {
    std::vector<std::string> names;
    // Success with an empty list is allowed; the case fails only if a broken packet yields a name.
    EXPECT_FALSE(DecodeDnsAnswers(c.Data.data(), c.Data.size(), c.Id, DnsTypePTR, names) && !names.empty()) << c.What;
  }
}

TEST(DnsPacket, OtherTypesAreSkippedAndBytesMadeValid)
{
  auto a = Hex(MdnsPtrAnswerHex);
  std::vector<std::string> names;
  auto asA = a;
  asA[44] = 1;  // the answer is now of type A
  // An answer of another type still decodes successfully but adds no name.
  ASSERT_TRUE(DecodeDnsAnswers(asA.data(), asA.size(), 0x1234, DnsTypePTR, names));
  EXPECT_TRUE(names.empty());

  auto odd = a;
  odd[54] = 0xFF;  // first byte of "labcam"
  ASSERT_TRUE(DecodeDnsAnswers(odd.data(), odd.size(), 0x1234, DnsTypePTR, names));
  ASSERT_EQ(names.size(), 1u);
  // The invalid byte must not reach the name unchanged.
  EXPECT_TRUE(g_utf8_validate(names[0].data(), gssize(names[0].size()), nullptr));
}
