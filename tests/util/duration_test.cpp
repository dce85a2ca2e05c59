/*
 * Pins the text form of Duration in both directions. Two tables fix what FormatDuration writes and
 * what ParseDuration accepts or refuses, down to the error wording. The last test feeds formatted
 * text back through the parser, so the two functions must agree with each other as well as with
 * the tables.
 */
#include "util/duration.hpp"

#include <gtest/gtest.h>

namespace dorvane::util {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, FormatTable) {
  // 90500ms is 90.5 seconds, hence 1m30.5s. Once minutes appear, zero seconds are still written,
  // as in 5m0s, while nonzero values below one second switch to a smaller unit.
  const std::pair<Duration, const char*> cases[] = {
      {0ns, "0s"},
      {10s, "10s"},
      {5min, "5m0s"},
      {1h, "1h0m0s"},
      {4h, "4h0m0s"},
      {90500ms, "1m30.5s"},
      {500ms, "500ms"},
      {1500us, "1.5ms"},
      {2us, "2\xc2\xb5s"},
      {7ns, "7ns"},
      {-2min, "-2m0s"},
      {1h + 30min, "1h30m0s"},
      {Duration(1), "1ns"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatDuration(d), text) << d.count();
}

TEST(DurationTest, ParseTable) {
  const std::pair<const char*, Duration> ok[] = {
      {"300s", 300s},       {"1h30m", 90min},   {"1.5h", 90min},  {"-2m", -2min},
      {"0", 0ns},           {"+5s", 5s},        {"10ms", 10ms},   {"3us", 3us},
      {"3\xc2\xb5s", 3us},  {"4ns", 4ns},       {".5s", 500ms},   {"1h0m0s", 1h},
      {"1m30.5s", 90500ms}, {"2562047h", 2562047h},
  };
  for (const auto& [text, want] : ok) {
    auto [d, err] = ParseDuration(text);
    EXPECT_FALSE(err) << text << ": " << err.Error();
    EXPECT_EQ(d, want) << text;
  }
  // 9999999999999h is well formed, but signed 64-bit nanoseconds end near 2562047h, so overflow is
  // reported with the same wording as bad syntax.
  const std::pair<const char*, const char*> bad[] = {
      {"", "time: invalid duration \"\""},
      {"10", "time: missing unit in duration \"10\""},
      {"5d", "time: unknown unit \"d\" in duration \"5d\""},
      {"abc", "time: invalid duration \"abc\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"9999999999999h", "time: invalid duration \"9999999999999h\""},
  };
  for (const auto& [text, msg] : bad) {
    auto [d, err] = ParseDuration(text);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.Error(), msg);
  }
}

TEST(DurationTest, FormatThenParseRoundTrips) {
  // The extremes too: the smallest value ("-2562047h47m16.854775808s") once
  // failed to read back, since its magnitude has no positive counterpart.
  for (Duration d : {Duration(0), Duration(1), Duration(999999999), Duration(3723000000001), Duration(-61000000000),
                     Duration::min(), Duration::max()}) {
    // 3723000000001ns is 1h2m3.000000001s, so the ninth decimal digit has to survive both steps.
    auto [back, err] = ParseDuration(FormatDuration(d));
    EXPECT_FALSE(err) << FormatDuration(d);
    EXPECT_EQ(back, d);
  }
  // One past the largest value stays out of range.
  EXPECT_TRUE(ParseDuration("2562047h47m16.854775808s").err);
}

}  // namespace
}  // namespace dorvane::util
