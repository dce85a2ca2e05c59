// The indexer routine: on every pass hands the watched folders to the folder
// watcher, one thread per folder.
#pragma once

#include <memory>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/watcher/watcher.hpp"
#include "storage/config/config.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::routines::indexer {

namespace logging = impl::logging;

class routine final : public routines::loop::Routine {
 public:
  routine(std::shared_ptr<storage::folder::Storage> folderStorage,
          std::shared_ptr<services::watcher::Watcher> folderWatcher,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {});

  void Start() override;
  // One pass: watches up to 50 folders at once and returns the first
  // failure, or success once every folder is done. Folders still being
  // watched when a failure comes in go on in the background.
  error start();

 private:
  std::shared_ptr<storage::folder::Storage> folderStorage;
  std::shared_ptr<services::watcher::Watcher> folderWatcher;
  std::shared_ptr<storage::config::Storage> configStorage;
  logging::Entry logger;
  routines::loop::LoopOptions loop;
};

std::shared_ptr<routine> NewRoutine(std::shared_ptr<storage::folder::Storage> folderStorage,
                                    std::shared_ptr<services::watcher::Watcher> folderWatcher,
                                    std::shared_ptr<storage::config::Storage> configStorage,
                                    logging::Entry logger, routines::loop::LoopOptions loop = {});

}  // namespace dorvane::routines::indexer
