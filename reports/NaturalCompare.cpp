/*
 * Compares two strings a piece at a time. Blanks before each piece are skipped and counted, two
 * digit runs compare by value, and any other piece is the text up to the next digit, compared by
 * the locale's collation. The first piece that differs decides; when none does, the shorter string
 * comes first.
 */
#include "reports/NaturalCompare.h"

#include "reports/Encoding.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAscii(std::string_view Text)
{
  for (char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

std::wstring Wide(std::string_view Text)
{
  std::wstring out;
  out.reserve(Text.size());
  for (std::size_t pos = 0; pos < Text.size();)
    out.push_back(static_cast<wchar_t>(DecodeUtf8(Text, pos)));
  return out;
}

// Most runs are short: compare them from the stack, without a heap copy.
int CollateAscii(std::string_view A, std::string_view B)
{
  constexpr std::size_t Small = 128;
  // Both sizes below 128 leave room for the terminating zero, so a 127-byte run still fits the
  // arrays.
  if (A.size() < Small && B.size() < Small) {
    char a[Small], b[Small];
    std::memcpy(a, A.data(), A.size());
    a[A.size()] = '\0';
    std::memcpy(b, B.data(), B.size());
    b[B.size()] = '\0';
    return std::strcoll(a, b);
  }
  return std::strcoll(std::string(A).c_str(), std::string(B).c_str());
}

int Collate(std::string_view A, std::string_view B)
{
  // Pure ASCII goes to strcoll; any byte from 0x80 up sends both texts through UTF-8 decoding to
  // wcscoll.
  if (IsAscii(A) && IsAscii(B))
    return CollateAscii(A, B);
  return std::wcscoll(Wide(A).c_str(), Wide(B).c_str());
}

// The run up to, not including, the next digit or the end.
std::string_view TextRun(std::string_view S, std::size_t From)
{
  std::size_t end = From;
  while (end < S.size() && !IsDigit(S[end]))
    ++end;
  return S.substr(From, end - From);
}

}  // namespace

std::int32_t NaturalCompare(std::string_view S1, std::string_view S2)
{
  std::int32_t result = 0;
  if (!S1.empty() && !S2.empty()) {
    std::size_t i = 0, j = 0;
    while (i < S1.size() && j < S2.size()) {
      int count1 = 0, count2 = 0;
      while (i < S1.size() && S1[i] == ' ') {
        ++i;
        ++count1;
      }
      while (j < S2.size() && S2[j] == ' ') {
        ++j;
        ++count2;
      }
      if (i < S1.size() && j < S2.size() && IsDigit(S1[i]) && IsDigit(S2[j])) {
        // Double precision, as the ordering is defined: runs beyond fifteen digits round.
        double value1 = 0, value2 = 0;
        for (; i < S1.size() && IsDigit(S1[i]); ++i, ++count1)
          value1 = value1 * 10 + (S1[i] - '0');
        for (; j < S2.size() && IsDigit(S2[j]); ++j, ++count2)
          value2 = value2 * 10 + (S2[j] - '0');
        // Equal values fall back to the counts, which include the skipped blanks: "007" against
        // "7" gives counts 3 and 1, so "007" comes first, as " 7" does before "7".
        if (value1 < value2)
          result = -1;
        else if (value1 > value2)
          result = 1;
        else if (count1 > count2)
          result = -1;  // 007 before 7
        else if (count1 < count2)
          result = 1;
      } else {
        std::string_view run1 = TextRun(S1, i);
        std::string_view run2 = TextRun(S2, j);
        if (run1 != run2)
          result = Collate(run1, run2);
        // Runs that collate as equal still advance, so the loop moves past them even when their
        // bytes differ.
        if (result == 0) {
          i += run1.size();
          j += run2.size();
        }
      }
      if (result != 0)
        break;
    }
  }
  // Reached with no difference, e.g. "a" against "a1": the text runs match and S1 is used up, so
  // the shorter "a" gets -1; an empty string also lands here.
  if (result == 0 && S1.size() != S2.size())
    result = S1.size() < S2.size() ? -1 : 1;
  return result;
}
