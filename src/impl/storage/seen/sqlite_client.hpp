// The seen-file store on the service's database (table seen_file).
#pragma once

#include <memory>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/seen/seen.hpp"

namespace dorvane::impl::storage::seen {

namespace api = dorvane::storage::seen;

// Holds no cache, so each Find queries the table.
class sqliteClient final : public api::Storage {
 public:
  explicit sqliteClient(std::shared_ptr<clients::sqlite3::DB> db) : db_(std::move(db)) {}

  errors::Result<std::optional<api::State>> Find(const std::string& path) override;
  // A path already recorded gets its state replaced, not a second entry.
  error Write(const std::vector<api::Storage::Entry>& entries) override;

 private:
  // May be null: both methods check it and return an error.
  std::shared_ptr<clients::sqlite3::DB> db_;
};

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db);

}  // namespace dorvane::impl::storage::seen
