// Duration and timestamp texts: any text either parses or fails cleanly, and
// every value formats to a text that parses back to the same value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "check.hpp"
#include "util/duration.hpp"
#include "util/timestamp.hpp"

using namespace dorvane::util;

namespace {

void durationRoundTrip(Duration d) {
  const std::string text = FormatDuration(d);
  auto [back, err] = ParseDuration(text);
  FUZZ_CHECK(!err, "duration text does not parse: " + text, err.Error());
  FUZZ_CHECK(back == d, "duration changed: " + text + " -> " + std::to_string(back.count()) + " from " +
                            std::to_string(d.count()));
}

// Texts of times whose year the four-digit forms can hold.
bool formattable(const Time& t) {
  const int64_t local = t.unix + t.offset;
  constexpr int64_t kYear1 = -62135596800;    // 0001-01-01T00:00:00
  constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00
  return local >= kYear1 && local < kYear10000;
}

void timeRoundTrip(const Time& t) {
  if (!formattable(t)) return;
  const std::string nano = FormatRFC3339Nano(t);
  auto [back, err] = ParseRFC3339(nano);
  FUZZ_CHECK(!err, "RFC 3339 text does not parse: " + nano, err.Error());
  FUZZ_CHECK(back == t, "time changed through " + nano + ": " + FormatRFC3339Nano(back));

  const std::string secs = FormatRFC3339(t);
  auto [whole, serr] = ParseRFC3339(secs);
  FUZZ_CHECK(!serr, "RFC 3339 text does not parse: " + secs);
  FUZZ_CHECK((whole == Time{t.unix, 0, t.offset}), "time changed through " + secs);

  const std::string db = FormatDBTime(t);
  auto fromDB = ParseDBTime(db);
  FUZZ_CHECK(fromDB.has_value(), "database time text does not parse: " + db);
  FUZZ_CHECK(*fromDB == t, "time changed through " + db + ": " + FormatDBTime(*fromDB));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  const std::string_view text = fuzzsupport::AsText(data + 1, size - 1);
  switch (mode) {
    case 0: {  // a duration text
      auto [d, err] = ParseDuration(text);
      if (!err) durationRoundTrip(d);
      break;
    }
    case 1: {  // an RFC 3339 text
      auto [t, err] = ParseRFC3339(text);
      if (!err) timeRoundTrip(t);
      break;
    }
    case 2: {  // a database time text
      if (auto t = ParseDBTime(text)) timeRoundTrip(*t);
      break;
    }
    case 3: {  // values built from the bytes
      FuzzedDataProvider in(data + 1, size - 1);
      durationRoundTrip(Duration(in.ConsumeIntegral<int64_t>()));
      Time t;
      t.unix = in.ConsumeIntegralInRange<int64_t>(-62135596800 - 86400, 253402300800 + 86400);
      t.nsec = in.ConsumeIntegralInRange<int32_t>(0, 999999999);
      // Offsets the text forms carry: whole minutes, less than a day.
      t.offset = in.ConsumeIntegralInRange<int32_t>(-(23 * 60 + 59), 23 * 60 + 59) * 60;
      timeRoundTrip(t);
      break;
    }
  }
  return 0;
}
