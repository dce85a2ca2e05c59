// Logs the outcome of each call of the configuration store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::storage::config {

class instrumentingMiddleware final : public dorvane::storage::config::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<dorvane::storage::config::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<dorvane::storage::config::Config> Find() override;
  error Write(const dorvane::storage::config::Config& cfg) override;
  error Remove(const dorvane::storage::config::Config& cfg) override;

 private:
  std::shared_ptr<dorvane::storage::config::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<dorvane::storage::config::Storage> WrapLogger(std::shared_ptr<dorvane::storage::config::Storage> next,
                                                              logging::Entry logger);

}  // namespace dorvane::impl::storage::config
