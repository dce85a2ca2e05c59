// The error report store on the service's database: one row per file the
// service could not accept.
#pragma once

#include <memory>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/report/report.hpp"

namespace dorvane::impl::storage::report {

namespace api = dorvane::storage::report;

class sqliteClient final : public api::Storage {
 public:
  explicit sqliteClient(std::shared_ptr<clients::sqlite3::DB> db) : db_(std::move(db)) {}

  errors::Result<std::vector<api::Report>> FindAllOrdered() override;
  error Remove(const std::vector<api::Report>& reports) override;
  error Write(const api::Report& r) override;
  errors::Result<std::vector<api::Report>> FindOldest(int limit) override;

 private:
  std::shared_ptr<clients::sqlite3::DB> db_;
};

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db);

}  // namespace dorvane::impl::storage::report
