/*
 * Carries out one statistics pass. The loop hands start the configuration of the pass; start reads
 * the record once, builds the request from it and passes that same copy on to the clearing steps.
 * A failing step ends the pass, its error wrapped with the step's name.
 */
#include "routines/statistics/statistics.hpp"

#include "routines/messages.hpp"

namespace dorvane::routines::statistics {

routines::loop::RoutineSteps routine::steps() {
  return {.messages = messages::kStatistics,
          .interval = [](const storage::config::Config& c) { return c.StatisticChecker.Interval; },
          .finishFields =
              [](const storage::config::Config& c) {
                return logging::Fields{{"api_endpoint", c.StatisticChecker.Endpoint},
                                       {"api_version", c.StatisticChecker.APIVersion}};
              },
          .action = [this](const storage::config::Config& c) { return start(c); }};
}

error routine::start(const storage::config::Config& cfg) {
  const errors::Op op("statisticsRoutine.start");
  auto [stat, err] = statisticStorage->Find();
  if (err) return errors::E(op, err);
  // Must come before clearData: when the send fails, the stored figures stay for a later pass.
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
  // Without a recorded upload time there is nothing to clear, and the dereference below needs a
  // value.
  if (!statistic.LastDocumentUploadedAt) return {};
  return errors::E(errors::Op("statisticsRoutine.clearLastUploaded"),
                   statisticStorage->ClearLastDocumentUploadedAt(*statistic.LastDocumentUploadedAt));
}

// Takes nothing from the record, so the store is called even when no upload time was reported.
error routine::clearLastUpdated(const storage::statistic::Statistic&) {
  return errors::E(errors::Op("statisticsRoutine.clearLastUpdated"), statisticStorage->ClearLastUpdatedAt());
}

}  // namespace dorvane::routines::statistics
