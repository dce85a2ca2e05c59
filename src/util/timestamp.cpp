/*
 * Converts between instants, calendar dates and their text forms. Formatting goes from a Time
 * through toCivil, which applies the offset and splits the result with CivilFromDays, to format,
 * which the three public formatters call with different switches. Parsing runs the other way:
 * parseTime walks the text with a Reader, checks the ranges and uses DaysFromCivil to get back to
 * Unix seconds. The arithmetic expects nsec to lie in 0 to 999999999, while the offset affects
 * only how an instant is shown.
 */
#include "util/timestamp.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace dorvane::util {

// Years are counted from March, which puts the leap day last, and grouped into eras of 400 years
// or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so
// 584388 + 135080 - 719468 gives day 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468, which is era 4 and doe 135080; that gives
// yoe 369, doy 306 and mp 10, hence January 1, and the last line moves the year from 1969 to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Times beyond 2038 must survive the 32-bit build too.
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");

bool LocalCalendar(int64_t unix, std::tm& out) {
  const time_t tt = static_cast<time_t>(unix);
#ifdef _WIN32
  // The two C libraries take these arguments in opposite order and report failure differently.
  return localtime_s(&out, &tt) == 0;
#else
  return localtime_r(&tt, &out) != nullptr;
#endif
}

int32_t LocalOffset(int64_t unix) {
  struct tm tmv {};
  // An instant the C library cannot break down is treated as UTC.
  if (!LocalCalendar(unix, tmv)) return 0;
#ifdef _WIN32
  // Windows' C runtime has no tm_gmtoff: the offset is the local calendar
  // time read back as if it were UTC (time_t is 64 bits on both targets).
  const time_t asUTC = _mkgmtime(&tmv);
  return asUTC == static_cast<time_t>(-1) ? 0 : static_cast<int32_t>(asUTC - static_cast<time_t>(unix));
#else
  return static_cast<int32_t>(tmv.tm_gmtoff);
#endif
}

Time Time::Local() const { return Time{unix, nsec, LocalOffset(unix)}; }

Time Time::Add(Duration d) const {
  int64_t ns = d.count();
  int64_t sec = unix + ns / 1000000000;
  // The remainder has the sign of the duration, so n lies between -999999999 and 1999999998 and
  // one carry is enough. Adding -500 ms to nsec 250000000 gives -250000000, which becomes
  // 750000000 with one second borrowed.
  int64_t n = nsec + ns % 1000000000;
  if (n < 0) {
    n += 1000000000;
    --sec;
  } else if (n >= 1000000000) {
    n -= 1000000000;
    ++sec;
  }
  return Time{sec, static_cast<int32_t>(n), offset};
}

Duration Time::Sub(const Time& o) const {
  // Negative when o is the later instant. The int64_t product holds differences of up to about 292
  // years.
  return Duration((unix - o.unix) * 1000000000 + (nsec - o.nsec));
}

Time Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  int64_t sec = ns / 1000000000;
  return Time{sec, static_cast<int32_t>(ns % 1000000000), LocalOffset(sec)};
}

namespace {

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil toCivil(const Time& t) {
  int64_t local = t.unix + t.offset;
  // Rounds down, so that times before 1970 fall on the right day: local -1 gives day -1 and rem
  // 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t rem = local - days * 86400;
  Civil c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

std::string fraction(int32_t nsec) {
  if (nsec == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09d", nsec);
  // 250000000 becomes ".250000000" and then ".25". Since nsec is not zero here, the trimming stops
  // at a digit and never reaches the point.
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string offsetText(int32_t offset, bool zAllowed) {
  if (offset == 0 && zAllowed) return "Z";
  char buf[16];
  // The sign is printed separately because the hours alone could lose it: -1800 must read
  // "-00:30". Any odd seconds of an offset are dropped.
  int a = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return buf;
}

std::string format(const Time& t, char sep, bool frac, bool zAllowed) {
  Civil c = toCivil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u%c%02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                sep, c.hour, c.minute, c.second);
  return buf + (frac ? fraction(t.nsec) : "") + offsetText(t.offset, zAllowed);
}

// A small cursor over the text being parsed.
struct Reader {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  // Takes exactly n digits or nothing: on failure neither the position nor out changes.
  bool digits(size_t n, int64_t& out) {
    if (i + n > s.size()) return false;
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  }
  // Moves on only when the character matches, so alternatives can be tried one after another with
  // ||.
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

bool validDate(int64_t y, int64_t mo, int64_t d) {
  if (mo < 1 || mo > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = kDays[mo - 1];
  if (mo == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) max = 29;
  return d <= max;
}

// Parses "YYYY-MM-DD[(T| )hh:mm[:ss[.frac]]][Z|±hh:mm]" with the pieces the
// caller allows. Returns false on anything else.
bool parseTime(std::string_view text, bool requireSeconds, bool requireZone, bool allowBlank, bool allowShort,
               Time& out) {
  Reader r{text};
  int64_t y, mo, d, h = 0, mi = 0, sec = 0, nsec = 0;
  if (!r.digits(4, y) || !r.lit('-') || !r.digits(2, mo) || !r.lit('-') || !r.digits(2, d)) return false;
  if (!validDate(y, mo, d)) return false;
  bool hasTime = false;
  if (!r.done()) {
    // RFC 3339 input may use a lower-case "t"; database input may use a blank instead.
    if (!(r.lit('T') || (allowBlank && r.lit(' ')) || (!allowBlank && r.lit('t')))) return false;
    if (!r.digits(2, h) || !r.lit(':') || !r.digits(2, mi)) return false;
    hasTime = true;
    if (r.lit(':')) {
      if (!r.digits(2, sec)) return false;
      if (r.lit('.')) {
        size_t start = r.i;
        int64_t scale = 100000000;
        while (!r.done() && r.s[r.i] >= '0' && r.s[r.i] <= '9') {
          // The first digit counts 100000000 ns, so ".25" gives 200000000 + 50000000. After nine
          // digits scale is 0, and further digits are read but cut off without rounding.
          if (scale > 0) nsec += (r.s[r.i] - '0') * scale;
          scale /= 10;
          ++r.i;
        }
        if (r.i == start) return false;
      }
    } else if (requireSeconds) {
      return false;
    }
  } else if (!allowShort) {
    return false;
  }
  // A leap second written as 60 is rejected.
  if (h > 23 || mi > 59 || sec > 59) return false;
  int32_t offset = 0;
  bool hasZone = false;
  if (hasTime && !r.done()) {
    if (r.lit('Z') || r.lit('z')) {
      hasZone = true;
    } else if (r.s[r.i] == '+' || r.s[r.i] == '-') {
      bool neg = r.s[r.i] == '-';
      ++r.i;
      int64_t oh, om;
      if (!r.digits(2, oh) || !r.lit(':') || !r.digits(2, om) || oh > 23 || om > 59) return false;
      offset = static_cast<int32_t>((oh * 3600 + om * 60) * (neg ? -1 : 1));
      hasZone = true;
    }
  }
  // Anything left over fails here, including a zone that starts with an unexpected character.
  if (!r.done()) return false;
  if (requireZone && !hasZone) return false;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset is subtracted to reach UTC: 14:03:07-03:00 has offset -10800 and becomes 17:03:07Z.
  // As out is written only from here on, a failed parse leaves it unchanged.
  out.unix = days * 86400 + h * 3600 + mi * 60 + sec - offset;
  out.nsec = static_cast<int32_t>(nsec);
  out.offset = offset;
  return true;
}

}  // namespace

std::string FormatRFC3339Nano(const Time& t) { return format(t, 'T', true, true); }
std::string FormatRFC3339(const Time& t) { return format(t, 'T', false, true); }
std::string FormatDBTime(const Time& t) { return format(t, ' ', true, false); }

errors::Result<Time> ParseRFC3339(std::string_view text) {
  Time t;
  if (!parseTime(text, true, true, false, false, t)) {
    return {{}, errors::New("parsing time " + Quote(text) + " as \"2006-01-02T15:04:05Z07:00\": cannot parse")};
  }
  return {t, {}};
}

std::optional<Time> ParseDBTime(std::string_view text) {
  // Removing the "Z" up front also admits it after a bare date, where parseTime would refuse it;
  // without a zone the offset stays 0, which is UTC.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  Time t;
  if (!parseTime(text, false, false, true, true, t)) return std::nullopt;
  return t;
}

}  // namespace dorvane::util
