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
