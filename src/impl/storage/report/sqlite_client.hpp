// The error report store on the service's database: one row per file the
// service could not accept.
#pragma once

#include <memory>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/report/report.hpp"

namespace dorvane::impl::storage::report {

namespace model = dorvane::storage::report;

class sqliteClient final : public model::Storage {
 public:
  explicit sqliteClient(std::shared_ptr<clients::sqlite3::DB> db) : db_(std::move(db)) {}

  errors::Result<std::vector<model::Report>> FindAllOrdered() override;
  error Remove(const std::vector<model::Report>& reports) override;
  error Write(const model::Report& r) override;
  errors::Result<std::vector<model::Report>> FindOldest(int limit) override;

 private:
  std::shared_ptr<clients::sqlite3::DB> db_;
};

std::shared_ptr<model::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db);

}  // namespace dorvane::impl::storage::report
