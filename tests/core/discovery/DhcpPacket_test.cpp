/*
 * Checks DecodeDhcpRequest against hand-built BOOTP messages. Request builds each message from a
 * zeroed fixed part, the magic cookie and the given option bytes. The first test lists messages
 * that must decode, each with its expected address and hardware address. The second lists messages
 * that must be rejected. Each case's text is streamed into its failure messages.
 */
#include "core/discovery/DhcpPacket.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// A BOOTP request as udhcpc sends it: op 1, htype 1, hlen 6, MAC 00:15:5d:01:02:03, the cookie,
// then the given option bytes.
std::vector<uint8_t> Request(std::initializer_list<uint8_t> options, uint8_t op = 1, uint8_t htype = 1,
                             uint8_t hlen = 6, std::initializer_list<uint8_t> ciaddr = {0, 0, 0, 0})
{
  // 236 bytes is the fixed part, so the cookie fills offsets 236 to 239 and the options follow it;
  // ciaddr sits at offset 12 and chaddr at 28.
  std::vector<uint8_t> p(236, 0);
  p[0] = op;
  p[1] = htype;
  p[2] = hlen;
  p[4] = 0x3a;  // xid
  std::copy(ciaddr.begin(), ciaddr.end(), p.begin() + 12);
  // Eight bytes are written, so hlen alone decides how many become the MAC: hlen 8 still yields
  // the six in Mac, and hlen 4 yields 00:15:5d:01 then two zeros.
  const uint8_t chaddr[] = {0x00, 0x15, 0x5d, 0x01, 0x02, 0x03, 0xAA, 0xBB};
  std::copy(std::begin(chaddr), std::end(chaddr), p.begin() + 28);
  p.insert(p.end(), {0x63, 0x82, 0x53, 0x63});
  p.insert(p.end(), options);
  return p;
}

using A4 = std::array<uint8_t, 4>;
using M6 = std::array<uint8_t, 6>;
const M6 Mac = {0x00, 0x15, 0x5d, 0x01, 0x02, 0x03};

}  // namespace

TEST(DhcpPacket, RequestsThatAreTaken)
{
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> Data;
    A4 Address;
    M6 MAC;
  } cases[] = {
      {"DHCPREQUEST with option 50",
       Request({53, 1, 3, 61, 7, 1, 0, 0x15, 0x5d, 1, 2, 3, 50, 4, 10, 200, 0, 77, 12, 3, 'c', 'a', 'm', 255}),
       {10, 200, 0, 77},
       Mac},
      {"renewing DHCPREQUEST uses ciaddr", Request({53, 1, 3, 255}, 1, 1, 6, {10, 200, 0, 9}), {10, 200, 0, 9}, Mac},
      {"plain BOOTP request, pads before the end",
       Request({0, 0, 255}, 1, 1, 6, {10, 200, 0, 5}),
       {10, 200, 0, 5},
       Mac},
      {"option 50 wins over ciaddr",
       Request({50, 4, 10, 200, 0, 8, 53, 1, 3}, 1, 1, 6, {10, 200, 0, 9}),
       {10, 200, 0, 8},
       Mac},
      {"no end option", Request({53, 1, 3}), {0, 0, 0, 0}, Mac},
      {"hlen 8 copies six bytes", Request({255}, 1, 1, 8), {0, 0, 0, 0}, Mac},
      {"hlen 4 leaves two bytes zero", Request({255}, 1, 1, 4), {0, 0, 0, 0}, {0x00, 0x15, 0x5d, 0x01, 0, 0}},
      {"an unknown option that runs past the end ends the walk", Request({53, 1, 3, 12, 40, 'x'}), {0, 0, 0, 0}, Mac},
      {"nothing after the cookie", Request({}), {0, 0, 0, 0}, Mac},
  };
  for (auto& c : cases) {
    TDhcpRequest r;
    // ASSERT ends the test at the first rejected case, since r would then hold nothing worth
    // comparing.
    ASSERT_TRUE(DecodeDhcpRequest(c.Data.data(), c.Data.size(), r)) << c.What;
    EXPECT_EQ(r.Address, c.Address) << c.What;
    EXPECT_EQ(r.MAC, c.MAC) << c.What;
  }
}

TEST(DhcpPacket, MessagesThatAreDropped)
{
  auto shortFixed = Request({});
  // 235 is one byte short of the fixed part.
  shortFixed.resize(235);
  auto noCookie = Request({});
  // 238 keeps only the first two cookie bytes.
  noCookie.resize(238);
  auto badCookie = Request({53, 1, 3});
  // Offset 239 is the cookie's last byte, so only that byte differs from 0x63.
  badCookie[239] = 0x64;
  struct TCase
  {
    const char* What;
    std::vector<uint8_t> Data;
  } cases[] = {
      {"DHCPDISCOVER", Request({53, 1, 1, 255})},
      {"DHCPINFORM", Request({53, 1, 8, 255})},
      {"DHCPRELEASE", Request({53, 1, 7, 255})},
      {"BOOTP reply", Request({53, 1, 3, 255}, 2)},
      {"not Ethernet", Request({53, 1, 3, 255}, 1, 6)},
      {"option 50 of length 3", Request({50, 3, 10, 200, 0, 255})},
      {"option 53 of length 2", Request({53, 2, 3, 0, 255})},
      {"option 50 value past the end", Request({50, 4, 10, 200})},
      {"option 53 value past the end", Request({53, 1})},
      {"length byte past the end", Request({12})},
      {"fixed part short", shortFixed},
      {"cookie cut", noCookie},
      {"wrong cookie", badCookie},
  };
  for (auto& c : cases) {
    TDhcpRequest r;
    EXPECT_FALSE(DecodeDhcpRequest(c.Data.data(), c.Data.size(), r)) << c.What;
  }
}
