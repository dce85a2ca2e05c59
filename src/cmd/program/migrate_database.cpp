/*
 * Prepares an open database in a fixed order: connection settings, schema steps, then the optional
 * configuration read. The first failure ends the sequence, so the configuration is never read from
 * a schema that failed to migrate. The overload with a store only supplies the read as a callback
 * and shares the rest.
 */
#include "cmd/program/migrate_database.hpp"

#include "cmd/program/assets.hpp"
#include "impl/storage/config/sqlite_client.hpp"

namespace dorvane::cmd::program {

namespace sqlite3 = impl::clients::sqlite3;

// The sorted names are collected now; a step's text is inflated only when the callback asks for
// it.
sqlite3::MigrationSource embeddedMigrations() {
  return {AssetNames(), [](std::string_view name) { return Asset(name); }};
}

error migrateDatabase(const std::shared_ptr<sqlite3::DB>& database, const std::function<error()>& readConfig) {
  const errors::Op op("main.migrateDatabase");
  if (!database) return errors::E(op, "database is not initialized yet");

  if (auto err = database->ExecScript(sqlite3::kNoDeadline, sqlite3::kConnectionSettings); err) {
    return errors::E(op, errors::ConcatErrors(err, errors::New("an error occurred while setting database PRAGMA")));
  }

  auto [migrator, err] = sqlite3::Migrator::New(database, embeddedMigrations());
  if (err) return errors::E(op, err);

  // ErrNoChange counts as success, so a database that needs no step still goes on to the
  // configuration read.
  if (auto merr = migrator->Migrate(kSchemaVersion); merr && merr != sqlite3::ErrNoChange) {
    return errors::E(op, errors::ConcatErrors(merr, errors::New("an error occurred while migrating steps")));
  }

  if (readConfig) {
    if (auto cerr = readConfig(); cerr) {
      return errors::E(op, errors::ConcatErrors(cerr, errors::New("cannot get config from database")));
    }
  }
  return {};
}

error migrateDatabase(const std::shared_ptr<sqlite3::DB>& database,
                      const std::shared_ptr<storage::config::Storage>& configStorage, storage::config::Config& cfg) {
  // The captures by reference hold because the callback runs before this call returns. A null
  // configStorage is noticed only here, after the steps have been applied.
  return migrateDatabase(database, [&]() -> error {
    if (!configStorage) return errors::New("config storage is not initialized yet");
    try {
      auto [found, err] = configStorage->Find();
      if (err) return err;
      // Assigned only after Find succeeded, so a failed read leaves the caller's cfg as it was.
      cfg = std::move(found);
      return {};
    } catch (const impl::storage::config::SetupConfigPanic& e) {
      return errors::New(e.what());
    }
  });
}

}  // namespace dorvane::cmd::program
