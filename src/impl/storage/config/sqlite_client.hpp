// The configuration store on the service's database. Every Find is the
// layered loading (defaults, config.json of the root directory, environment,
// command line) with the stored row laid over it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::storage::config {

namespace api = dorvane::storage::config;

// Thrown by Find when the layered loading fails (after the usage listing has
// been printed): the configuration cannot be known, so nothing can go on.
class SetupConfigPanic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class sqliteClient final : public api::Storage {
 public:
  explicit sqliteClient(std::shared_ptr<clients::sqlite3::DB> db) : db_(std::move(db)) {}

  // Throws SetupConfigPanic when the layered loading fails.
  errors::Result<api::Config> Find() override;
  error Write(const api::Config& cfg) override;
  // Deletes the stored row, so that Find gives the layered loading alone.
  error Remove(const api::Config& cfg) override;

 private:
  std::shared_ptr<clients::sqlite3::DB> db_;
};

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db);

// Fills cfg by the layered loading with path as the bootstrap file and the
// process's command-line arguments.
error setupConfig(api::Config& cfg, const std::string& path);

// The bootstrap file of the service: "config.json" in the root directory.
std::string BootstrapFile();

}  // namespace dorvane::impl::storage::config
