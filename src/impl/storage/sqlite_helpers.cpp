/*
 * Builds the errors that the stores share: one for an unreadable column, one for a missing
 * database.
 */
#include "impl/storage/sqlite_helpers.hpp"

namespace dorvane::impl::storage {

error ScanError(int col, std::string_view name, std::string_view problem) {
  return errors::Errorf("sql: Scan error on column index %v, name %q: %v", col, std::string(name), std::string(problem));
}

error NoDatabase() { return errors::New("sql: database is not initialized"); }

}  // namespace dorvane::impl::storage
