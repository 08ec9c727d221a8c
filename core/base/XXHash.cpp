/*
 * Computes a seeded 64-bit hash of a byte buffer. Inputs of 32 bytes or more are consumed in
 * 32-byte stripes by four accumulators, which are then folded into one value. The remaining bytes
 * go through 8-byte, 4-byte and single-byte steps, and a final shift-and-multiply mix ends the
 * hash. Every read goes byte by byte, so neither alignment nor host byte order changes the result.
 */
#include "core/base/XXHash.h"

namespace {

constexpr uint64_t Prime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t Prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t Prime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t Prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t Prime5 = 0x27D4EB2F165667C5ULL;

// Every call in this file passes r between 1 and 31; an r of 0 would shift by 64, which is
// undefined.
inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian reads at any alignment.
inline uint64_t Read64(const uint8_t* p)
{
  uint64_t v = 0;
  // Byte 7 is shifted in first and byte 0 last, so p[0] ends up least significant on any host.
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

inline uint32_t Read32(const uint8_t* p)
{
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t Round(uint64_t acc, uint64_t lane)
{
  acc += lane * Prime2;
  acc = Rotl(acc, 31);
  return acc * Prime1;
}

inline uint64_t MergeRound(uint64_t acc, uint64_t val)
{
  acc ^= Round(0, val);
  return acc * Prime1 + Prime4;
}

}  // namespace

uint64_t XXHash64Calc(const void* buffer, uint32_t length, uint64_t seed)
{
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  const uint8_t* const end = p + length;
  uint64_t h;
  if (length >= 32) {
    uint64_t v1 = seed + Prime1 + Prime2, v2 = seed + Prime2, v3 = seed, v4 = seed - Prime1;
    const uint8_t* const limit = end - 32;
    // Runs while at least 32 bytes remain. For 64 bytes, limit is 32 bytes in, so two stripes run
    // and p stops at end. For 40 bytes, one stripe runs and 8 bytes are left for the tail.
    do {
      v1 = Round(v1, Read64(p));
      v2 = Round(v2, Read64(p + 8));
      v3 = Round(v3, Read64(p + 16));
      v4 = Round(v4, Read64(p + 24));
      p += 32;
    } while (p <= limit);
    h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
    h = MergeRound(h, v1);
    h = MergeRound(h, v2);
    h = MergeRound(h, v3);
    h = MergeRound(h, v4);
  } else {
    h = seed + Prime5;
  }
  h += length;
  // The tail is what the stripes left, or the whole input below 32 bytes. A 13-byte tail gives one
  // 8-byte step, one 4-byte step and one single-byte step.
  while (end - p >= 8) {
    h ^= Round(0, Read64(p));
    h = Rotl(h, 27) * Prime1 + Prime4;
    p += 8;
  }
  if (end - p >= 4) {
    h ^= uint64_t(Read32(p)) * Prime1;
    h = Rotl(h, 23) * Prime2 + Prime3;
    p += 4;
  }
  while (p < end) {
    h ^= uint64_t(*p) * Prime5;
    h = Rotl(h, 11) * Prime1;
    ++p;
  }
  h ^= h >> 33;
  h *= Prime2;
  h ^= h >> 29;
  h *= Prime3;
  h ^= h >> 32;
  return h;
}

// Only forwards to XXHash64Calc, so both names give the same value.
uint64_t XXHash64(const void* buffer, uint32_t length, uint64_t seed) { return XXHash64Calc(buffer, length, seed); }
