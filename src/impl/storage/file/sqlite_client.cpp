/*
 * Keeps the files waiting for upload as rows of the table file. Each method names its operation
 * for error wrapping, takes a statement deadline and answers NoDatabase when it was built without
 * a database. Changes go through the transaction helpers, while FindNotSent reads its rows
 * directly. Size, device and inode are optional and stay NULL in the table when unset.
 */
#include "impl/storage/file/sqlite_client.hpp"

#include "impl/storage/sqlite_helpers.hpp"

#include <optional>

namespace dorvane::impl::storage::file {

namespace {

namespace sqlite3 = clients::sqlite3;

// Without ORDER BY, SQLite is free to choose which rows fill the limit. A limit of 0 gives no rows
// and a negative one means no limit.
constexpr const char* kFindNotSent = "SELECT path, lastIndexed, size, device, inode FROM file LIMIT ?";
// A row that clashes on a unique key is deleted and the new one inserted, so nothing of the old
// row is kept.
constexpr const char* kWrite =
    "INSERT OR REPLACE INTO file (path, lastIndexed, size, device, inode) VALUES (?, ?, ?, ?, ?)";
// Only the version that was sent leaves: a newer one recorded while the
// batch was in flight has another lastIndexed and stays.
constexpr const char* kRemove = "DELETE FROM file WHERE path = ? AND lastIndexed = ?";

// Keeps NULL apart from a stored 0: the first gives nullopt, the second an optional holding 0.
std::optional<int64_t> optionalInt(const clients::sqlite3::Rows& rows, int col) {
  if (rows.IsNull(col)) return std::nullopt;
  return rows.Int64(col);
}

// Identities are unsigned; SQLite keeps 64-bit signed integers, so they are
// stored with the same bits.
std::optional<int64_t> asStored(const std::optional<uint64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<int64_t>(*v);
}
// Undoes asStored: 2^64 - 1 is stored as -1, and -1 is read back as 2^64 - 1.
std::optional<uint64_t> asIdentity(const std::optional<int64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

}  // namespace

errors::Result<std::vector<api::File>> sqliteClient::FindNotSent(int limit) {
  const errors::Op op("file.FindNotSent");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return {{}, errors::E(op, NoDatabase())};
  auto rows = db_->Query(dl, kFindNotSent, limit);
  std::vector<api::File> out;
  while (rows.Next()) {
    // One NULL path fails the whole call, and the rows already gathered are dropped.
    if (rows.IsNull(0)) return {{}, errors::E(op, ScanError(0, "path", "converting NULL to string is unsupported"))};
    // A stored time that does not read as one becomes the zero time.
    out.push_back({util::FormatRFC3339Nano(rows.Time(1).value_or(util::Time{})), rows.Text(0), optionalInt(rows, 2),
                   asIdentity(optionalInt(rows, 3)), asIdentity(optionalInt(rows, 4))});
  }
  // Next returning false does not tell the end of the rows from a failure, so Err is asked before
  // out counts as complete.
  if (auto err = rows.Err(); err) return {{}, errors::E(op, err)};
  return {std::move(out), {}};
}

error sqliteClient::Remove(const std::vector<api::File>& files) {
  const errors::Op op("file.Remove");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  // The tuple follows the order of the placeholders in kRemove: path, then lastIndexed.
  return errors::E(op, ExecEachInTransaction(*db_, dl, kRemove, files, [](const api::File& f) {
                       return std::tie(f.Path, f.LastIndexed);
                     }));
}

error sqliteClient::Write(const api::File& f) {
  const errors::Op op("file.Write");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  return errors::E(op, ExecInTransaction(*db_, dl, kWrite, f.Path, f.LastIndexed, f.Size, asStored(f.Device),
                                         asStored(f.Inode)));
}

error sqliteClient::WriteMany(const std::vector<api::File>& files) {
  const errors::Op op("file.WriteMany");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  // A tuple of values, not std::tie as in Remove: asStored returns temporaries, and tie binds only
  // to lvalues.
  return errors::E(op, ExecEachInTransaction(*db_, dl, kWrite, files, [](const api::File& f) {
                       return std::make_tuple(f.Path, f.LastIndexed, f.Size, asStored(f.Device), asStored(f.Inode));
                     }));
}

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db) {
  return std::make_shared<sqliteClient>(std::move(db));
}

}  // namespace dorvane::impl::storage::file
