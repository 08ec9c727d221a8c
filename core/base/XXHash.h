#pragma once
// The published 64-bit xxHash (XXH64) of a byte buffer.
#include <cstdint>

// Reads exactly length bytes from buffer, at any alignment; no state between calls.
uint64_t XXHash64(const void* buffer, uint32_t length, uint64_t seed);
uint64_t XXHash64Calc(const void* buffer, uint32_t length, uint64_t seed);
