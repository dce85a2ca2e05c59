// The schema migration runner: applies numbered forward steps to the
// database, keeping the last applied version and whether it was interrupted
// in a bookkeeping table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"

namespace dorvane::impl::clients::sqlite3 {

// "no change": the database already is at the target version.
extern const error ErrNoChange;

// Where the steps come from: their names ("01_create_file_table.up.sql", the
// number before the first "_" is the version) and their texts.
struct MigrationSource {
  std::vector<std::string> names;
  std::function<errors::Result<std::string>(std::string_view name)> asset;
};

struct MigrationVersion {
  bool present = false;  // false: no step applied yet
  uint64_t version = 0;
  bool dirty = false;
};

class Migrator {
 public:
  // Checks the connection and creates the bookkeeping table and its unique
  // index when they are missing.
  static errors::Result<std::unique_ptr<Migrator>> New(std::shared_ptr<DB> db, MigrationSource source,
                                                       std::string table = "schema_migrations");

  // The bookkeeping row.
  errors::Result<MigrationVersion> Version();
  // Applies the missing steps up to target, in ascending order, each in its
  // own transaction, the bookkeeping row marked dirty while a step runs.
  // ErrNoChange when nothing was missing; refuses a dirty database.
  error Migrate(uint64_t target);

 private:
  Migrator(std::shared_ptr<DB> db, std::map<uint64_t, std::string> steps,
           std::function<errors::Result<std::string>(std::string_view)> asset, std::string table)
      : db_(std::move(db)), steps_(std::move(steps)), asset_(std::move(asset)), table_(std::move(table)) {}
  error setVersion(uint64_t version, bool dirty);
  error run(const std::string& name);

  std::shared_ptr<DB> db_;
  std::map<uint64_t, std::string> steps_;  // version -> name of the up step
  std::function<errors::Result<std::string>(std::string_view)> asset_;
  std::string table_;
};

}  // namespace dorvane::impl::clients::sqlite3
