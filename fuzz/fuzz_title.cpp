// Web pages from any device: the title is valid UTF-8 of at most 32 characters.
#include "core/discovery/HtmlTitle.h"

#include <glib.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string page(reinterpret_cast<const char*>(data), size);
  std::string title;
  if (ReadHtmlTitle(page, title)) {
    if (!g_utf8_validate(title.data(), gssize(title.size()), nullptr) ||
        g_utf8_strlen(title.data(), gssize(title.size())) > long(MaxTitleChars))
      std::abort();
    if (!title.empty() &&
        (static_cast<unsigned char>(title.front()) <= 32 || static_cast<unsigned char>(title.back()) <= 32))
      std::abort();
  }
  return 0;
}
