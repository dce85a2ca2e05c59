// Logs the outcome of each call of the file store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/file/file.hpp"

namespace dorvane::impl::storage::file {

namespace api = dorvane::storage::file;

// Decorator that is itself a file store, so a caller can use it in place of the store it wraps. It
// keeps no state between calls besides the wrapped store and the logger.
class instrumentingMiddleware final : public api::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<api::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<std::vector<api::File>> FindNotSent(int limit) override;
  error Remove(const std::vector<api::File>& files) override;
  error Write(const api::File& f) override;
  // Logs a success per file but a failure once, with the batch size.
  error WriteMany(const std::vector<api::File>& files) override;

 private:
  // Called without a null check, so it must be set.
  std::shared_ptr<api::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                            logging::Entry logger);

}  // namespace dorvane::impl::storage::file
