#pragma once
// A response body read through libcurl and bounded in size: past the limit the transfer stops,
// the first Limit bytes are kept and Cut is set. Callers decide whether a cut body counts.
#include <cstddef>
#include <string>

struct TBoundedBody
{
  explicit TBoundedBody(std::size_t limit) : Limit(limit) {}
  std::string Data;
  std::size_t Limit;
  bool Cut = false;
};

// CURLOPT_WRITEFUNCTION for a TBoundedBody passed as CURLOPT_WRITEDATA.
std::size_t AppendBoundedBody(char* ptr, std::size_t size, std::size_t n, void* body);
