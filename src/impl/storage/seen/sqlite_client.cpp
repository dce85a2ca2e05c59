/*
 * Remembers the last recorded state of each file in the table seen_file, looked up by path. Write
 * stores a batch through the transaction helper, and Find reads one state back. Device and inode
 * are cast to signed on the way in and back on the way out, so both methods must keep the same
 * column meaning.
 */
#include "impl/storage/seen/sqlite_client.hpp"

#include "impl/storage/sqlite_helpers.hpp"

namespace dorvane::impl::storage::seen {

namespace {

namespace sqlite3 = clients::sqlite3;

constexpr const char* kFind =
    "SELECT size, mtime_ns, ctime_ns, device, inode FROM seen_file WHERE path = ? LIMIT 1";
constexpr const char* kWrite =
    "INSERT OR REPLACE INTO seen_file (path, size, mtime_ns, ctime_ns, device, inode) VALUES (?, ?, ?, ?, ?, ?)";

}  // namespace

// An unknown path gives nullopt without an error, so callers must check the error first and the
// optional second.
errors::Result<std::optional<api::State>> sqliteClient::Find(const std::string& path) {
  const errors::Op op("seen.Find");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return {{}, errors::E(op, NoDatabase())};
  auto rows = db_->Query(dl, kFind, path);
  if (rows.Next()) {
    // Identities are unsigned; SQLite keeps them with the same bits.
    api::State s{rows.Int64(0), rows.Int64(1), rows.Int64(2), static_cast<uint64_t>(rows.Int64(3)),
                 static_cast<uint64_t>(rows.Int64(4))};
    return {s, {}};
  }
  if (auto err = rows.Err(); err) return {{}, errors::E(op, err)};
  return {std::nullopt, {}};
}

error sqliteClient::Write(const std::vector<api::Storage::Entry>& entries) {
  const errors::Op op("seen.Write");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  // Comes after the database check, so an empty batch still reports a missing database; otherwise
  // it succeeds without starting a transaction.
  if (entries.empty()) return {};
  return errors::E(op, ExecEachInTransaction(*db_, dl, kWrite, entries, [](const api::Storage::Entry& e) {
                       // Identities are unsigned; SQLite keeps them with the same bits.
                       return std::make_tuple(e.Path, e.S.Size, e.S.MtimeNs, e.S.CtimeNs,
                                              static_cast<int64_t>(e.S.Device), static_cast<int64_t>(e.S.Inode));
                     }));
}

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db) {
  return std::make_shared<sqliteClient>(std::move(db));
}

}  // namespace dorvane::impl::storage::seen
