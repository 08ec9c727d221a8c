#pragma once
// Natural-order comparison: digit runs compare as numbers, the text between them by the locale.

#include <cstdint>
#include <string_view>

// Negative when S1 comes first, zero when equal in this order, positive when S2 comes first.
// Numbers, blank counts and lengths give -1 or 1; the locale's collation gives its own value.
std::int32_t NaturalCompare(std::string_view S1, std::string_view S2);
