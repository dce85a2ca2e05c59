// The indexer routine: on every pass hands the watched folders to the folder
// watcher, one task per folder.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/watcher/watcher.hpp"
#include "storage/config/config.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::routines::indexer {

namespace logging = impl::logging;

class routine final : public routines::loop::PeriodicRoutine {
 public:
  routine(std::shared_ptr<storage::folder::Storage> folderStorage,
          std::shared_ptr<services::watcher::Watcher> folderWatcher,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {})
      : PeriodicRoutine(std::move(configStorage), std::move(logger), std::move(loop)),
        folderStorage(std::move(folderStorage)),
        folderWatcher(std::move(folderWatcher)) {}

  // One pass: watches up to 50 folders at once and returns the first
  // failure, or success once every folder is done. Folders still being
  // watched when a failure comes in go on in the background.
  error start();
  // Marks every folder to be walked again when the last such marking is
  // `interval` old, or none was made since the routine began (zero or less:
  // never). A failure is logged by the store's decorator and tried again at
  // the next pass.
  void rescanIfDue(util::Duration interval);

 private:
  routines::loop::RoutineSteps steps() override;

  std::shared_ptr<storage::folder::Storage> folderStorage;
  std::shared_ptr<services::watcher::Watcher> folderWatcher;
  std::optional<std::chrono::steady_clock::time_point> lastRescan_;
  std::shared_ptr<internal::pkg::taskgroup::Group> folderTasks_;
};

inline constexpr routines::loop::Factory<routine> NewRoutine{};

}  // namespace dorvane::routines::indexer
