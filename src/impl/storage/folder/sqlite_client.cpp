/*
 * Keeps the watched folders in the table folder, each with the time it was last indexed. That time
 * drives the work: FindAll picks the folders indexed longest ago, Write records a new time, and
 * ForgetIndexed resets the time of all rows so that they are picked again. Each method answers
 * NoDatabase when it was built without a database and wraps its errors with the operation's name.
 */
#include "impl/storage/folder/sqlite_client.hpp"

#include "impl/storage/sqlite_helpers.hpp"

namespace dorvane::impl::storage::folder {

namespace {

namespace sqlite3 = clients::sqlite3;

// Oldest first and 50 at most: with 120 folders due, the other 70 wait until those ahead of them
// are written with a newer time or removed. A folder dated later than now is left out.
constexpr const char* kFindAll =
    "SELECT path, lastIndexed FROM folder WHERE lastIndexed < ? ORDER BY lastIndexed ASC LIMIT 50";
constexpr const char* kFindPaths = "SELECT path FROM folder";
constexpr const char* kFindByPath = "SELECT path, lastIndexed FROM folder WHERE path = ? LIMIT 1";
constexpr const char* kWrite = "INSERT OR REPLACE INTO folder (path, lastIndexed) VALUES (?, ?)";
constexpr const char* kRemove = "DELETE FROM folder WHERE path = ?";
constexpr const char* kRemoveAll = "DELETE FROM folder";
// Has no WHERE, so it touches every row.
constexpr const char* kForgetIndexed = "UPDATE folder SET lastIndexed = ?";

// A stored time that does not read as one counts as never indexed.
error readFolder(const sqlite3::Rows& rows, api::Folder& f) {
  // The query must select path as column 0 and lastIndexed as column 1, as kFindAll and
  // kFindByPath do. On a NULL path f is left as it was.
  if (rows.IsNull(0)) return ScanError(0, "path", "converting NULL to string is unsupported");
  f.Path = rows.Text(0);
  f.LastIndexed = util::FormatRFC3339Nano(rows.Time(1).value_or(util::Time{}));
  return {};
}

}  // namespace

// Gives one batch of due folders, not the whole table; FindPaths has no such limit.
errors::Result<std::vector<api::Folder>> sqliteClient::FindAll() {
  const errors::Op op("folder.FindAll");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return {{}, errors::E(op, NoDatabase())};
  auto rows = db_->Query(dl, kFindAll, util::FormatRFC3339Nano(util::Now()));
  std::vector<api::Folder> out;
  while (rows.Next()) {
    api::Folder f;
    // One unreadable row fails the whole batch.
    if (auto err = readFolder(rows, f); err) return {{}, errors::E(op, err)};
    out.push_back(std::move(f));
  }
  if (auto err = rows.Err(); err) return {{}, errors::E(op, err)};
  return {std::move(out), {}};
}

errors::Result<std::vector<std::string>> sqliteClient::FindPaths() {
  const errors::Op op("folder.FindPaths");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return {{}, errors::E(op, NoDatabase())};
  auto rows = db_->Query(dl, kFindPaths);
  std::vector<std::string> out;
  while (rows.Next()) {
    if (rows.IsNull(0)) return {{}, errors::E(op, ScanError(0, "path", "converting NULL to string is unsupported"))};
    out.push_back(rows.Text(0));
  }
  if (auto err = rows.Err(); err) return {{}, errors::E(op, err)};
  return {std::move(out), {}};
}

errors::Result<api::Folder> sqliteClient::FindByPath(const std::string& path) {
  const errors::Op op("folder.FindByPath");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return {{}, errors::E(op, NoDatabase())};
  auto rows = db_->Query(dl, kFindByPath, path);
  api::Folder f;
  // A single Next is enough, as the query has LIMIT 1.
  if (rows.Next()) {
    if (auto err = readFolder(rows, f); err) return {{}, errors::E(op, err)};
    return {f, {}};
  }
  // Asked before reporting no rows, so that a failed query is not taken for a folder that is not
  // stored.
  if (auto err = rows.Err(); err) return {{}, errors::E(op, err)};
  // A path that is not stored is an error, so the empty Folder returned with it cannot pass for a
  // stored one.
  return {{}, errors::E(op, "sql: no rows in result set")};
}

error sqliteClient::Remove(const api::Folder& f) {
  const errors::Op op("folder.Remove");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  return errors::E(op, ExecInTransaction(*db_, dl, kRemove, f.Path));
}

error sqliteClient::RemoveAll() {
  const errors::Op op("folder.RemoveAll");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  return errors::E(op, ExecInTransaction(*db_, dl, kRemoveAll));
}

error sqliteClient::ForgetIndexed() {
  const errors::Op op("folder.ForgetIndexed");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  // The zero time lies before now, so each folder meets the condition of kFindAll again and comes
  // ahead of those indexed since. The rows themselves stay, unlike with RemoveAll.
  return errors::E(op, ExecInTransaction(*db_, dl, kForgetIndexed, util::FormatRFC3339Nano(util::Time{})));
}

error sqliteClient::Write(const api::Folder& f) {
  const errors::Op op("folder.Write");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  // LastIndexed is passed on as given. kFindAll compares it with the output of FormatRFC3339Nano,
  // so it has to be in that form, which is also how readFolder returns it.
  return errors::E(op, ExecInTransaction(*db_, dl, kWrite, f.Path, f.LastIndexed));
}

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db, std::string bucket) {
  return std::make_shared<sqliteClient>(std::move(db), std::move(bucket));
}

}  // namespace dorvane::impl::storage::folder
