// Points in time with their zone offset, and their text forms.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "util/duration.hpp"

namespace dorvane::util {

// An instant (Unix seconds and nanoseconds) together with the zone offset it
// is shown in. The default value is the zero time 0001-01-01T00:00:00Z.
struct Time {
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t unix = kZeroUnix;
  int32_t nsec = 0;
  int32_t offset = 0;  // seconds east of UTC

  bool IsZero() const { return unix == kZeroUnix && nsec == 0; }
  // Same instant shown in the local zone / in UTC.
  Time Local() const;
  Time UTC() const { return Time{unix, nsec, 0}; }
  Time Add(Duration d) const;
  Duration Sub(const Time& other) const;
  // Same instant, whatever the offset.
  bool Equal(const Time& o) const { return unix == o.unix && nsec == o.nsec; }
  bool Before(const Time& o) const { return unix < o.unix || (unix == o.unix && nsec < o.nsec); }
  bool After(const Time& o) const { return o.Before(*this); }
  bool operator==(const Time&) const = default;

  static Time FromUnix(int64_t sec, int32_t nsec = 0) { return Time{sec, nsec, 0}; }
};

// The current time in the local zone.
Time Now();
// Offset of the local zone at the given instant, in seconds.
int32_t LocalOffset(int64_t unix);
// The local calendar time of an instant, as the C library breaks it down;
// false when the instant is out of the library's range.
bool LocalCalendar(int64_t unix, std::tm& out);

// RFC 3339 with nanoseconds: trailing zeros of the fraction and a zero
// fraction left out, "Z" for a zero offset (2024-05-10T14:03:07.25-03:00).
std::string FormatRFC3339Nano(const Time& t);
// RFC 3339 in whole seconds (2024-05-10T14:03:07-03:00).
std::string FormatRFC3339(const Time& t);
// Reads RFC 3339 with an optional fraction and "Z" or a numeric offset.
errors::Result<Time> ParseRFC3339(std::string_view text);

// The database layer's text of a time: "2024-05-10 14:03:07.25-03:00".
std::string FormatDBTime(const Time& t);
// Reads the texts the database layer accepts for a TIMESTAMP column (the
// form above, with "T" or blank, with or without fraction, offset, seconds
// or time of day; a trailing "Z" means UTC). Without an offset, UTC.
std::optional<Time> ParseDBTime(std::string_view text);

// Calendar helpers (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace dorvane::util
