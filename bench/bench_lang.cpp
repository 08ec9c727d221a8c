// Start-up cost of the language table: building it from the embedded file, and translating a window's worth
// of texts after a language switch. Budget: under 20 ms to build.
#include "core/base/Lang.h"
#include "core/base/Resources.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main()
{
  using Clock = std::chrono::steady_clock;
  const int runs = 50;
  std::vector<double> build;
  size_t texts = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    TLanguage lang;  // reads "LANGDATA" and "LANG" as the program does at start-up
    build.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    texts = lang.Section("English")->size() - lang.Section("English")->count("");  // not the blank line
  }
  std::sort(build.begin(), build.end());

  TLanguage lang;
  std::vector<std::string> english;
  for (const auto& [key, value] : *lang.Section("English"))
    english.push_back(key);
  lang.SetLanguage("German");
  std::vector<std::string> shown;
  for (const auto& e : english)
    shown.push_back(lang.Translate(e));
  auto t0 = Clock::now();
  size_t lookups = 0;
  for (int i = 0; i < 100; ++i) {
    lang.SetLanguage(i % 2 ? "German" : "French");
    for (auto& s : shown) {
      s = lang.Translate(s);
      ++lookups;
    }
  }
  double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();

  std::printf("language table: %zu sections, %zu texts each\n", lang.SectionOrder().size(), texts);
  std::printf("build from embedded file: min %.3f ms, median %.3f ms, max %.3f ms (%d runs; budget 20 ms)\n",
              build.front(), build[build.size() / 2], build.back(), runs);
  std::printf("re-translation: %.3f us per text (%zu texts)\n", us / static_cast<double>(lookups), lookups);
  return build[build.size() / 2] < 20.0 ? 0 : 1;
}
