#include "impl/storage/statistic/sqlite_client.hpp"

#include <cstdint>
#include <limits>

#include "impl/storage/sqlite_helpers.hpp"

namespace dorvane::impl::storage::statistic {

namespace {

constexpr const char* kFind =
    "SELECT last_uploaded_at, total_unsent, total_sent, total_indexed_failed, upload_processing_status, "
    "download_processing_status, total_downloaded FROM statistic LIMIT 1";
// The counters hold the figures of the day in last_refresh_at until a report
// has carried them to the server. Counts made once that day has passed wait
// in the next_day_ columns, so that neither they nor the unreported figures
// are lost; ClearLastUpdatedAt, after the report, makes them the new day's.
// "?1" is the one amount, used in both branches.
#define DORVANE_PAST "last_refresh_at < DATE('now')"
constexpr const char* kIncrementTotalUnsent =
    "UPDATE statistic SET total_unsent = total_unsent + (CASE WHEN " DORVANE_PAST " THEN 0 ELSE 1 END), "
    "next_day_unsent = next_day_unsent + (CASE WHEN " DORVANE_PAST " THEN 1 ELSE 0 END)";
constexpr const char* kIncrementFailed =
    "UPDATE statistic SET total_indexed_failed = total_indexed_failed + (CASE WHEN " DORVANE_PAST
    " THEN 0 ELSE 1 END), next_day_indexed_failed = next_day_indexed_failed + (CASE WHEN " DORVANE_PAST
    " THEN 1 ELSE 0 END)";
// Sent and downloaded counts come only after a success: the same statement
// keeps its time (UTC) for `dorvane status`, which the reports never clear.
constexpr const char* kIncrementSent =
    "UPDATE statistic SET total_sent = total_sent + (CASE WHEN " DORVANE_PAST " THEN 0 ELSE ?1 END), "
    "next_day_sent = next_day_sent + (CASE WHEN " DORVANE_PAST " THEN ?1 ELSE 0 END), "
    "last_sent_at = DATETIME('now')";
constexpr const char* kIncrementDownloaded =
    "UPDATE statistic SET total_downloaded = total_downloaded + (CASE WHEN " DORVANE_PAST " THEN 0 ELSE ?1 END), "
    "next_day_downloaded = next_day_downloaded + (CASE WHEN " DORVANE_PAST " THEN ?1 ELSE 0 END), "
    "last_downloaded_at = DATETIME('now')";
constexpr const char* kSetLastDocumentUploadedAt = "UPDATE statistic SET last_uploaded_at = ?";
constexpr const char* kSetUploadProcessingStatus = "UPDATE statistic SET upload_processing_status = ?";
constexpr const char* kSetDownloadProcessingStatus = "UPDATE statistic SET download_processing_status = ?";
// Every CASE sees the row as it was before the statement, so each tests the
// old refresh date even though the first assignment moves it. A passed day's
// figures have been reported: the counts waiting for the new day replace
// them.
constexpr const char* kClearLastUpdatedAt =
    "UPDATE statistic SET last_refresh_at = DATE('now'), "
    "total_sent = (CASE WHEN " DORVANE_PAST " THEN 0 ELSE total_sent END) + next_day_sent, next_day_sent = 0, "
    "total_unsent = (CASE WHEN " DORVANE_PAST " THEN 0 ELSE total_unsent END) + next_day_unsent, "
    "next_day_unsent = 0, "
    "total_indexed_failed = (CASE WHEN " DORVANE_PAST " THEN 0 ELSE total_indexed_failed END) + "
    "next_day_indexed_failed, next_day_indexed_failed = 0, "
    "total_downloaded = (CASE WHEN " DORVANE_PAST " THEN 0 ELSE total_downloaded END) + next_day_downloaded, "
    "next_day_downloaded = 0";
#undef DORVANE_PAST

const char* const kColumns[] = {"last_uploaded_at",         "total_unsent",          "total_sent",
                                "total_indexed_failed",     "upload_processing_status",
                                "download_processing_status", "total_downloaded"};

error readCounter(const clients::sqlite3::Rows& rows, int col, int32_t& out) {
  if (rows.IsNull(col)) return ScanError(col, kColumns[col], "converting NULL to int32 is unsupported");
  int64_t v = rows.Int64(col);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return ScanError(col, kColumns[col], util::Sprintf("converting driver.Value type int64 (%q) to a int32: value out of range", v));
  }
  out = static_cast<int32_t>(v);
  return {};
}

error readText(const clients::sqlite3::Rows& rows, int col, std::string& out) {
  if (rows.IsNull(col)) return ScanError(col, kColumns[col], "converting NULL to string is unsupported");
  out = rows.Text(col);
  return {};
}

error readRow(const clients::sqlite3::Rows& rows, api::Statistic& s) {
  if (!rows.IsNull(0)) {
    s.LastDocumentUploadedAt = rows.Time(0);
    if (!s.LastDocumentUploadedAt) {
      return ScanError(0, kColumns[0], util::Sprintf("cannot read %q as a time", rows.Text(0)));
    }
  }
  if (auto err = readCounter(rows, 1, s.TotalUnsent); err) return err;
  if (auto err = readCounter(rows, 2, s.TotalSent); err) return err;
  if (auto err = readCounter(rows, 3, s.TotalFailed); err) return err;
  if (auto err = readText(rows, 4, s.UploadProcessingStatus); err) return err;
  if (auto err = readText(rows, 5, s.DownloadProcessingStatus); err) return err;
  return readCounter(rows, 6, s.TotalDownloaded);
}

}  // namespace

template <class... A>
error sqliteClient::update(const char* op, const char* sql, const A&... args) {
  auto dl = clients::sqlite3::DeadlineIn(clients::sqlite3::kStatementTimeout);
  if (!db_) return errors::E(errors::Op(op), NoDatabase());
  return errors::E(errors::Op(op), ExecInTransaction(*db_, dl, sql, args...));
}

errors::Result<api::Statistic> sqliteClient::Find() {
  const errors::Op op("statistic.Find");
  auto dl = clients::sqlite3::DeadlineIn(clients::sqlite3::kStatementTimeout);
  if (!db_) return {{}, errors::E(op, NoDatabase())};
  auto rows = db_->Query(dl, kFind);
  api::Statistic s;
  if (rows.Next()) {
    if (auto err = readRow(rows, s); err) return {{}, errors::E(op, err)};
  }
  if (auto err = rows.Err(); err) return {{}, errors::E(op, err)};
  return {s, {}};
}

error sqliteClient::IncrementTotalUnsent() { return update("statistic.IncrementTotalUnsent", kIncrementTotalUnsent); }
error sqliteClient::IncrementFailed() { return update("statistic.IncrementFailed", kIncrementFailed); }
error sqliteClient::IncrementSent(int n) { return update("statistic.IncrementSent", kIncrementSent, n); }
error sqliteClient::IncrementDownloaded(int n) {
  return update("statistic.IncrementDownloaded", kIncrementDownloaded, n);
}
error sqliteClient::SetLastDocumentUploadedAt(std::optional<util::Time> t) {
  return update("statistic.SetLastDocumentUploadedAt", kSetLastDocumentUploadedAt, t);
}
error sqliteClient::SetUploadProcessingStatus(const std::string& s) {
  return update("statistic.SetUploadProcessingStatus", kSetUploadProcessingStatus, s);
}
error sqliteClient::SetDownloadProcessingStatus(const std::string& s) {
  return update("statistic.SetDownloadProcessingStatus", kSetDownloadProcessingStatus, s);
}
error sqliteClient::ClearLastUpdatedAt() { return update("statistic.ClearLastUpdatedAt", kClearLastUpdatedAt); }

// The stored text is read back as a time and compared as an instant, so a
// value written in another zone or text form still matches.
error sqliteClient::ClearLastDocumentUploadedAt(const util::Time& reported) {
  const errors::Op op("statistic.ClearLastDocumentUploadedAt");
  auto dl = clients::sqlite3::DeadlineIn(clients::sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  auto [tx, err] = db_->Begin();
  if (err) return errors::E(op, err);
  bool same = false;
  {
    auto rows = tx.Query(dl, "SELECT last_uploaded_at FROM statistic LIMIT 1");
    if (rows.Next() && !rows.IsNull(0)) {
      auto stored = rows.Time(0);
      same = stored && stored->Equal(reported);
    }
    if (auto rerr = rows.Err(); rerr) return errors::E(op, rerr);
  }
  if (!same) return {};
  if (auto xerr = tx.Exec(dl, kSetLastDocumentUploadedAt, std::optional<util::Time>()); xerr) {
    return errors::E(op, xerr);
  }
  return errors::E(op, tx.Commit());
}

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db) {
  return std::make_shared<sqliteClient>(std::move(db));
}

}  // namespace dorvane::impl::storage::statistic
