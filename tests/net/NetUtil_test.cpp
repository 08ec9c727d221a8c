// Address and MAC values and their text forms.
#include "net/NetUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unordered_set>

namespace {

// Builds values independently of the code under test.
TIPAddr A(const char* text)
{
  TIPAddr a;
  if (std::strchr(text, ':')) {
    a.AddrType = atIPv6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &a.V6), 1) << text;
  } else {
    a.AddrType = atIPv4;
    EXPECT_EQ(inet_pton(AF_INET, text, &a.V4), 1) << text;
  }
  return a;
}
uint32_t V4(const char* text) { return A(text).V4; }
TIn6_addr V6(const char* text) { return A(text).V6; }
// Fills Octets left to right, so the first value in the list becomes the first octet written in
// text, e.g. M({0x00, 0x1A, ...}) prints as 00:1A:....
THWAddr M(std::initializer_list<int> o)
{
  THWAddr m;
  int i = 0;
  for (int b : o)
    m.Octets[i++] = static_cast<uint8_t>(b);
  return m;
}
TIPAddr Unknown()
{
  TIPAddr a = A("10.0.0.1");
  // Family 7 is outside the known types, so this value checks each method's fallback when the
  // family is not recognised, even though its bytes still hold 10.0.0.1.
  a.AddrType = static_cast<TAddrType>(7);
  return a;
}

TEST(Values, ByteOrder)
{
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  EXPECT_EQ(SwapBytes16(0x1122), 0x2211);
  // V4 keeps the address in network order, so turning it to host order gives 192=0xC0, 168=0xA8,
  // 1, 2 from the high byte down.
  EXPECT_EQ(IPv4ToHostOrder(V4("192.168.1.2")), 0xC0A80102u);
  EXPECT_EQ(HostOrderToIPv4(0xC0A80102u), V4("192.168.1.2"));
  // The sixteen bytes split into two 64-bit halves, and the first eight bytes land in Hi.
  TUInt128 n = IPv6ToHostOrder(V6("0102:0304:0506:0708:090a:0b0c:0d0e:0f10"));
  EXPECT_EQ(n.Hi, 0x0102030405060708ull);
  EXPECT_EQ(n.Lo, 0x090a0b0c0d0e0f10ull);
  // the high half decides before the low half
  TUInt128 a{~0ull, 1}, b{0, 2};
  EXPECT_TRUE(UInt128Less(a, b));
  EXPECT_FALSE(UInt128Less(b, a));
  EXPECT_TRUE(UInt128LessOrEqual(a, a));
  EXPECT_TRUE(UInt128GreaterOrEqual(b, a));
  EXPECT_FALSE(UInt128Equal(a, b));
}

TEST(Values, AddressPredicates)
{
  struct Case
  {
    const char* addr;
    bool broadcast, network, priv;
  } cases[] = {
      {"192.168.1.255", true, false, true},  {"192.168.1.254", false, false, true},  {"10.0.0.0", false, true, true},
      {"10.0.1.0", false, true, true},       {"172.15.255.255", true, false, false}, {"172.16.0.0", false, true, true},
      {"172.31.255.255", true, false, true}, {"172.32.0.0", false, true, false},     {"8.8.8.8", false, false, false},
      {"ff02::1", true, false, false},       {"ff02:1234::5:1", true, false, false}, {"ff02::2", false, false, false},
      {"ff05::1", false, false, false},      {"fe80::", false, true, false},         {"fe80::1", false, false, false},
      {"fc00::1", false, false, true},       {"fdff::1", false, false, true},
  };
  for (const Case& c : cases) {
    TIPAddr a = A(c.addr);
    EXPECT_EQ(a.IsBroadcast(), c.broadcast) << c.addr;
    EXPECT_EQ(a.IsNetwork(), c.network) << c.addr;
    EXPECT_EQ(a.IsPrivate(), c.priv) << c.addr;
  }
  // With an unknown family, every predicate answers false, IsEmpty included.
  TIPAddr u = Unknown();
  EXPECT_FALSE(u.IsBroadcast() || u.IsNetwork() || u.IsPrivate() || u.IsEmpty());
}

TEST(Values, EmptyAndEqualityAcrossFamilies)
{
  TIPAddr z4 = TIPAddr::FromIPv4(0), z6 = TIPAddr::FromIPv6(ZeroIPv6);
  EXPECT_TRUE(z4.IsEmpty());
  EXPECT_TRUE(z6.IsEmpty());
  // Both are empty, yet they differ in family, so they are not equal; a default TIPAddr equals the
  // IPv4 zero.
  EXPECT_FALSE(z4 == z6);
  EXPECT_TRUE(TIPAddr() == z4);
  // A value of unknown family is not even equal to itself.
  EXPECT_FALSE(Unknown() == Unknown());
  // built values are cleared: an IPv4 address made from a used IPv6 value compares by bytes too
  TIPAddr a = TIPAddr::FromIPv6(V6("ffff::ffff"));
  a = TIPAddr::FromIPv4(V4("10.0.0.1"));
  EXPECT_TRUE(a.SameBytes(A("10.0.0.1")));
}

TEST(Values, Order)
{
  struct Case
  {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"10.0.0.1", "::1", true},
      {"::1", "10.0.0.1", false},
      {"9.255.255.255", "10.0.0.0", true},  // stored V4 of the first is the larger number
      {"10.0.0.0", "9.255.255.255", false},
      {"10.0.0.1", "10.0.0.1", false},
      {"::ffff", "1::", true},
      {"1::", "::ffff", false},
      {"fe80::1", "fe80::2", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(A(c.a) < A(c.b), c.less) << c.a << " < " << c.b;
  // Unknown family sorts neither before nor after an IPv4 value.
  EXPECT_FALSE(Unknown() < A("10.0.0.1"));
  EXPECT_FALSE(A("10.0.0.1") < Unknown());
}

TEST(Values, RangesAndPairs)
{
  // Both ends of the range are inclusive, and a range whose ends differ in family contains
  // nothing.
  EXPECT_TRUE(A("10.0.0.5").InRange(A("10.0.0.1"), A("10.0.0.5")));
  EXPECT_FALSE(A("10.0.0.6").InRange(A("10.0.0.1"), A("10.0.0.5")));
  EXPECT_FALSE(A("10.0.0.5").InRange(A("10.0.0.1"), A("::1")));
  EXPECT_TRUE(A("fe80::5").InRange(A("fe80::1"), A("fe80::1:0")));
  EXPECT_FALSE(A("fe80::5").InRange(A("fe80::6"), A("fe80::1:0")));

  struct Case
  {
    const char *first, *last;
    bool valid;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5", true}, {"10.0.0.9", "10.0.0.1", false}, {"0.0.0.0", "10.0.0.1", false},
      {"10.0.0.1", "0.0.0.0", false}, {"10.0.0.1", "::1", true},       {"::1", "10.0.0.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TIPAddrPair::Create(A(c.first), A(c.last)).IsValid(), c.valid) << c.first << " - " << c.last;
}

TEST(Values, SubnetRange)
{
  struct Case
  {
    const char *addr, *mask;
    bool ok;
    const char *first, *last;
  } cases[] = {
      {"192.168.1.77", "255.255.255.0", true, "192.168.1.0", "192.168.1.255"},
      {"192.168.1.77", "255.255.255.255", true, "192.168.1.77", "192.168.1.77"},
      {"192.168.1.77", "255.255.255.254", true, "192.168.1.76", "192.168.1.77"},
      {"10.1.2.3", "255.0.255.0", true, "10.0.2.0", "10.1.1.255"},  // non-contiguous: 16 bits
      {"200.1.2.3", "128.0.0.0", true, "128.0.0.0", "255.255.255.255"},
      {"0.0.0.0", "255.255.255.0", false, nullptr, nullptr},
      {"192.168.1.77", "0.0.0.0", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The 0xDEADBEEF sentinel shows that a refused address or mask leaves first untouched.
    uint32_t first = 0xDEADBEEF, last = 0xDEADBEEF;
    ASSERT_EQ(GetSubnetRange(V4(c.addr), V4(c.mask), first, last), c.ok) << c.addr << "/" << c.mask;
    if (c.ok) {
      EXPECT_EQ(IPv4ToStr(first), c.first) << c.addr << "/" << c.mask;
      EXPECT_EQ(IPv4ToStr(last), c.last) << c.addr << "/" << c.mask;
    } else {
      EXPECT_EQ(first, 0xDEADBEEFu);
    }
  }
  EXPECT_EQ(CountMaskBits(V4("255.0.255.0")), 16);
  EXPECT_EQ(CountMaskBits(0xFFFFFFFFu), 32);
}

TEST(Values, MacNumbersOrderAndHash)
{
  THWAddr m = M({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  // The first octet is the most significant byte of the number.
  EXPECT_EQ(m.AsInt64(), 0x001122334455ull);
  EXPECT_EQ(M({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).AsInt64(), 0xFFFFFFFFFFFFull);
  THWAddr lo = M({0, 0, 0, 0, 0, 1}), hi = M({1, 0, 0, 0, 0, 0});
  // Compare answers -1, 0 or 1, deciding on the first octet that differs.
  EXPECT_EQ(CompareHWAddr(lo, hi), -1);
  EXPECT_EQ(CompareHWAddr(hi, lo), 1);
  EXPECT_EQ(CompareHWAddr(lo, lo), 0);
  EXPECT_TRUE(lo < hi && hi > lo && !(lo == hi));
  EXPECT_TRUE(ZeroHWAddr.IsEmpty());
  EXPECT_FALSE(lo.IsEmpty());
  m.SetByte(5, 0xAB);
  EXPECT_EQ(m.GetByte(5), 0xAB);
  // Index 6 is past the sixth and last octet, so GetByte throws instead of reading out of range.
  EXPECT_THROW(m.GetByte(6), std::out_of_range);

  std::unordered_set<THWAddr> macs{lo, hi, lo};
  EXPECT_EQ(macs.size(), 2u);
  std::unordered_set<TIPAddr> addrs{A("10.0.0.1"), A("10.0.0.1"), A("::a00:1")};
  EXPECT_EQ(addrs.size(), 2u);
}

TEST(Values, AddressListSearchesRawBytes)
{
  TIPAddrList list;
  list.Add(A("10.0.0.1"));
  list.Add(A("fe80::1"));
  // IndexOf gives the position of the first match, or -1 when nothing matches.
  EXPECT_EQ(list.IndexOf(A("fe80::1")), 1);
  EXPECT_EQ(list.IndexOf(A("10.0.0.2")), -1);
  // an IPv4 and an IPv6 value with the same leading bytes are different
  TIn6_addr v6{};
  // Copies the four stored IPv4 bytes into the front of a zeroed IPv6 value.
  std::memcpy(&v6, &list[0].V4, 4);
  EXPECT_FALSE(list.Contains(TIPAddr::FromIPv6(v6)));
  EXPECT_EQ(list.Count(), 2);
}

// ---------------------------------------------------------------------------------------------

TEST(TextForms, Printing)
{
  struct Case
  {
    std::string got, want;
  } cases[] = {
      {IPv4ToStr(V4("192.168.1.1")), "192.168.1.1"},
      {IPv4ToStr(0), "0.0.0.0"},
      {IPv4ToStr(V4("255.255.255.255")), "255.255.255.255"},
      {IPv6ToStr(ZeroIPv6), "::"},
      {IPv6ToStr(V6("0:0:0:0:0:0:0:1")), "::1"},
      {IPv6ToStr(V6("1:0:0:0:0:0:0:0")), "1::"},
      {IPv6ToStr(V6("FE80:0:0:0:0:0:0:ABCD")), "fe80::abcd"},
      {IPv6ToStr(V6("2001:0db8:0:0:1:0:0:1")), "2001:db8::1:0:0:1"},
      {IPv6ToStr(V6("1:0:0:2:0:0:0:3")), "1:0:0:2::3"},
      {IPv6ToStr(V6("1:0:2:3:4:5:6:7")), "1::2:3:4:5:6:7"},
      {IPv6ToStr(V6("1:2:3:4:5:6:7:0")), "1:2:3:4:5:6:7::"},
      {IPv6ToStr(V6("0:2:3:4:5:6:7:8")), "::2:3:4:5:6:7:8"},
      {IPv6ToStr(V6("1:2:3:4:5:6:7:8")), "1:2:3:4:5:6:7:8"},
      {IPv6ToStr(V6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {IPAddrToStr(A("fe80::1")), "fe80::1"},
      {IPAddrToStr(Unknown()), ""},
      {IPAddrToURLStr(A("10.0.0.1")), "10.0.0.1"},
      {IPAddrToURLStr(A("fe80::1")), "[fe80::1]"},
      {IPAddrToURLStr(Unknown()), ""},
      {HWAddrToStr(M({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), ':'), "00:1A:2B:3C:4D:5E"},
      {HWAddrToStr(M({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), '-'), "00-1A-2B-3C-4D-5E"},
      {HWAddrToStr(M({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), '\0'), "001A2B3C4D5E"},
      {M({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}).ToString(), "001A2B3C4D5E"},
  };
  // In IPv6 printing the longest zero run is replaced by "::", and the first run wins a tie
  // (2001:db8::1:0:0:1). A single zero group is compressed too, and hex is lower case. For MAC
  // text a '\0' separator means none at all.
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.want);
}

TEST(TextForms, ReadIPv4)
{
  struct Case
  {
    const char* text;
    const char* want;  // nullptr: false
  } cases[] = {
      {"192.168.1.1", "192.168.1.1"},
      {" 10.0.0.1 ", "10.0.0.1"},
      {"10 0 0 1", "10.0.0.1"},
      {"\t10 . 0 .0. 1\n", "10.0.0.1"},
      {"010.000.000.001", "10.0.0.1"},
      {"0x0A.0.0.1", "10.0.0.1"},
      {"$0A.X0.x1.0XfF", "10.0.1.255"},
      {"%1010.&17.+0.1", "10.15.0.1"},
      {"10.0.0.1.5", "10.0.0.1"},
      {"10.0.0.1.", "10.0.0.1"},
      {"\"10\".0.0.1", "10.0.0.1"},
      {"10.0.0", nullptr},
      {"10..0.1", nullptr},
      {"10. .0.1", nullptr},
      {".10.0.0.1", nullptr},
      {"10.0.0.256", nullptr},
      {"-1.0.0.1", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"a.b.c.d", nullptr},
      {"10.0.0.1x", nullptr},
      {"0x.0.0.1", nullptr},
      {"$.0.0.1", nullptr},
      {"99999999999999999999999.0.0.1", nullptr},
      {"%2.0.0.1", nullptr},
      {"&8.0.0.1", nullptr},
  };
  for (const Case& c : cases) {
    uint32_t v = 0x01020304;
    // The reader is lenient. It skips whitespace, reads leading zeros as decimal, takes 0x, x, X
    // or $ as hex, % as binary (%1010 = 10) and & as octal (&17 = 15), and ignores groups after
    // the fourth. It fails on a missing or empty group, a value above 255, a sign, a prefix with
    // no digits, or a digit outside its base (%2, &8).
    bool ok = TryStrToIPv4(c.text, v);
    EXPECT_EQ(ok, c.want != nullptr) << "'" << c.text << "'";
    if (ok && c.want) {
      EXPECT_EQ(IPv4ToStr(v), c.want) << "'" << c.text << "'";
    }
    // StrToIPv4 does not throw: on failure it yields 0.0.0.0.
    EXPECT_EQ(IPv4ToStr(StrToIPv4(c.text)), c.want ? c.want : "0.0.0.0") << "'" << c.text << "'";
  }
}

TEST(TextForms, ReadIPv6)
{
  struct Case
  {
    const char* text;
    const char* want;  // in the form inet_pton reads; nullptr: false
  } cases[] = {
      {"::1", "::1"},
      {"fe80::1:2", "fe80::1:2"},
      {"1::", "1::"},
      {"::", "::"},
      {"FE80::ABCD", "fe80::abcd"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3", "1:2:3::"},
      {"12345::1", "2345::1"},
      {"00000000000000000000001::", "1::"},
      {"1::2::3", "1::3"},
      {" fe80::1 ", "fe80::1"},
      {"::2:3:4:5:6:7:8", nullptr},
      {"1:2:3:4:5:6:7::", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"fe80::1%eth0", nullptr},
      {"::ffff:1.2.3.4", nullptr},
      {"g::1", nullptr},
      {"1::g", nullptr},
      {"10000000000000000::1", nullptr},  // above 64 bits
      {"", nullptr},
      {"  ", nullptr},
  };
  for (const Case& c : cases) {
    TIn6_addr v;
    // The 0xAA fill makes any group the reader leaves unwritten show up as aaaa in the comparison.
    std::memset(&v, 0xAA, sizeof v);
    // Per the table, a group with too many digits keeps only its last four hex digits (12345 reads
    // as 2345), but one worth more than 64 bits fails. Missing trailing groups read as zero. Zone
    // suffixes and embedded IPv4 fail.
    bool ok = TryStrToIPv6(c.text, v);
    EXPECT_EQ(ok, c.want != nullptr) << "'" << c.text << "'";
    if (c.want) {
      EXPECT_EQ(IPv6ToStr(v), IPv6ToStr(V6(c.want))) << "'" << c.text << "'";
    }
    // StrToIPv6 yields :: on failure rather than throwing.
    EXPECT_EQ(IPv6ToStr(StrToIPv6(c.text)), c.want ? IPv6ToStr(V6(c.want)) : "::") << "'" << c.text << "'";
  }
}

TEST(TextForms, PrintedIPv6ReadsBack)
{
  // every printed form with at most six written groups reads back to the same value
  for (const char* text :
       {"::", "::1", "1::", "fe80::abcd", "2001:db8::1:0:0:1", "1:0:0:2::3", "1::2:3:4:5:6:7", "1:2:3:4:5:6:7:8"}) {
    TIn6_addr v;
    // Each form goes through the printer and back through the reader, then is compared with the
    // inet_pton value.
    ASSERT_TRUE(TryStrToIPv6(IPv6ToStr(V6(text)), v)) << text;
    EXPECT_TRUE(v == V6(text)) << text;
  }
}

TEST(TextForms, GuessFamily)
{
  struct Case
  {
    const char* text;
    TAddrType type;
    const char* want;
  } cases[] = {
      {"10.0.0.1", atIPv4, "10.0.0.1"},
      {"fe80::1", atIPv6, "fe80::1"},
      {"10.0.0.300", atIPv4, "0.0.0.0"},
      {"10.0.0.1:80", atIPv6, "::"},
  };
  for (const Case& c : cases) {
    TIPAddr a = StrToIPAddr(c.text);
    EXPECT_EQ(a.AddrType, c.type) << c.text;
    EXPECT_EQ(IPAddrToStr(a), c.want) << c.text;
    EXPECT_TRUE(TIPAddr::FromString(c.text).SameBytes(a)) << c.text;
  }
  for (const std::string text : {"router", ""}) {
    try {
      StrToIPAddr(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      // The message must match the thrown text character for character, including the quoted
      // input.
      EXPECT_EQ(std::string(e.what()), "Unrecoginised IP address format (" + text + ")");
    }
  }
}

TEST(TextForms, ReadMac)
{
  const THWAddr want = M({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
  struct Case
  {
    const char* text;
    THWAddr mac;
    bool valid;
  } cases[] = {
      {"00:1a:2b:3c:4d:5e", want, true},
      {"00-1A-2B-3C-4D-5E", want, true},
      {"001A.2B3C.4D5E", want, true},
      {"001a2b3c4d5e", want, true},
      {"0:01A-2B.3C:4D5::E", want, true},  // separators may stand anywhere
      {"ZZ:1A:2B:3C:4D:5E", want, true},   // a bad pair reads as 0
      {"00 1A 2B 3C 4D 5E", ZeroHWAddr, false},
      {"00:1A:2B:3C:4D", ZeroHWAddr, false},
      {"00:1A:2B:3C:4D:5E:6F", ZeroHWAddr, false},
      {"00:00:00:00:00:00", ZeroHWAddr, false},
      {"", ZeroHWAddr, false},
      {"01:02:03:04:05:06", M({1, 2, 3, 4, 5, 6}), true},
  };
  for (const Case& c : cases) {
    // Separators are dropped wherever they stand and exactly twelve hex digits must remain; a
    // space in the text fails the read. An all-zero result counts as invalid.
    EXPECT_EQ(StrToHWAddr(c.text), c.mac) << c.text;
    THWAddr got = M({9, 9, 9, 9, 9, 9});
    EXPECT_EQ(TryStrToHWAddr(c.text, got), c.valid) << c.text;
    // Starting from 9s shows that a failed read writes ZeroHWAddr into the output rather than
    // leaving it as it was.
    EXPECT_EQ(got, c.mac) << c.text;
    EXPECT_EQ(IsHWAddrStr(c.text), c.valid) << c.text;
  }
}

TEST(TextForms, SplitDelimited)
{
  using V = std::vector<std::string>;
  struct Case
  {
    const char* text;
    V items;
  } cases[] = {
      {"", V{}},
      {"   ", V{}},
      {"a.b", V{"a", "b"}},
      {".a", V{"", "a"}},
      {"a.", V{"a", ""}},
      {"a..b", V{"a", "", "b"}},
      {"a . . b", V{"a", "", "b"}},
      {"a b", V{"a", "b"}},
      {"\"x.y\".z", V{"x.y", "z"}},
      {"\"a\"\"b\"", V{"a\"b"}},
      {"\"open", V{"open"}},
      {"a\"b", V{"a\"b"}},
  };
  // Items are trimmed of spaces, and a space alone also splits (a b). Quotes protect the
  // delimiter, a doubled quote yields one quote, an unclosed quote runs to the end, and a quote
  // inside an unquoted item stays as written.
  for (const Case& c : cases)
    EXPECT_EQ(SplitDelimited(c.text, '.'), c.items) << "'" << c.text << "'";
}

}  // namespace
