// Logs the outcome of each call of the folder store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::impl::storage::folder {

namespace api = dorvane::storage::folder;

// Decorator that is itself a folder store, so it can stand wherever the wrapped store could. It
// adds no caching: each call reaches the wrapped store.
class instrumentingMiddleware final : public api::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<api::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<std::vector<api::Folder>> FindAll() override;
  errors::Result<std::vector<std::string>> FindPaths() override;
  // The one call that leaves no log record here; a caller that needs its failure logged has to do
  // so itself.
  errors::Result<api::Folder> FindByPath(const std::string& path) override;
  error Remove(const api::Folder& f) override;
  error RemoveAll() override;
  error ForgetIndexed() override;
  error Write(const api::Folder& f) override;

 private:
  // Must not be null, since the methods call through it unchecked.
  std::shared_ptr<api::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                              logging::Entry logger);

}  // namespace dorvane::impl::storage::folder
