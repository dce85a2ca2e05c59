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
  if (entries.empty()) return {};
  auto [tx, err] = db_->Begin();
  if (err) return errors::E(op, err);
  {
    auto [st, perr] = tx.Prepare(dl, kWrite);
    if (perr) return errors::E(op, perr);
    for (const auto& [path, s] : entries) {
      // Identities are unsigned; SQLite keeps them with the same bits.
      if (auto xerr = st.Exec(path, s.Size, s.MtimeNs, s.CtimeNs, static_cast<int64_t>(s.Device),
                              static_cast<int64_t>(s.Inode));
          xerr) {
        return errors::E(op, xerr);
      }
    }
    (void)st.Changes();
  }  // the statement is finalised before the commit
  return errors::E(op, tx.Commit());
}

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db) {
  return std::make_shared<sqliteClient>(std::move(db));
}

}  // namespace dorvane::impl::storage::seen
