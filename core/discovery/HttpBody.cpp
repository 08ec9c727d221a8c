#include "core/discovery/HttpBody.h"

std::size_t AppendBoundedBody(char* ptr, std::size_t size, std::size_t n, void* user)
{
  auto* body = static_cast<TBoundedBody*>(user);
  std::size_t len = size * n;
  if (body->Data.size() + len > body->Limit) {
    body->Data.append(ptr, body->Limit - body->Data.size());
    body->Cut = true;
    return 0;  // a short count makes libcurl end the transfer
  }
  body->Data.append(ptr, len);
  return len;
}
