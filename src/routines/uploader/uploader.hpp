// The uploader routine: on every pass sends a batch of recorded files and
// removes it from the file store once the server has accepted it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/upload/upload.hpp"
#include "storage/config/config.hpp"
#include "storage/file/file.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::routines::uploader {

namespace logging = impl::logging;

// How long a file that could not be sent (unreadable, or changed since it
// was recorded) stays out of the batches, so that it does not take the place
// of files that can be sent.
inline constexpr std::chrono::seconds kHoldBack{60};
// The longest wait after uploads that ran out of time: while the server may
// still be working on a batch, sending it again at the plain interval would
// pile up copies.
inline constexpr std::chrono::minutes kMaxTimeoutBackoff{10};

class routine final : public routines::loop::PeriodicRoutine {
 public:
  // The folder store, when given, receives the folder of a file that changed
  // since it was recorded, so that the next indexer pass looks at it again.
  routine(std::shared_ptr<services::upload::Service> uploadService,
          std::shared_ptr<storage::file::Storage> fileStorage,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {}, std::shared_ptr<storage::folder::Storage> folderStorage = nullptr)
      : PeriodicRoutine(std::move(configStorage), std::move(logger), std::move(loop)),
        uploadService(std::move(uploadService)),
        fileStorage(std::move(fileStorage)),
        folderStorage(std::move(folderStorage)) {}

  // One pass with the configuration read for it.
  error start(storage::config::Config cfg);
  // The wait before the next pass: the interval, doubled for every upload in
  // a row that ran out of time, up to kMaxTimeoutBackoff.
  util::Duration nextWait(util::Duration interval) const;

 private:
  routines::loop::RoutineSteps steps() override;
  error sendFiles(const std::vector<storage::file::File>& files, const storage::config::Auth& auth);
  error setAsUnauthenticated(storage::config::Config cfg);

  std::shared_ptr<services::upload::Service> uploadService;
  std::shared_ptr<storage::file::Storage> fileStorage;
  std::shared_ptr<storage::folder::Storage> folderStorage;

  // Files left out of the batches for now, by path and recorded version,
  // with the moment they were left out. Only the routine's thread uses it.
  std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> heldBack;
  // Uploads in a row that ran out of time.
  int timeouts = 0;
};

inline constexpr routines::loop::Factory<routine> NewRoutine{};

}  // namespace dorvane::routines::uploader
