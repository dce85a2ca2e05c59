#include "routines/statistics/statistics.hpp"

namespace dorvane::routines::statistics {

routine::routine(std::shared_ptr<services::statistic::Service> statisticService,
                 std::shared_ptr<storage::config::Storage> configStorage,
                 std::shared_ptr<storage::statistic::Storage> statisticStorage,
                 std::shared_ptr<storage::file::Storage> fileStorage, logging::Entry logger,
                 routines::loop::LoopOptions loop)
    : statisticService(std::move(statisticService)),
      configStorage(std::move(configStorage)),
      statisticStorage(std::move(statisticStorage)),
      fileStorage(std::move(fileStorage)),
      logger(std::move(logger)),
      loop(std::move(loop)) {}

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::statistic::Service> statisticService,
                                    std::shared_ptr<storage::config::Storage> configStorage,
                                    std::shared_ptr<storage::statistic::Storage> statisticStorage,
                                    std::shared_ptr<storage::file::Storage> fileStorage, logging::Entry logger,
                                    routines::loop::LoopOptions loop) {
  return std::make_shared<routine>(std::move(statisticService), std::move(configStorage),
                                   std::move(statisticStorage), std::move(fileStorage), std::move(logger),
                                   std::move(loop));
}

void routine::Start() {
  routines::loop::RoutineSteps steps;
  steps.startMessage = "Starting statistics routine...";
  steps.failureMessage = "An error occurred while starting statistics routine";
  steps.finishMessage = "Finished statistics checker routine";
  steps.panicMessage = "Recovered from panic! Trying restart statistics checker routine in 60s";
  steps.interval = [](const storage::config::Config& c) { return c.StatisticChecker.Interval; };
  steps.finishFields = [](const storage::config::Config& c) {
    return logging::Fields{{"api_endpoint", c.StatisticChecker.Endpoint},
                           {"api_version", c.StatisticChecker.APIVersion}};
  };
  steps.action = [this](const storage::config::Config& c) { return start(c); };
  routines::loop::RunRoutine(configStorage, logger, steps, loop);
}

error routine::start(const storage::config::Config& cfg) {
  const errors::Op op("statisticsRoutine.start");
  auto [stat, err] = statisticStorage->Find();
  if (err) return errors::E(op, err);
  if (auto serr = sendRequest(services::statistic::NewRequest(cfg, stat)); serr) return errors::E(op, serr);
  return errors::E(op, clearData(stat));
}

error routine::sendRequest(const services::statistic::Request& request) {
  return errors::E(errors::Op("statisticsRoutine.sendRequest"), statisticService->Send(request));
}

error routine::clearData(const storage::statistic::Statistic& statistic) {
  const errors::Op op("statisticsRoutine.clearData");
  if (auto err = clearLastUploaded(statistic); err) return errors::E(op, err);
  return errors::E(op, clearLastUpdated(statistic));
}

error routine::clearLastUploaded(const storage::statistic::Statistic& statistic) {
  if (!statistic.LastDocumentUploadedAt) return {};
  return errors::E(errors::Op("statisticsRoutine.clearLastUploaded"),
                   statisticStorage->ClearLastDocumentUploadedAt(*statistic.LastDocumentUploadedAt));
}

error routine::clearLastUpdated(const storage::statistic::Statistic&) {
  return errors::E(errors::Op("statisticsRoutine.clearLastUpdated"), statisticStorage->ClearLastUpdatedAt());
}

}  // namespace dorvane::routines::statistics
