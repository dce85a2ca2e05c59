// Logs the outcome of each call of the folder store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::impl::storage::folder {

class instrumentingMiddleware final : public dorvane::storage::folder::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<dorvane::storage::folder::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<std::vector<dorvane::storage::folder::Folder>> FindAll() override;
  errors::Result<std::vector<std::string>> FindPaths() override;
  errors::Result<dorvane::storage::folder::Folder> FindByPath(const std::string& path) override;
  error Remove(const dorvane::storage::folder::Folder& f) override;
  error RemoveAll() override;
  error Write(const dorvane::storage::folder::Folder& f) override;

 private:
  std::shared_ptr<dorvane::storage::folder::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<dorvane::storage::folder::Storage> WrapLogger(std::shared_ptr<dorvane::storage::folder::Storage> next,
                                                              logging::Entry logger);

}  // namespace dorvane::impl::storage::folder
