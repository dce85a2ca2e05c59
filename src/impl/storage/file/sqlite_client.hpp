// The file store on the service's database: the files that the indexer
// accepted and that wait to be uploaded.
#pragma once

#include <memory>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/file/file.hpp"

namespace dorvane::impl::storage::file {

namespace api = dorvane::storage::file;

class sqliteClient final : public api::Storage {
 public:
  explicit sqliteClient(std::shared_ptr<clients::sqlite3::DB> db) : db_(std::move(db)) {}

  errors::Result<std::vector<api::File>> FindNotSent(int limit) override;
  error Remove(const std::vector<api::File>& files) override;
  error Write(const api::File& f) override;
  error WriteMany(const std::vector<api::File>& files) override;

 private:
  std::shared_ptr<clients::sqlite3::DB> db_;
};

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db);

}  // namespace dorvane::impl::storage::file
