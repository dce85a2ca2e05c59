// The statistic store on the service's database: one row of counters and
// processing states, restarted daily by the statements themselves.
#pragma once

#include <memory>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::impl::storage::statistic {

namespace api = dorvane::storage::statistic;

// Plain writes go through update, one statement in one transaction. Find reads outside such a
// transaction, and ClearLastDocumentUploadedAt opens its own because it has to compare before it
// writes.
class sqliteClient final : public api::Storage {
 public:
  explicit sqliteClient(std::shared_ptr<clients::sqlite3::DB> db) : db_(std::move(db)) {}

  errors::Result<api::Statistic> Find() override;
  error IncrementTotalUnsent() override;
  error IncrementFailed() override;
  error IncrementSent(int n) override;
  error IncrementDownloaded(int n) override;
  error SetLastDocumentUploadedAt(std::optional<util::Time> t) override;
  error SetUploadProcessingStatus(const std::string& s) override;
  error SetDownloadProcessingStatus(const std::string& s) override;
  error ClearLastUpdatedAt() override;
  // Clears the stored time only if it is still the reported one. A different time stays, and that
  // is not an error.
  error ClearLastDocumentUploadedAt(const util::Time& reported) override;

 private:
  template <class... A>
  error update(const char* op, const char* sql, const A&... args);

  // May be null: each method then returns the NoDatabase error under its own Op.
  std::shared_ptr<clients::sqlite3::DB> db_;
};

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db);

}  // namespace dorvane::impl::storage::statistic
