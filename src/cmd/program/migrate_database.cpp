#include "cmd/program/migrate_database.hpp"

#include "cmd/program/assets.hpp"

namespace dorvane::cmd::program {

namespace sqlite3 = impl::clients::sqlite3;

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

}  // namespace dorvane::cmd::program
