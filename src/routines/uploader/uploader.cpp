#include "routines/uploader/uploader.hpp"

#include <nlohmann/json.hpp>

namespace dorvane::routines::uploader {

using storage::file::File;

routine::routine(std::shared_ptr<services::upload::Service> uploadService,
                 std::shared_ptr<storage::file::Storage> fileStorage,
                 std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                 cmd::program::LoopOptions loop)
    : uploadService(std::move(uploadService)),
      fileStorage(std::move(fileStorage)),
      configStorage(std::move(configStorage)),
      logger(std::move(logger)),
      loop(std::move(loop)) {}

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::upload::Service> uploadService,
                                    std::shared_ptr<storage::file::Storage> fileStorage,
                                    std::shared_ptr<storage::config::Storage> configStorage,
                                    logging::Entry logger, cmd::program::LoopOptions loop) {
  return std::make_shared<routine>(std::move(uploadService), std::move(fileStorage), std::move(configStorage),
                                   std::move(logger), std::move(loop));
}

void routine::Start() {
  cmd::program::RoutineSteps steps;
  steps.startMessage = "Starting uploader routine...";
  steps.failureMessage = "An error occurred while uploading documents";
  steps.finishMessage = "Finished uploader routine...";
  steps.panicMessage = "Recovered from panic! Trying restart uploader routine in 60s";
  steps.interval = [](const storage::config::Config& c) { return c.Upload.Interval; };
  steps.action = [this](const storage::config::Config& c) { return start(c); };
  cmd::program::RunRoutine(configStorage, logger, steps, loop);
}

error routine::start(storage::config::Config cfg) {
  const errors::Op op("uploaderRoutine.start");
  auto [files, err] = fileStorage->FindNotSent(cfg.Upload.MaxFilesToUpload);
  if (err) return errors::E(op, err);
  if (files.empty()) {
    logger.Info("There are no documents to upload");
    return {};
  }
  err = sendFiles(files, cfg.Authentication);
  if (!err) return {};
  if (errors::GetRootError(err) == services::upload::ErrNoUploadPermission) return setAsUnauthenticated(std::move(cfg));
  return errors::E(op, err);
}

namespace {

// The batch as the log shows it: one object per file record.
nlohmann::json filesField(const std::vector<File>& files) {
  auto list = nlohmann::json::array();
  for (const auto& f : files) list.push_back({{"LastIndexed", f.LastIndexed}, {"Path", f.Path}});
  return list;
}

}  // namespace

error routine::sendFiles(const std::vector<File>& files, const storage::config::Auth& auth) {
  const errors::Op op("uploaderRoutine.sendFiles");
  // On failure the files stay recorded and a later pass offers them again.
  if (auto err = uploadService->UploadMany(files, auth)) return errors::E(op, err);
  // The whole batch leaves the store, files gone from disk included.
  if (auto err = fileStorage->Remove(files)) return errors::E(op, err);
  logger.WithFields({{"total", files.size()}, {"files", filesField(files)}}).Info("Files were sent");
  return {};
}

error routine::setAsUnauthenticated(storage::config::Config cfg) {
  logger.Warn("[uploader] Setting client as unauthenticated");
  cfg.SetAsUnauthenticated();
  if (auto err = configStorage->Write(cfg)) return errors::E(errors::Op("uploaderRoutine.setAsUnauthenticated"), err);
  return {};
}

}  // namespace dorvane::routines::uploader
