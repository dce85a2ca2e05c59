/*
 * Checks the conversions between Time and its RFC 3339 and database texts, and the arithmetic on
 * Time. Expected values are built by at() from calendar fields, independently of the parsers under
 * test, and comparisons cover the offset as well as the instant.
 */
#include "util/timestamp.hpp"

#include <gtest/gtest.h>

namespace dorvane::util {
namespace {

// Takes local wall-clock fields and an offset in seconds east of UTC, and stores the UTC instant
// by subtracting that offset. 14:03:07 at -3 hours is second 50587 of the day; 50587 + 10800 =
// 61387, which is 17:03:07 UTC.
Time at(int64_t y, unsigned mo, unsigned d, int h, int mi, int s, int32_t ns, int32_t offset) {
  int64_t local = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return Time{local - offset, ns, offset};
}

TEST(TimestampTest, RFC3339NanoTexts) {
  // A default Time is the start of year 1, not the Unix epoch. In the 1969 row unix is -1 and ns
  // is 999999999: the fraction counts forward from the second, also before 1970.
  const std::pair<Time, const char*> cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {at(2024, 5, 10, 14, 3, 7, 250000000, -3 * 3600), "2024-05-10T14:03:07.25-03:00"},
      {at(2024, 5, 10, 14, 3, 7, 0, 0), "2024-05-10T14:03:07Z"},
      {at(2024, 5, 10, 14, 3, 7, 1, 5 * 3600 + 30 * 60), "2024-05-10T14:03:07.000000001+05:30"},
      {at(1969, 12, 31, 23, 59, 59, 999999999, 0), "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(FormatRFC3339Nano(t), text);
    auto [back, err] = ParseRFC3339(text);
    ASSERT_FALSE(err) << text;
    EXPECT_EQ(back, t) << text;
  }
  EXPECT_EQ(FormatRFC3339(at(2024, 5, 10, 14, 3, 7, 250000000, -3 * 3600)), "2024-05-10T14:03:07-03:00");
}

TEST(TimestampTest, RFC3339RejectsMalformed) {
  for (const char* text : {"", "2024-05-10", "2024-05-10T14:03:07", "2024-13-10T14:03:07Z", "2024-02-30T00:00:00Z",
                           "2024-05-10T14:03:07.Z", "2024-05-10 14:03:07Z", "2024-05-10T14:03:07+0300", "garbage"}) {
    EXPECT_TRUE(ParseRFC3339(text).err) << text;
  }
}

TEST(TimestampTest, DatabaseTimeTexts) {
  Time t = at(2024, 5, 10, 14, 3, 7, 250000000, -3 * 3600);
  EXPECT_EQ(FormatDBTime(t), "2024-05-10 14:03:07.25-03:00");
  EXPECT_EQ(FormatDBTime(at(2024, 5, 10, 14, 3, 7, 0, 0)), "2024-05-10 14:03:07+00:00");
  struct Case {
    const char* text;
    std::optional<Time> want;
  };
  // A text without a zone is read as UTC, missing time fields become zero, and a failed parse
  // yields nullopt instead of an error.
  const Case cases[] = {
      {"2024-05-10 14:03:07.25-03:00", t},
      {"2024-05-10T14:03:07.25-03:00", t},
      {"2024-05-10 14:03:07.5", at(2024, 5, 10, 14, 3, 7, 500000000, 0)},
      {"2024-05-10T14:03:07", at(2024, 5, 10, 14, 3, 7, 0, 0)},
      {"2024-05-10 14:03", at(2024, 5, 10, 14, 3, 0, 0, 0)},
      {"2024-05-10", at(2024, 5, 10, 0, 0, 0, 0, 0)},
      {"2024-05-10T14:03:07.25Z", at(2024, 5, 10, 14, 3, 7, 250000000, 0)},
      {"0001-01-01T00:00:00Z", Time{}},
      {"not a time", std::nullopt},
      {"2024-05-10 25:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDBTime(c.text), c.want) << c.text;
}

TEST(TimestampTest, NowIsLocalAndArithmetic) {
  Time n = Now();
  // The offset is looked up for the instant n itself, since daylight saving can change it between
  // two calls.
  EXPECT_EQ(n.offset, LocalOffset(n.unix));
  // Whenever n.ns is 500000000 or more, these 1500 ms carry into a further second, which Sub has
  // to undo exactly.
  Time later = n.Add(std::chrono::milliseconds(1500));
  EXPECT_EQ(later.Sub(n), std::chrono::milliseconds(1500));
  EXPECT_TRUE(n.Before(later));
  EXPECT_TRUE(Time{}.IsZero());
  EXPECT_TRUE(n.UTC().Equal(n));
}

}  // namespace
}  // namespace dorvane::util
