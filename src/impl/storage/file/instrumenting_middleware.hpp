// Logs the outcome of each call of the file store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/file/file.hpp"

namespace dorvane::impl::storage::file {

class instrumentingMiddleware final : public dorvane::storage::file::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<dorvane::storage::file::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<std::vector<dorvane::storage::file::File>> FindNotSent(int limit) override;
  error Remove(const std::vector<dorvane::storage::file::File>& files) override;
  error Write(const dorvane::storage::file::File& f) override;

 private:
  std::shared_ptr<dorvane::storage::file::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<dorvane::storage::file::Storage> WrapLogger(std::shared_ptr<dorvane::storage::file::Storage> next,
                                                            logging::Entry logger);

}  // namespace dorvane::impl::storage::file
