// The real configuration store on a fixture's database, with the root
// directory (where it looks for config.json) pointed at the test's folder.
#pragma once

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "storage/config/config.hpp"

namespace dorvane::testing {

class ConfigStoreFixture {
 public:
  ConfigStoreFixture(std::shared_ptr<impl::clients::sqlite3::DB> db, const std::string& root) {
    if (const char* old = getenv("DORVANE_ROOT")) oldRoot_ = old;
    setenv("DORVANE_ROOT", root.c_str(), 1);
    store = impl::storage::config::NewSqlite3Storage(std::move(db));
  }
  ~ConfigStoreFixture() {
    if (oldRoot_) {
      setenv("DORVANE_ROOT", oldRoot_->c_str(), 1);
    } else {
      unsetenv("DORVANE_ROOT");
    }
  }
  ConfigStoreFixture(const ConfigStoreFixture&) = delete;
  ConfigStoreFixture& operator=(const ConfigStoreFixture&) = delete;

  storage::config::Config Stored() const {
    auto [cfg, err] = store->Find();
    EXPECT_FALSE(err) << err.Error();
    return cfg;
  }

  std::shared_ptr<storage::config::Storage> store;

 private:
  std::optional<std::string> oldRoot_;
};

}  // namespace dorvane::testing
