// The statistics routine: reports the day's figures to the server on every
// pass, then clears the reported last-upload time and lets the store restart
// the counters of a day that has passed.
#pragma once

#include <memory>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/statistic/statistic.hpp"
#include "storage/config/config.hpp"
#include "storage/file/file.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::routines::statistics {

namespace logging = impl::logging;

class routine final : public routines::loop::PeriodicRoutine {
 public:
  routine(std::shared_ptr<services::statistic::Service> statisticService,
          std::shared_ptr<storage::config::Storage> configStorage,
          std::shared_ptr<storage::statistic::Storage> statisticStorage,
          std::shared_ptr<storage::file::Storage> fileStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {})
      : PeriodicRoutine(std::move(configStorage), std::move(logger), std::move(loop)),
        statisticService(std::move(statisticService)),
        statisticStorage(std::move(statisticStorage)),
        fileStorage(std::move(fileStorage)) {}

  error start(const storage::config::Config& cfg);
  error sendRequest(const services::statistic::Request& request);
  error clearData(const storage::statistic::Statistic& statistic);
  // Clears the last-upload time only while it still holds the reported one.
  error clearLastUploaded(const storage::statistic::Statistic& statistic);
  error clearLastUpdated(const storage::statistic::Statistic& statistic);

 private:
  routines::loop::RoutineSteps steps() override;

  std::shared_ptr<services::statistic::Service> statisticService;
  std::shared_ptr<storage::statistic::Storage> statisticStorage;
  std::shared_ptr<storage::file::Storage> fileStorage;  // kept for the wiring; unused
};

inline constexpr routines::loop::Factory<routine> NewRoutine{};

}  // namespace dorvane::routines::statistics
