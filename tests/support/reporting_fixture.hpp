// The real stores (configuration store included, reading config.json from
// the test's folder), a loopback server standing in for the remote service,
// and a capturing logger: what the reporting clients and routines meet in
// the service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "impl/clients/http/http.hpp"
#include "impl/logging/memory_hook.hpp"
#include "support/http_server.hpp"
#include "support/stores.hpp"

namespace dorvane::testing {

struct ReportingFixture : StoresFixture {
  ConfigStoreFixture config{db, tmp.Path()};
  std::shared_ptr<dorvane::storage::config::Storage> configs = config.store;
  impl::logging::CapturingLogger log = impl::logging::NewCapturingLogger();
  TestServer srv;

  ReportingFixture() { impl::clients::http::GlobalInit(); }

  dorvane::storage::config::Config Cfg() const { return config.Stored(); }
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
