// The real stores (configuration store included, reading config.json from
// the test's folder), a loopback server standing in for the remote service,
// and a capturing logger: what the reporting clients and routines meet in
// the service.
#pragma once

#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "impl/clients/http/http.hpp"
#include "impl/services/stores_fixture.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "support/http_server.hpp"

namespace dorvane::testing {

struct ReportingFixture : StoresFixture {
  std::optional<std::string> oldRoot;
  std::shared_ptr<dorvane::storage::config::Storage> configs;
  impl::logging::CapturingLogger log = impl::logging::NewCapturingLogger();
  testing_support::TestServer srv;

  ReportingFixture() {
    impl::clients::http::GlobalInit();
    if (const char* old = getenv("DORVANE_ROOT")) oldRoot = old;
    setenv("DORVANE_ROOT", tmp.Path().c_str(), 1);
    configs = impl::storage::config::NewSqlite3Storage(db);
  }
  ~ReportingFixture() {
    if (oldRoot) {
      setenv("DORVANE_ROOT", oldRoot->c_str(), 1);
    } else {
      unsetenv("DORVANE_ROOT");
    }
  }

  dorvane::storage::config::Config Cfg() const {
    auto [cfg, err] = configs->Find();
    EXPECT_FALSE(err) << err.Error();
    return cfg;
  }
  // Reads, changes and writes back the stored configuration.
  void Update(const std::function<void(dorvane::storage::config::Config&)>& change) const {
    auto cfg = Cfg();
    change(cfg);
    auto err = configs->Write(cfg);
    ASSERT_FALSE(err) << err.Error();
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& r : log.hook->Records()) out.push_back(r.Message);
    return out;
  }
};

}  // namespace dorvane::testing
