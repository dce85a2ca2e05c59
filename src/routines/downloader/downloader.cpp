#include "routines/downloader/downloader.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_map>

#include "routines/messages.hpp"

namespace dorvane::routines::downloader {

namespace download = services::download;
using download::Document;

namespace {

// Names that open the same file. Windows folds letter case in names.
std::string sameFileKey(const std::string& path) {
#ifdef _WIN32
  std::string key = path;
  for (auto& c : key) {
    if (c == '\\') c = '/';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
#else
  return path;
#endif
}

}  // namespace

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

routines::loop::RoutineSteps routine::steps() {
  return {.messages = messages::kDownloader,
          .interval = [this](const storage::config::Config& cfg) { return interval(cfg); },
          .action = [this](const storage::config::Config& cfg) { return start(cfg); },
          // A restart after a panic begins again at the configured interval.
          .onStart = [this] { backoff = 0; },
          .onResult = [this](const error& err, util::Duration wait) { return passDone(err, wait); }};
}

util::Duration routine::interval(const storage::config::Config& cfg) const {
  if (backoff == 0) return std::max(cfg.Download.Interval, util::Duration::zero());
  return NewBackoffPolicy(cfg.Download.Interval, random).Duration(backoff - 1);
}

bool routine::passDone(const error& err, util::Duration wait) {
  if (err && errors::GetRootError(err) == ErrNoDocuments) {
    logger.WithFields({{"backoff", backoff}, {"interval", wait}}).Info("There are no documents do download");
    ++backoff;
    return false;
  }
  backoff = 0;
  return true;
}

void routine::removeStaleFiles(const std::string& folder) {
  if (sweptFolder == folder) return;
  sweptFolder = folder;
  auto [removed, err] = documentStorage->RemoveStaleFiles(folder);
  if (removed > 0) {
    logger.WithFields({{"total", removed}, {"folder", folder}}).Info("Unfinished downloads were removed");
  }
  if (err) logger.WithField("error", err).Error("An error occurred while removing unfinished downloads");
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
  // Before the first write of this start: nothing writes below the folder
  // now, so every temporary file there is one a crash cut short.
  removeStaleFiles(cfg.Download.Folder);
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

  // A document whose file a later one of this batch would replace waits for
  // the next pass: confirming both would tell the service that bytes are on
  // disk which the second write has already replaced.
  std::vector<std::string> files;
  std::unordered_map<std::string, size_t> lastWriter;
  for (size_t i = 0; i < docs.size(); ++i) {
    files.push_back(download::SlashJoin({folder, docs[i].Folder, docs[i].FileName}));
    lastWriter[sameFileKey(files[i])] = i;
  }

  // One document at a time is unpacked, written and released, and the
  // unpacked bytes of the pass are bounded; the written ones are made
  // durable together and only then confirmed. Every document that can be
  // stored is confirmed, one that cannot stays in the service's queue.
  std::vector<Document> staged;
  std::vector<size_t> stagedAt;
  error firstErr;
  size_t left = maxPassContent;
  for (size_t i = 0; i < docs.size(); ++i) {
    Document& doc = docs[i];
    if (lastWriter[sameFileKey(files[i])] != i) {
      logger.WithFields({{"key", doc.Key}, {"file", files[i]}})
          .Info("The document waits for the next pass: a later one of this batch has the same file");
      continue;
    }
    if (auto uerr = downloadService->Unpack(doc, left)) {
      // Too large for what is left of this pass, though it would fit in a
      // pass of its own: it and the documents after it wait.
      if (download::IsContentTooLarge(uerr) && left < maxPassContent) {
        logger.WithFields({{"key", doc.Key}, {"waiting", docs.size() - i}})
            .Info("The pass's download bound is reached; the other documents wait for the next pass");
        break;
      }
      logger.WithFields({{"key", doc.Key}, {"error", uerr}}).Error("The document could not be stored");
      if (!firstErr) firstErr = uerr;
      continue;
    }
    left -= std::min(left, doc.Content.size());
    error werr = documentStorage->StageDocument(folder, doc);
    std::string().swap(doc.Content);  // written or not, its bytes go now
    if (werr) {
      logger.WithFields({{"key", doc.Key}, {"error", werr}}).Error("The document could not be stored");
      if (!firstErr) firstErr = werr;
      continue;
    }
    staged.push_back(std::move(doc));  // only the names are confirmed
    stagedAt.push_back(i);
  }
  docs.clear();

  const std::vector<error> stored = documentStorage->CommitDocuments();
  std::vector<Document> written;
  for (size_t k = 0; k < staged.size(); ++k) {
    const error cerr = k < stored.size() ? stored[k] : errors::New("the document was not committed");
    if (cerr) {
      logger.WithFields({{"key", staged[k].Key}, {"error", cerr}}).Error("The document could not be stored");
      if (!firstErr) firstErr = cerr;
      continue;
    }
    logger.WithFields({{"key", staged[k].Key}, {"file", files[stagedAt[k]]}}).Info("File was downloaded successfully");
    written.push_back(std::move(staged[k]));
  }
  if (written.empty()) return errors::E(op, firstErr ? firstErr : errors::New("no document of the batch was stored"));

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
