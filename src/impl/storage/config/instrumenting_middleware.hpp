// Logs the outcome of each call of the configuration store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::storage::config {

namespace api = dorvane::storage::config;

// Implements the same Storage interface as the store it wraps, so decorated and plain stores are
// interchangeable to a caller.
class instrumentingMiddleware final : public api::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<api::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<api::Config> Find() override;
  error Write(const api::Config& cfg) override;
  error Remove(const api::Config& cfg) override;

 private:
  // Shared with whoever else holds the store. All three methods call through it unchecked, so
  // WrapLogger must be given a non-null next.
  std::shared_ptr<api::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                              logging::Entry logger);

}  // namespace dorvane::impl::storage::config
