// Brings the service's database to the schema this program expects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "errors/errors.hpp"
#include "impl/clients/sqlite3/migrate.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/config/config.hpp"

namespace dorvane::cmd::program {

// The schema version of this program: the last embedded step.
inline constexpr uint64_t kSchemaVersion = 13;

// The embedded steps as a migration source.
impl::clients::sqlite3::MigrationSource embeddedMigrations();

// Applies the connection settings, migrates to kSchemaVersion and then calls
// readConfig, which reads the configuration through the configuration store
// and keeps it (the wiring's resources.cfg).
error migrateDatabase(const std::shared_ptr<impl::clients::sqlite3::DB>& database,
                      const std::function<error()>& readConfig);

// migrateDatabase reading the configuration through the (decorated)
// configuration store into cfg. A configuration that cannot be loaded at all
// (config.json not JSON, an environment value or flag that does not parse)
// fails the migration instead of escaping the start-up as an exception.
error migrateDatabase(const std::shared_ptr<impl::clients::sqlite3::DB>& database,
                      const std::shared_ptr<storage::config::Storage>& configStorage, storage::config::Config& cfg);

}  // namespace dorvane::cmd::program
