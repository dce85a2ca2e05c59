/*
 * Keeps error reports in the table error_report and gives them back oldest first. Both finds share
 * findReports and differ just in their SQL and limit. Write adds a row, and Remove deletes by
 * path. Without a database each call answers NoDatabase.
 */
#include "impl/storage/report/sqlite_client.hpp"

#include "impl/storage/sqlite_helpers.hpp"

namespace dorvane::impl::storage::report {

namespace {

namespace sqlite3 = clients::sqlite3;

// At most 100 rows; the order among reports of the same datetime is left to SQLite.
constexpr const char* kFindAllOrdered =
    "SELECT path, reason, datetime FROM error_report ORDER BY datetime ASC LIMIT 100";
// The path breaks ties so that the same rows come back in the same order.
constexpr const char* kFindOldest =
    "SELECT path, reason, datetime FROM error_report ORDER BY datetime ASC, path ASC LIMIT ?";
// The path alone decides, so if a path has three rows, one Report naming it removes all three.
constexpr const char* kRemove = "DELETE FROM error_report WHERE path = ?";
// Has no OR REPLACE, so a new report does not overwrite an earlier row. The columns start with
// datetime, unlike in the SELECTs.
constexpr const char* kWrite = "INSERT INTO error_report(datetime, path, reason) VALUES (?, ?, ?)";

}  // namespace

namespace {

// The query must select path, reason and datetime in that order, and args must match its
// placeholders; kFindAllOrdered has none, so its pack is empty.
template <class... A>
errors::Result<std::vector<api::Report>> findReports(const std::shared_ptr<sqlite3::DB>& db, const char* opName,
                                                       const char* sql, const A&... args) {
  const errors::Op op(opName);
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db) return {{}, errors::E(op, NoDatabase())};
  auto rows = db->Query(dl, sql, args...);
  std::vector<api::Report> out;
  while (rows.Next()) {
    if (rows.IsNull(0)) return {{}, errors::E(op, ScanError(0, "path", "converting NULL to string is unsupported"))};
    if (rows.IsNull(1)) return {{}, errors::E(op, ScanError(1, "reason", "converting NULL to string is unsupported"))};
    // A stored time that does not read as one becomes the zero time.
    out.push_back({rows.Time(2).value_or(util::Time{}), rows.Text(0), rows.Text(1)});
  }
  // A failure partway discards the reports read so far, so a caller gets a full result or an
  // error.
  if (auto err = rows.Err(); err) return {{}, errors::E(op, err)};
  return {std::move(out), {}};
}

}  // namespace

errors::Result<std::vector<api::Report>> sqliteClient::FindAllOrdered() {
  return findReports(db_, "report.FindAllOrdered", kFindAllOrdered);
}

errors::Result<std::vector<api::Report>> sqliteClient::FindOldest(int limit) {
  return findReports(db_, "report.FindOldest", kFindOldest, static_cast<int64_t>(limit));
}

error sqliteClient::Remove(const std::vector<api::Report>& reports) {
  const errors::Op op("report.Remove");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  // std::tie makes a one-element tuple for the single placeholder; the reason and datetime of the
  // report play no part.
  return errors::E(op, ExecEachInTransaction(*db_, dl, kRemove, reports,
                                             [](const api::Report& r) { return std::tie(r.Path); }));
}

error sqliteClient::Write(const api::Report& r) {
  const errors::Op op("report.Write");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  return errors::E(op, ExecInTransaction(*db_, dl, kWrite, r.Datetime, r.Path, r.Reason));
}

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db) {
  return std::make_shared<sqliteClient>(std::move(db));
}

}  // namespace dorvane::impl::storage::report
