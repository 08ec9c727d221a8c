// The rules of the desktop program stay free of the toolkit: no source of theirs names a toolkit header,
// and a program built from them alone (this one, linked like every rules test) loads no toolkit library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

TEST(RulesLayer, NoSourceIncludesAToolkitOrWindowHeader)
{
  const std::regex Include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  // The toolkit and its C++ bindings, and the program's own windows and desktop bindings above the rules.
  const std::regex Forbidden(
      R"(^(gtk|gtkmm|gdk|gdkmm|glibmm|giomm|sigc\+\+|pangomm|atkmm|libsecret|app/windows|app/desktop)(/|\.h|-))");
  int Sources = 0;
  for (const auto& E : fs::directory_iterator(fs::path(SKW_SOURCE_DIR) / "app" / "rules")) {
    ++Sources;
    std::ifstream In(E.path());
    std::string Line;
    for (int No = 1; std::getline(In, Line); ++No) {
      std::smatch M;
      if (std::regex_search(Line, M, Include)) {
        std::string Header = M[1];
        EXPECT_FALSE(std::regex_search(Header, Forbidden)) << E.path().filename() << ":" << No << " " << Header;
      }
    }
  }
  EXPECT_GT(Sources, 10);
}

TEST(RulesLayer, ProgramOfTheRulesLoadsNoToolkitLibrary)
{
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  int Lines = 0;
  for (; std::getline(Maps, Line); ++Lines)
    for (const char* Lib : {"libgtk-3", "libgdk-3", "libgtkmm", "libglibmm", "libgiomm", "libsigc"})
      EXPECT_EQ(Line.find(Lib), std::string::npos) << Line;
  EXPECT_GT(Lines, 0);
}
