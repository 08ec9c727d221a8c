/*
 * Checks the SNMP GET encoder and the message decoder against a captured sysName exchange. The
 * request must match, byte for byte, the one that drew the answer. The answer must decode to its
 * community, request id, error fields and one binding. Malformed copies must be rejected, while
 * NULL, empty, TimeTicks and badly encoded string values must still decode.
 */
#include "core/discovery/Snmp.h"
#include "tests/core/discovery/WireFixtures.h"

#include <gtest/gtest.h>

TEST(Snmp, GetRequestMatchesWhatTheAgentAnswered)
{
  // The request that produced the captured answer.
  auto want = Hex("302702010004067075626c6963a01a02020539020100020100300e300c06082b060102010105000500");
  EXPECT_EQ(EncodeSnmpGet("public", 0x539, SnmpSysNameOid), want);
  // An OID with a non-numeric arc, or with a single arc, cannot be encoded and gives an empty
  // vector.
  EXPECT_TRUE(EncodeSnmpGet("public", 1, "1.3.x").empty());
  EXPECT_TRUE(EncodeSnmpGet("public", 1, "1").empty());

  // Our own request decodes back.
  auto req = EncodeSnmpGet("public", -7, SnmpSysNameOid);
  TSnmpMessage m;
  ASSERT_TRUE(DecodeSnmpMessage(req.data(), req.size(), m));
  EXPECT_EQ(m.PduType, SnmpGetRequest);
  // A negative request id must come back as the same signed value.
  EXPECT_EQ(m.RequestId, -7);
  ASSERT_EQ(m.Bindings.size(), 1u);
  EXPECT_EQ(m.Bindings[0].first, SnmpSysNameOid);
}

TEST(Snmp, RealAnswerDecodes)
{
  auto a = Hex(SnmpSysNameAnswerHex);
  TSnmpMessage m;
  ASSERT_TRUE(DecodeSnmpMessage(a.data(), a.size(), m));
  EXPECT_EQ(m.Version, 0);
  EXPECT_EQ(m.Community, "public");
  EXPECT_EQ(m.PduType, SnmpGetResponse);
  EXPECT_EQ(m.RequestId, 0x539);
  EXPECT_EQ(m.ErrorStatus, 0);
  ASSERT_EQ(m.Bindings.size(), 1u);
  EXPECT_EQ(m.Bindings[0].first, "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(m.Bindings[0].second, "lab-printer");
}

TEST(Snmp, MalformedMessagesAreRejected)
{
  auto real = Hex(SnmpSysNameAnswerHex);
  // Each case copies the real answer with one byte replaced or its tail cut.
  auto at = [&](std::size_t i, uint8_t v) {
    auto c = real;
    c[i] = v;
    return c;
  };
  auto cut = [&](std::size_t n) { return std::vector<uint8_t>(real.begin(), real.begin() + long(n)); };
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> Data;
  } cases[] = {
      {"empty", {}},
      {"outer length past the end", at(1, 0x40)},
      {"long-form length past the end", Hex("3084ffffffff")},
      {"not a sequence", at(0, 0x31)},
      {"community length past the end", at(6, 0x40)},
      {"request id too long", at(16, 0x09)},
      {"value length past the end", at(0x28, 0x20)},
      {"binding list length past the end", at(0x1a, 0x30)},
      {"oid with an unfinished arc", at(0x26, 0x85)},
      {"cut in the value", cut(real.size() - 3)},
      {"binding is not a sequence", at(0x1b, 0x04)},
  };
  // Every form must make the decoder return false.
  for (auto& c : cases) {
    TSnmpMessage m;
    EXPECT_FALSE(DecodeSnmpMessage(c.Data.data(), c.Data.size(), m)) << c.What;
  }
}

TEST(Snmp, ErrorStatusEmptyNameAndOtherValueTypes)
{
  // noSuchName (2) from a version 1 agent, the binding echoed with NULL.
  auto err = Hex("302702010004067075626c6963a21a02020539020102020101300e300c06082b060102010105000500");
  TSnmpMessage m;
  ASSERT_TRUE(DecodeSnmpMessage(err.data(), err.size(), m));
  EXPECT_EQ(m.ErrorStatus, 2);
  EXPECT_EQ(m.ErrorIndex, 1);
  // The NULL value decodes to an empty string.
  EXPECT_EQ(m.Bindings.at(0).second, "");

  auto empty = Hex("302702010004067075626c6963a21a02020539020100020100300e300c06082b060102010105000400");
  ASSERT_TRUE(DecodeSnmpMessage(empty.data(), empty.size(), m));
  EXPECT_EQ(m.ErrorStatus, 0);
  EXPECT_EQ(m.Bindings.at(0).second, "");

  // TimeTicks and an invalid UTF-8 name.
  auto ticks =
      Hex("302c02010004067075626c6963a21f02020539020100020100301330110608"
          "2b0601020101030043050100000000");
  ASSERT_TRUE(DecodeSnmpMessage(ticks.data(), ticks.size(), m));
  // The value is wider than 32 bits and is printed in full as a decimal number.
  EXPECT_EQ(m.Bindings.at(0).second, "4294967296");
  auto bad = Hex(SnmpSysNameAnswerHex);
  bad[bad.size() - 1] = 0xFF;
  ASSERT_TRUE(DecodeSnmpMessage(bad.data(), bad.size(), m));
  // The bad last byte becomes the replacement character U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(m.Bindings.at(0).second, "lab-printe\xEF\xBF\xBD");
}
