// The uploader routine: on every pass sends a batch of recorded files and
// removes it from the file store once the server has accepted it.
#pragma once

#include <memory>
#include <vector>

#include "cmd/program/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/upload/upload.hpp"
#include "storage/config/config.hpp"
#include "storage/file/file.hpp"

namespace dorvane::routines::uploader {

namespace logging = impl::logging;

class routine final : public cmd::program::Routine {
 public:
  routine(std::shared_ptr<services::upload::Service> uploadService,
          std::shared_ptr<storage::file::Storage> fileStorage,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          cmd::program::LoopOptions loop = {});

  void Start() override;
  // One pass with the configuration read for it.
  error start(storage::config::Config cfg);

 private:
  error sendFiles(const std::vector<storage::file::File>& files, const storage::config::Auth& auth);
  error setAsUnauthenticated(storage::config::Config cfg);

  std::shared_ptr<services::upload::Service> uploadService;
  std::shared_ptr<storage::file::Storage> fileStorage;
  std::shared_ptr<storage::config::Storage> configStorage;
  logging::Entry logger;
  cmd::program::LoopOptions loop;
};

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::upload::Service> uploadService,
                                    std::shared_ptr<storage::file::Storage> fileStorage,
                                    std::shared_ptr<storage::config::Storage> configStorage,
                                    logging::Entry logger, cmd::program::LoopOptions loop = {});

}  // namespace dorvane::routines::uploader
