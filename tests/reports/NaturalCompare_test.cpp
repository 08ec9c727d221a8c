#include "reports/NaturalCompare.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

struct Ordered
{
  std::string first, second;
};

// Orderings that hold in every locale: first comes before second.
const Ordered Everywhere[] = {
    {"file2", "file10"},
    {"file10", "file10a"},
    {"x9", "x10"},
    {"007", "7"},
    {"07", "7"},
    {"7", "08"},
    {"08", "9"},
    {" 7", "7"},
    {"x 5", "x 12"},
    {"9a", "10"},
    {"1", "a"},
    {"1", "a1"},
    {"abc", "abc1"},
    {"abc01", "abc1"},
    {"1a", "1b"},
    {"a2b", "a10a"},
    {"", "a"},
    {"", " "},
    {"host-2.lan", "host-11.lan"},
    {"192.168.1.9", "192.168.1.10"},
};

// Orderings of the C locale, where collation compares bytes or code points.
const Ordered CLocale[] = {
    {"a7", "a 7"},
    {"B1", "a1"},
    {"f1",
     "\xC3\xA9"
     "1"},  // f before é
};

// Orderings of a UTF-8 English locale, where collation follows the alphabet.
const Ordered EnglishLocale[] = {
    {"a1", "B1"},
    {"\xC3\xA9"
     "1",
     "f1"},  // é before f
    {"\xC3\xA9t\xC3\xA9 2", "\xC3\xA9t\xC3\xA9 10"},
};

void ExpectOrdered(const Ordered* Begin, const Ordered* End, const char* Locale)
{
  for (const Ordered* o = Begin; o != End; ++o) {
    EXPECT_LT(NaturalCompare(o->first, o->second), 0)
        << '"' << o->first << "\" vs \"" << o->second << "\" in " << Locale;
    EXPECT_GT(NaturalCompare(o->second, o->first), 0)
        << '"' << o->second << "\" vs \"" << o->first << "\" in " << Locale;
  }
}

class NaturalOrder : public testing::TestWithParam<const char*>
{
protected:
  void SetUp() override
  {
    FSaved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr) << "locale " << GetParam() << " is not installed";
  }
  void TearDown() override { std::setlocale(LC_ALL, FSaved.c_str()); }
  std::string FSaved;
};

TEST_P(NaturalOrder, OrderingsThatHoldInEveryLocale)
{
  ExpectOrdered(std::begin(Everywhere), std::end(Everywhere), GetParam());
}

TEST_P(NaturalOrder, EqualTexts)
{
  for (const char* s : {"", "abc", "a 1 b 22", "\xD0\x96\xD0\xB6 3", "12345678901234567890"})
    EXPECT_EQ(NaturalCompare(s, s), 0) << s;
  // Runs beyond fifteen digits compare by their rounded values.
  EXPECT_EQ(NaturalCompare("12345678901234567890", "12345678901234567891"), 0);
  // Number, blank-count and length rules give exactly -1 or 1.
  EXPECT_EQ(NaturalCompare("file2", "file10"), -1);
  EXPECT_EQ(NaturalCompare("007", "7"), -1);
  EXPECT_EQ(NaturalCompare("abc1", "abc"), 1);
}

// Swapping the arguments reverses the sign, for texts mixing digits, blanks, letters of both
// cases, punctuation, letters beyond ASCII and bytes that are not UTF-8.
TEST_P(NaturalOrder, SwappingArgumentsReversesTheSign)
{
  const std::string pieces[] = {"0", "1", "7", "00", "10", "99",       " ",        "  ",           "a",    "B",
                                "b", "-", ".", "_",  "x",  "\xC3\xA9", "\xD0\x96", "\xE4\xB8\xAD", "\xFF", "\t"};
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> length(0, 6);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  auto text = [&] {
    std::string s;
    for (int n = length(random); n > 0; --n)
      s += pieces[piece(random)];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a = text(), b = text();
    int ab = NaturalCompare(a, b), ba = NaturalCompare(b, a);
    ASSERT_EQ(Sign(ab), -Sign(ba)) << '"' << a << "\" vs \"" << b << '"';
    if (ab == 0) {
      ASSERT_EQ(a.size(), b.size()) << '"' << a << "\" vs \"" << b << '"';
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, NaturalOrder, testing::Values("C", "en_US.UTF-8"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "C" ? "C" : "EnglishUtf8";
                         });

TEST(NaturalOrderLocale, CLocaleOrderings)
{
  std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  ExpectOrdered(std::begin(CLocale), std::end(CLocale), "C");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(NaturalOrderLocale, EnglishUtf8LocaleOrderings)
{
  std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "en_US.UTF-8"), nullptr) << "locale en_US.UTF-8 is not installed";
  ExpectOrdered(std::begin(EnglishLocale), std::end(EnglishLocale), "en_US.UTF-8");
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
