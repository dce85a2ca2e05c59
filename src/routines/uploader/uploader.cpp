#include "routines/uploader/uploader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "impl/filesystem/metadata/metadata.hpp"
#include "routines/messages.hpp"
#include "storage/statistic/statistic.hpp"
#include "util/timestamp.hpp"

namespace dorvane::routines::uploader {

using storage::file::File;

routines::loop::RoutineSteps routine::steps() {
  return {.messages = messages::kUploader,
          .interval = [this](const storage::config::Config& c) { return nextWait(c.Upload.Interval); },
          .action = [this](const storage::config::Config& c) { return start(c); }};
}

util::Duration routine::nextWait(util::Duration interval) const {
  if (timeouts == 0 || interval <= util::Duration::zero()) return interval;
  const util::Duration cap = std::max<util::Duration>(interval, kMaxTimeoutBackoff);
  util::Duration wait = interval;
  for (int i = 0; i < timeouts && wait < cap; ++i) wait = wait > cap / 2 ? cap : wait * 2;
  return std::min(wait, cap);
}

error routine::start(storage::config::Config cfg) {
  const errors::Op op("uploaderRoutine.start");
  const auto now = std::chrono::steady_clock::now();
  for (auto it = heldBack.begin(); it != heldBack.end();) {
    it = now - it->second >= kHoldBack ? heldBack.erase(it) : std::next(it);
  }
  // Rows held back are asked for on top of the batch and passed over, so
  // that they never take the place of files that can be sent.
  const int limit = std::max(cfg.Upload.MaxFilesToUpload, 0);
  auto [found, err] = fileStorage->FindNotSent(limit + static_cast<int>(heldBack.size()));
  if (err) return errors::E(op, err);
  if (found.empty()) {
    logger.Info("There are no documents to upload");
    return {};
  }
  std::vector<File> files;
  for (auto& f : found) {
    if (static_cast<int>(files.size()) >= limit) break;
    if (!heldBack.count({f.Path, f.LastIndexed})) files.push_back(std::move(f));
  }
  if (files.empty()) return {};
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

// The folder of a file as the folder walk names it.
std::string parentOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
}

}  // namespace

error routine::sendFiles(const std::vector<File>& files, const storage::config::Auth& auth) {
  const errors::Op op("uploaderRoutine.sendFiles");
  services::upload::Outcome outcome;
  // On failure the files stay recorded and a later pass offers them again.
  if (auto err = uploadService->UploadMany(files, auth, &outcome)) {
    timeouts = storage::statistic::IsTimeout(err) ? timeouts + 1 : 0;
    return errors::E(op, err);
  }
  timeouts = 0;

  // What went into the request and what is gone from disk leave the store;
  // a file that could not be read, or that changed since it was recorded,
  // stays to be sent later (a changed one once the indexer has recorded it
  // again).
  std::vector<File> done;
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < files.size(); ++i) {
    using services::upload::FileState;
    const FileState state = i < outcome.states.size() ? outcome.states[i] : FileState::Sent;
    const File& f = files[i];
    if (state == FileState::Sent || state == FileState::Missing) {
      done.push_back(f);
      continue;
    }
    heldBack[{f.Path, f.LastIndexed}] = now;
    const error why = i < outcome.reasons.size() ? outcome.reasons[i] : error();
    if (state == FileState::Changed) {
      logger.WithFields({{"file", f.Path}, {"error", why}}).Info("The file changed since it was indexed; indexing it again");
      // Its marker goes, so that the indexer records the file as it is now
      // even when its content is the same as before (a file only touched).
      (void)impl::filesystem::metadata::Remove(f.Path);
      if (folderStorage) {
        // Its folder's own time may not have changed: the next indexer pass
        // must walk it anyway.
        if (auto ferr = folderStorage->Write({util::FormatRFC3339Nano(util::Time{}), parentOf(f.Path)})) {
          logger.WithFields({{"file", f.Path}, {"error", ferr}}).Error("The folder of a changed file could not be marked");
        }
      }
    } else {
      logger.WithFields({{"file", f.Path}, {"error", why}}).Warn("The file could not be read for upload; it is tried again later");
    }
  }
  if (done.empty()) return {};
  if (auto err = fileStorage->Remove(done)) return errors::E(op, err);
  logger.WithFields({{"total", done.size()}, {"files", filesField(done)}}).Info("Files were sent");
  return {};
}

error routine::setAsUnauthenticated(storage::config::Config cfg) {
  logger.Warn("[uploader] Setting client as unauthenticated");
  cfg.SetAsUnauthenticated();
  if (auto err = configStorage->Write(cfg)) return errors::E(errors::Op("uploaderRoutine.setAsUnauthenticated"), err);
  return {};
}

}  // namespace dorvane::routines::uploader
