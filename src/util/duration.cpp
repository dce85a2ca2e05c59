/*
 * Converts between nanosecond counts and duration texts. Formatting fills a buffer from its end
 * towards its start, so units are written before their numbers and seconds before hours. Parsing
 * goes left to right, adding up number and unit pairs, which may come in any order or repeat.
 */
#include "util/duration.hpp"

#include <cstdint>
#include <limits>

namespace dorvane::util {
namespace {

// Writes the fraction v / 10^prec (e.g. ".125") in front of *w, leaving out
// trailing zeros and the point when the fraction is zero; returns v / 10^prec.
uint64_t fmtFrac(char* buf, int& w, uint64_t v, int prec) {
  // Stays false through the trailing zeros. With v = 1500 and prec = 3, two zeros are skipped, "5"
  // and "." are written, and 1 is returned, giving "1.5".
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void fmtInt(char* buf, int& w, uint64_t v) {
  // The loop below would write nothing for zero, yet "1h0m0s" needs its zeros.
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[40];
  int w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  // Negated as unsigned because the smallest int64 has no positive counterpart.
  uint64_t u = neg ? (~static_cast<uint64_t>(n) + 1) : static_cast<uint64_t>(n);
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    buf[--w] = 's';
    if (u < 1000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // The two bytes go in reverse order, as the buffer fills backwards.
      buf[--w] = '\xb5';  // "µ" in UTF-8 is C2 B5
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = fmtFrac(buf, w, u, prec);
    fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Splits off nine decimals and leaves whole seconds: 90 s leaves 90, written as "30" after
    // which u = 1 becomes the minutes, giving "1m30s". Hours are not split into days.
    u = fmtFrac(buf, w, u, 9);
    fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

errors::Result<Duration> ParseDuration(std::string_view text) {
  const std::string orig(text);
  auto invalid = [&orig] { return errors::Result<Duration>{{}, errors::New("time: invalid duration " + Quote(orig))}; };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a single zero, with or without a sign, may lack a unit; "00" is refused further down.
  if (s == "0") return {Duration(0), {}};
  if (s.empty()) return invalid();
  // A negative duration reaches one further than a positive one, so that
  // the smallest value (formatted "-2562047h47m16.854775808s") reads back.
  const uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // Integer part.
    uint64_t v = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Tested before multiplying, so v cannot pass kMax. For a positive text ending in digit 8
      // the bound is 922337203685477579, so 9223372036854775808 is refused.
      if (v > (kMax - (s[i] - '0')) / 10) overflow = true;
      if (!overflow) v = v * 10 + (s[i] - '0');
      ++i;
    }
    if (overflow) return invalid();
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction part.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        if (f <= (kMax - 9) / 10) {  // Digits past int64 precision are dropped.
          f = f * 10 + (s[j] - '0');
          scale *= 10;
        }
        ++j;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // ".5s" and "5.s" both pass, but a point with no digit on either side does not.
    if (!pre && !post) return invalid();
    // Unit.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
    // The unit runs up to the next digit or point, so "1h30m" splits after "h". Nothing is left
    // for it when the text ends after a number or a second point follows, as in "1.2.3s".
    if (k == 0) return {{}, errors::New("time: missing unit in duration " + Quote(orig))};
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit;
    // Microseconds have three spellings: "us", the micro sign (C2 B5) and the Greek letter mu (CE
    // BC).
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else return {{}, errors::New("time: unknown unit " + Quote(u) + " in duration " + Quote(orig))};
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h", f = 5 and scale = 10, which adds half an hour to the whole one. Anything below
      // a nanosecond is cut off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    total += v;
    if (total > kMax) return invalid();
  }
  // Negated in unsigned arithmetic: the magnitude 2^63 has no positive int64.
  return {Duration(static_cast<int64_t>(neg ? ~total + 1 : total)), {}};
}

}  // namespace dorvane::util
