#include "routines/downloader/downloader.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

namespace dorvane::routines::downloader {

namespace download = services::download;
using download::Document;

const error ErrNoDocuments = errors::New("there are no documents to download");

RandomSource DefaultRandom() {
  auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
  auto mu = std::make_shared<std::mutex>();
  return [gen, mu](int64_t n) {
    std::lock_guard lock(*mu);
    return std::uniform_int_distribution<int64_t>(0, n - 1)(*gen);
  };
}

BackoffPolicy::BackoffPolicy(std::vector<int64_t> seconds, RandomSource random)
    : seconds_(std::move(seconds)), random_(std::move(random)) {}

util::Duration BackoffPolicy::Duration(size_t n) const {
  if (seconds_.empty()) return util::Duration::zero();
  const int64_t a = seconds_[std::min(n, seconds_.size() - 1)];
  // Zero or less (a negative interval) is no wait: a random range over it
  // would be empty.
  if (a <= 0) return util::Duration::zero();
  const int64_t secs = random_(a) + a / 2;
  constexpr int64_t maxSecs = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  return std::chrono::seconds(std::min(secs, maxSecs));
}

BackoffPolicy NewBackoffPolicy(util::Duration interval, RandomSource random) {
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
  std::vector<int64_t> table;
  for (int i = 0; i < 6; ++i) {
    table.push_back(s);
    s = s > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max() : s * 2;
  }
  return BackoffPolicy(std::move(table), std::move(random));
}

routine::routine(std::shared_ptr<download::Service> downloadService,
                 std::shared_ptr<storage::config::Storage> configStorage,
                 std::shared_ptr<download::DocumentStorage> documentStorage, logging::Entry logger,
                 cmd::program::LoopOptions loop, RandomSource random)
    : downloadService(std::move(downloadService)),
      configStorage(std::move(configStorage)),
      documentStorage(std::move(documentStorage)),
      logger(std::move(logger)),
      loop(std::move(loop)),
      random(std::move(random)) {}

std::shared_ptr<routine> NewRoutine(std::shared_ptr<download::Service> downloadService,
                                    std::shared_ptr<storage::config::Storage> configStorage,
                                    std::shared_ptr<download::DocumentStorage> documentStorage,
                                    logging::Entry logger, cmd::program::LoopOptions loop, RandomSource random) {
  return std::make_shared<routine>(std::move(downloadService), std::move(configStorage), std::move(documentStorage),
                                   std::move(logger), std::move(loop), std::move(random));
}

bool routine::wait(util::Duration d) {
  if (loop.stop.stop_requested()) return false;
  if (d <= util::Duration::zero()) return true;
  if (loop.sleep) {
    loop.sleep(d);
  } else {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, loop.stop, d, [] { return false; });
  }
  return !loop.stop.stop_requested();
}

namespace {

std::string panicValue(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void routine::Start() {
  while (!loop.stop.stop_requested()) {
    try {
      passes();
      return;
    } catch (...) {
      logger.WithFields({{"error", panicValue(std::current_exception())}, {"stacktrace", cmd::program::StackTrace()}})
          .Error("Recovered from panic! Trying restart downloader routine in 60s");
    }
    if (!wait(loop.panicPause)) return;
  }
}

void routine::passes() {
  logger.Info("Starting downloader routine...");
  size_t backoff = 0;
  for (;;) {
    if (loop.stop.stop_requested()) return;
    auto [cfg, err] = configStorage->Find();
    if (err) {
      logger.WithField("error", err).Error("An error occurred while getting config");
      continue;
    }
    const util::Duration interval =
        backoff == 0 ? std::max(cfg.Download.Interval, util::Duration::zero())
                     : NewBackoffPolicy(cfg.Download.Interval, random).Duration(backoff - 1);
    if (!wait(interval)) return;
    if (!cfg.IsAuthenticated()) continue;

    err = start(std::move(cfg));
    if (err && errors::GetRootError(err) == ErrNoDocuments) {
      logger.WithFields({{"backoff", backoff}, {"interval", interval}}).Info("There are no documents do download");
      ++backoff;
      continue;
    }
    if (err) logger.WithField("error", err).Error("An error occurred while downloading documents");
    logger.WithField("interval", interval).Info("Finished downloader routine");
    backoff = 0;
  }
}

error routine::start(storage::config::Config cfg) {
  if (cfg.Download.Folder.empty()) {
    logger.Warn("The download folder is not configured yet");
    return {};
  }
  if (!cfg.Download.CanDownload) {
    logger.Warn("This account does not have permission to download files");
    return {};
  }
  error err = downloadFiles(cfg.Download.Folder);
  if (!err) return {};
  const error root = errors::GetRootError(err);
  if (root == download::ErrNoDownloadPermission) return setCannotDownload(std::move(cfg));
  if (root == download::ErrUserNotAuthorized) return setAsUnauthenticated(std::move(cfg));
  if (root == ErrNoDocuments) return err;
  return errors::E(errors::Op("routines.downloader.start"), err);
}

error routine::downloadFiles(const std::string& folder) {
  const errors::Op op("routines.downloader.downloadFiles");
  auto [docs, err] = downloadService->GetDocuments();
  if (err) {
    // Documents whose content could not be decoded do not hold back the
    // others; they are never confirmed, so the service keeps them.
    const download::RefusedDocuments* refused = download::AsRefusedDocuments(err);
    if (!refused || docs.empty()) return errors::E(op, err);
    for (const auto& r : refused->Refused()) {
      logger.WithFields({{"key", r.Key}, {"error", r.Reason}}).Error("The document could not be stored");
    }
  }
  if (docs.empty()) return errors::E(op, ErrNoDocuments);

  // Every document that can be written is written and confirmed; one that
  // cannot stays in the service's queue.
  std::vector<Document> written;
  error firstErr;
  for (auto& doc : docs) {
    if (auto werr = documentStorage->WriteDocument(folder, doc)) {
      logger.WithFields({{"key", doc.Key}, {"error", werr}}).Error("The document could not be stored");
      if (!firstErr) firstErr = werr;
      continue;
    }
    logger.WithFields({{"key", doc.Key}, {"file", download::SlashJoin({folder, doc.Folder, doc.FileName})}})
        .Info("File was downloaded successfully");
    doc.Content = std::string();  // written; only the names are confirmed
    written.push_back(std::move(doc));
  }
  if (written.empty()) return errors::E(op, firstErr);

  if (auto rerr = downloadService->RemoveDocuments(written)) return errors::E(op, rerr);
  logger.WithFields({{"total", written.size()}, {"folder", folder}}).Info("Documents were downloaded");
  return {};
}

error routine::setCannotDownload(storage::config::Config cfg) {
  cfg.Download.CanDownload = false;
  if (auto err = configStorage->Write(cfg)) return errors::E(errors::Op("routines.downloader.setCannotDownload"), err);
  return {};
}

error routine::setAsUnauthenticated(storage::config::Config cfg) {
  logger.Warn("[downloader] Setting client as unauthenticated");
  cfg.SetAsUnauthenticated();
  if (auto err = configStorage->Write(cfg)) {
    return errors::E(errors::Op("routines.downloader.setAsUnauthenticated"), err);
  }
  return {};
}

}  // namespace dorvane::routines::downloader
