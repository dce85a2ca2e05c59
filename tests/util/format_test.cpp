#include "util/format.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace dorvane::util {
namespace {

TEST(FormatTest, DefaultTexts) {
  const std::pair<double, const char*> floats[] = {
      {1.5, "1.5"}, {0.12, "0.12"}, {100.0, "100"}, {0, "0"}, {-2.25, "-2.25"},
      {1e21, "1e+21"}, {1e-5, "1e-05"}, {123456789.0, "123456789"}, {0.0001, "0.0001"},
  };
  for (const auto& [v, text] : floats) EXPECT_EQ(FormatFloat(v), text) << v;
  EXPECT_EQ(ToText(std::vector<int>{1, 2}), "[1 2]");
  EXPECT_EQ(ToText(std::optional<int>()), "<nil>");
  EXPECT_EQ(ToText(std::chrono::seconds(90)), "1m30s");
  // Null pointers of every kind print as <nil>, never read through.
  char* nullText = nullptr;
  const int* nullInt = nullptr;
  EXPECT_EQ(ToText(nullptr), "<nil>");
  EXPECT_EQ(ToText(static_cast<const char*>(nullptr)), "<nil>");
  EXPECT_EQ(ToText(nullText), "<nil>");
  EXPECT_EQ(ToText(nullInt), "<nil>");
  EXPECT_EQ(Sprintf("%v|%s|%q", nullptr, nullText, nullText), "<nil>|<nil>|\"<nil>\"");
}

TEST(FormatTest, QuoteEscapesWhatIsNotPrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {"ação €", "\"ação €\""},
      {"tab\there\x7f", "\"tab\\there\\x7f\""},
      {"next\u0085line", "\"next\\u0085line\""},                   // C1 control
      {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},                // line and paragraph separators
      {"nb\u00a0sp\u00ad", "\"nb\\u00a0sp\\u00ad\""},              // no-break space, soft hyphen
      {"bom\ufeff rtl\u202e", "\"bom\\ufeff rtl\\u202e\""},        // format characters
      {"private\U000F0000", "\"private\\U000f0000\""},              // beyond the BMP: \U and 8 digits
      {"emoji \U0001F600", "\"emoji \U0001F600\""},                  // printable beyond the BMP
      {"bad \xff", "\"bad \\xff\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

TEST(FormatTest, Sprintf) {
  EXPECT_EQ(Sprintf("%v=%d %s%%", "a", 1, true), "a=1 true%");
  EXPECT_EQ(Sprintf("%q", "x\"y\n"), "\"x\\\"y\\n\"");
  EXPECT_EQ(Sprintf("%v %v", 1), "1 %!v(MISSING)");
  EXPECT_EQ(Sprintf("%v", 1, 2), "1%!(EXTRA 2)");
  EXPECT_EQ(Sprintf("%02x", 5), "5");  // width is skipped, the value keeps its default text
}

}  // namespace
}  // namespace dorvane::util
