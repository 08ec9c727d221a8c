/*
 * Compares XXHash64 with the library's XXH64 for every length from 0 to 100, several seeds and
 * unaligned start offsets. It also checks the empty and null inputs and two six-byte addresses
 * that differ in one bit.
 */
#include "core/base/XXHash.h"

#include <gtest/gtest.h>

// The library's own implementation, compiled in from its header, is the oracle.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>
#include <vector>

TEST(XXHash, MatchesTheReferenceForEveryLengthSeedAndAlignment)
{
  // Eight spare bytes let the largest offset, 6, still read 100 bytes.
  std::vector<uint8_t> data(100 + 8);
  uint32_t x = 2463534242u;
  for (uint8_t& b : data) {
    // Xorshift steps from a fixed start fill the buffer with the same pseudo-random bytes on every
    // run, so a failure can be reproduced.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  const uint64_t seeds[] = {0, 1, 0x9E3779B185EBCA87ULL, 0xFFFFFFFFFFFFFFFFULL, 123456789};
  for (uint64_t seed : seeds)
    for (uint32_t offset = 0; offset < 8; offset += 3)  // unaligned starts too
      for (uint32_t len = 0; len <= 100; ++len)
        ASSERT_EQ(XXHash64(data.data() + offset, len, seed), XXH64(data.data() + offset, len, seed))
            << "length " << len << " seed " << seed << " offset " << offset;
}

TEST(XXHash, KnownDigestsAndMacAddresses)
{
  EXPECT_EQ(XXHash64("", 0, 0), 0xEF46DB3751D8E999ULL);  // the published digest of the empty input
  // A null pointer with length zero must hash the same as the empty input.
  EXPECT_EQ(XXHash64(nullptr, 0, 0), 0xEF46DB3751D8E999ULL);
  const uint8_t a[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const uint8_t b[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
  EXPECT_NE(XXHash64(a, 6, 0), XXHash64(b, 6, 0));
  EXPECT_EQ(XXHash64(a, 6, 0), XXHash64(a, 6, 0));
  // XXHash64Calc must give the same value as XXHash64 for the same bytes and seed.
  EXPECT_EQ(XXHash64(a, 6, 0), XXHash64Calc(a, 6, 0));
}
