/*
 * Keeps the configuration in the SQLite table config and lays the stored row over settings loaded
 * from the bootstrap file and process arguments. Find copies the row into a storedRow, loads the
 * layered settings, then overwrites the plain fields and passes the section texts to their
 * parsers. Write turns the sections into JSON and updates or inserts within one transaction;
 * Remove empties the table. Without a database Find still loads the settings and returns them
 * beside an error, whereas Write and Remove just fail.
 */
#include "impl/storage/config/sqlite_client.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "impl/storage/sqlite_helpers.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "storage/config/json.hpp"
#include "storage/config/loader.hpp"
#include "storage/config/parsers.hpp"
#include "util/winpath.hpp"
#include "util/u8path.hpp"

namespace dorvane::impl::storage::config {

namespace {

namespace sqlite3 = clients::sqlite3;

// The select order is a contract: readRow and kColumns address these columns by position, so a new
// column changes all three. The mac column is written but not read back here.
constexpr const char* kFind =
    "SELECT is_new_plans_packaging, is_authenticated, is_tour_viewed, is_config_tour_viewed, indexing, upload, "
    "download, health_check, statistics_check, authentication, logging, report, config_check, detail_link, "
    "user_email FROM config LIMIT 1";
constexpr const char* kExists = "SELECT EXISTS(SELECT 1 FROM config LIMIT 1)";
// Without a WHERE clause this changes every row, which fits a table meant to hold one. The
// placeholders follow the same order as in kInsert because one bind call serves both.
constexpr const char* kUpdate =
    "UPDATE config SET mac = ?, is_new_plans_packaging = ?, is_authenticated = ?, is_tour_viewed = ?, "
    "is_config_tour_viewed = ?, indexing = ?, upload = ?, download = ?, health_check = ?, statistics_check = ?, "
    "authentication = ?, logging = ?, report = ?, config_check = ?, detail_link = ?, user_email = ?";
constexpr const char* kInsert =
    "INSERT INTO config (mac, is_new_plans_packaging, is_authenticated, is_tour_viewed, is_config_tour_viewed, "
    "indexing, upload, download, health_check, statistics_check, authentication, logging, report, config_check, "
    "detail_link, user_email) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kRemove = "DELETE FROM config";

// Indexed by result column of kFind, to name the column in a scan error: 13 gives detail_link.
const char* const kColumns[] = {"is_new_plans_packaging", "is_authenticated", "is_tour_viewed",
                                "is_config_tour_viewed",  "indexing",         "upload",
                                "download",               "health_check",     "statistics_check",
                                "authentication",         "logging",          "report",
                                "config_check",           "detail_link",      "user_email"};

// The stored row as read, before it is laid over the layered record.
struct storedRow {
  bool IsNewPlansPackaging = false;
  bool Authenticated = false;
  bool MainTourViewed = false;
  bool ConfigTourViewed = false;
  // Sections stay optional so that NULL can be told from an empty text.
  api::StoredText Indexing, Upload, Download, HealthCheck, StatisticsCheck, Authentication, Logging, Report,
      ConfigCheck;
  std::string WebDetailLink;
  std::string UserEmail;
};

error readFlag(const sqlite3::Rows& rows, int col, bool& out) {
  if (rows.IsNull(col)) return ScanError(col, kColumns[col], "converting NULL to bool is unsupported");
  out = rows.Bool(col);
  return {};
}

error readText(const sqlite3::Rows& rows, int col, std::string& out) {
  if (rows.IsNull(col)) return ScanError(col, kColumns[col], "converting NULL to string is unsupported");
  out = rows.Text(col);
  return {};
}

// Unlike the flags and plain texts, a NULL section is no error; it reaches its parser as an empty
// optional.
api::StoredText readSection(const sqlite3::Rows& rows, int col) {
  if (rows.IsNull(col)) return std::nullopt;
  return rows.Text(col);
}

// Stops at the first column that fails, leaving r partly filled; Find then returns before it
// applies any of it.
error readRow(const sqlite3::Rows& rows, storedRow& r) {
  if (auto err = readFlag(rows, 0, r.IsNewPlansPackaging); err) return err;
  if (auto err = readFlag(rows, 1, r.Authenticated); err) return err;
  if (auto err = readFlag(rows, 2, r.MainTourViewed); err) return err;
  if (auto err = readFlag(rows, 3, r.ConfigTourViewed); err) return err;
  r.Indexing = readSection(rows, 4);
  r.Upload = readSection(rows, 5);
  r.Download = readSection(rows, 6);
  r.HealthCheck = readSection(rows, 7);
  r.StatisticsCheck = readSection(rows, 8);
  r.Authentication = readSection(rows, 9);
  r.Logging = readSection(rows, 10);
  r.Report = readSection(rows, 11);
  r.ConfigCheck = readSection(rows, 12);
  if (auto err = readText(rows, 13, r.WebDetailLink); err) return err;
  return readText(rows, 14, r.UserEmail);
}

// Binds the sixteen values in column order and runs the statement.
error executeStatement(sqlite3::Stmt& st, const api::Config& cfg) {
  const errors::Op op("config.executeStatement");
  std::string authentication, logging, healthCheck, statisticsCheck, indexing, upload, download, report, configCheck;
  // All sections are serialised before the statement runs, so one that throws leaves the table
  // untouched.
  try {
    authentication = api::ToJSON(cfg.Authentication);
    logging = api::ToJSON(cfg.Logging);
    healthCheck = api::ToJSON(cfg.HealthChecker);
    statisticsCheck = api::ToJSON(cfg.StatisticChecker);
    indexing = api::ToJSON(cfg.Indexing);
    upload = api::ToJSON(cfg.Upload);
    download = api::ToJSON(cfg.Download);
    report = api::ToJSON(cfg.ErrorReport);
    configCheck = api::ToJSON(cfg.ConfigChecker);
  } catch (const std::exception& e) {
    return errors::E(op, errors::New(e.what()));
  }
  // The order must match kUpdate and kInsert, not the order of the locals above. The sections are
  // all strings, so a swapped pair would still compile and land in the wrong columns.
  if (auto err = st.Exec(cfg.Authentication.Mac, cfg.IsNewPlansPackaging, cfg.Authenticated, cfg.MainTourViewed,
                         cfg.ConfigTourViewed, indexing, upload, download, healthCheck, statisticsCheck,
                         authentication, logging, report, configCheck, cfg.Client.WebDetailLink,
                         cfg.Client.UserEmail);
      err) {
    return errors::E(op, err);
  }
  (void)st.Changes();
  return {};
}

error write(sqlite3::DB& db, const api::Config& cfg) {
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  // Immediate: the write lock is taken (waiting for another writer) before
  // the existence check reads, and the check runs inside the transaction, so
  // two first writes cannot both insert.
  auto [tx, err] = db.BeginImmediate();
  if (err) return err;
  bool exists = false;
  {
    auto rows = tx.Query(dl, kExists);
    if (rows.Next()) exists = rows.Bool(0);
    // Next also gives false when the query failed; without this check a failure would pass for an
    // empty table and lead to an insert.
    if (auto qerr = rows.Err(); qerr) return errors::E(errors::Op("config.exists"), qerr);
  }
  {
    // The inner scope destroys the statement before Commit is called.
    auto [st, perr] = tx.Prepare(dl, exists ? kUpdate : kInsert);
    if (perr) return perr;
    if (auto xerr = executeStatement(st, cfg); xerr) return xerr;
  }
  return tx.Commit();
}

}  // namespace

// A root with a volume name or a backslash, such as C:\app, is joined by Windows rules; one such
// as /srv/app goes through std::filesystem.
std::string BootstrapFile() {
  const std::string root = internal::pkg::servicepaths::RootDir();
  if (util::winpath::VolumeNameLen(root) > 0 || root.find('\\') != std::string::npos) {
    return util::winpath::Join(root, "config.json");
  }
  return util::U8String(util::U8Path(root) / "config.json");
}

error setupConfig(api::Config& cfg, const std::string& path) {
  return api::Load(cfg, api::LoaderOptions{path, api::ProcessArgs(), {}, nullptr});
}

// The config is returned even beside an error, holding what was loaded and merged so far. A failed
// load throws SetupConfigPanic instead, and takes precedence over a read error because the load
// comes first.
errors::Result<api::Config> sqliteClient::Find() {
  const errors::Op op("config.Find");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);

  storedRow row;
  bool found = false;
  error readErr = db_ ? error() : NoDatabase();
  if (db_) {
    auto rows = db_->Query(dl, kFind);
    if (rows.Next()) {
      found = true;
      readErr = readRow(rows, row);
    }
    // A scan error is kept over the cursor's own; otherwise Err tells a failed query from an empty
    // table.
    if (!readErr) readErr = rows.Err();
  }  // the connection is released before the file is read

  api::Config cfg{};
  if (auto err = setupConfig(cfg, BootstrapFile()); err) {
    std::cout << api::Usage() << std::flush;
    throw SetupConfigPanic(util::Sprintf("Failed to setup config: %v", err));
  }
  if (readErr) return {cfg, errors::E(op, readErr)};
  // No stored row is a normal state: the layered settings stand as loaded.
  if (!found) return {cfg, {}};

  // These overwrite unconditionally, so a stored false replaces a true from the file or arguments.
  cfg.IsNewPlansPackaging = row.IsNewPlansPackaging;
  cfg.Authenticated = row.Authenticated;
  cfg.MainTourViewed = row.MainTourViewed;
  cfg.ConfigTourViewed = row.ConfigTourViewed;
  cfg.Client.WebDetailLink = row.WebDetailLink;
  cfg.Client.UserEmail = row.UserEmail;

  using Merge = error (*)(api::Config&, const api::StoredText&);
  // Merged in this order up to the first failure: if the download text is rejected, upload is
  // already merged and authentication onwards keeps its loaded values.
  const std::pair<Merge, const api::StoredText*> merges[] = {
      {api::ParseUpload, &row.Upload},
      {api::ParseDownload, &row.Download},
      {api::ParseAuthentication, &row.Authentication},
      {api::ParseIndexing, &row.Indexing},
      {api::ParseLogging, &row.Logging},
      {api::ParseHealthCheck, &row.HealthCheck},
      {api::ParseStatisticsCheck, &row.StatisticsCheck},
      {api::ParseReport, &row.Report},
      {api::ParseConfigCheck, &row.ConfigCheck},
  };
  for (const auto& [merge, text] : merges) {
    if (auto err = merge(cfg, *text); err) return {cfg, errors::E(op, err)};
  }
  return {cfg, {}};
}

error sqliteClient::Write(const api::Config& cfg) {
  const errors::Op op("config.Write");
  if (!db_) return errors::E(op, NoDatabase());
  return errors::E(op, write(*db_, cfg));
}

// The argument is ignored and every row is deleted, so the next Find falls back to the layered
// settings.
error sqliteClient::Remove(const api::Config&) {
  const errors::Op op("config.Remove");
  auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
  if (!db_) return errors::E(op, NoDatabase());
  return errors::E(op, ExecInTransaction(*db_, dl, kRemove));
}

// A null db is accepted here; each method checks for it and reports NoDatabase.
std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db) {
  return std::make_shared<sqliteClient>(std::move(db));
}

}  // namespace dorvane::impl::storage::config
