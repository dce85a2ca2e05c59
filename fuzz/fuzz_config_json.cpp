// The JSON form of the configuration record (config.json and the sections
// stored in the database). Any text reads or fails with the record left as
// it was; a record that was read writes out to a text that reads back to the
// same record; the merge operations of the stored sections change nothing
// when they fail.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "storage/config/config.hpp"
#include "storage/config/json.hpp"
#include "storage/config/parsers.hpp"

namespace config = dorvane::storage::config;

namespace {

template <class T>
void roundTrip(const T& record, const T& start) {
  for (const std::string& text : {config::ToJSON(record), config::ToIndentedJSON(record)}) {
    T back = start;
    auto err = config::FromJSON(text, back);
    FUZZ_CHECK(!err, "written form does not read: " + text, err.Error());
    FUZZ_CHECK(back == record, "record changed through " + text);
  }
}

template <class T>
void readSection(std::string_view text, const T& start) {
  T record = start;
  if (auto err = config::FromJSON(text, record)) {
    FUZZ_CHECK(record == start, "a failed read changed the record");
    return;
  }
  roundTrip(record, start);
}

using Merge = dorvane::error (*)(config::Config&, const config::StoredText&);
constexpr Merge kMerges[] = {config::ParseConfigCheck, config::ParseHealthCheck, config::ParseStatisticsCheck,
                             config::ParseUpload,      config::ParseAuthentication, config::ParseIndexing,
                             config::ParseLogging,     config::ParseReport,       config::ParseDownload};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text = fuzzsupport::AsText(data + 1, size - 1);
  static const config::Config defaults = config::NewConfig();

  switch (mode % 4) {
    case 0:  // config.json over the defaults
      readSection(text, defaults);
      break;
    case 1:  // config.json into an empty record, as the bootstrap sync reads it
      readSection(text, config::Config{});
      break;
    case 2:  // one section's form
      switch ((mode / 4) % 4) {
        case 0: readSection(text, defaults.Upload); break;
        case 1: readSection(text, defaults.Authentication); break;
        case 2: readSection(text, defaults.Logging); break;
        case 3: readSection(text, defaults.Download); break;
      }
      break;
    case 3: {  // a stored section merged into a loaded record
      config::Config cfg = defaults;
      const Merge merge = kMerges[(mode / 4) % std::size(kMerges)];
      if (merge(cfg, std::string(text))) FUZZ_CHECK(cfg == defaults, "a failed merge changed the record");
      break;
    }
  }
  return 0;
}
