/*
 * Logs one outcome row on a copy of its fields, where the call's error and seconds replace row
 * fields of the same name.
 */
#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::logging::detail {

void LogRow(const Entry& log, const Row& row, const error& err, double took, std::source_location loc) {
  if (!log.GetLogger() || !log.GetLogger()->IsLevelEnabled(row.level)) return;
  Fields fields = row.fields;
  if (err) fields["error"] = err;
  if (row.took == Took::Yes) fields["took"] = took;
  log.WithFields(fields).Log(row.level, row.message, loc);
}

}  // namespace dorvane::impl::logging::detail
