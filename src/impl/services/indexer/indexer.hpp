// The file indexer on the local file system and the stores.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "errors/errors.hpp"
#include "impl/filesystem/file/file.hpp"
#include "platform/file.hpp"
#include "services/indexer/indexer.hpp"
#include "util/duration.hpp"
#include "storage/file/file.hpp"
#include "storage/folder/folder.hpp"
#include "storage/report/report.hpp"
#include "storage/seen/seen.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::impl::services::indexer {

namespace api = dorvane::services::indexer;
namespace storage = dorvane::storage;

using api::Indexer;

// A file that could not be opened, whatever the system's reason.
extern const error ErrNoReadPermission;

class indexerManager final : public Indexer {
 public:
  indexerManager(std::shared_ptr<storage::file::Storage> fileStorage,
                 std::shared_ptr<storage::folder::Storage> folderStorage,
                 std::shared_ptr<storage::statistic::Storage> statisticStorage,
                 std::shared_ptr<storage::report::Storage> reportStorage, int XMLMaxSizeInMb,
                 int ZIPMaxSizeInMb, util::Duration quietPeriod,
                 std::shared_ptr<storage::seen::Storage> seenStorage = nullptr, size_t batchSize = 1);

  error IndexFile(const std::string& path) override;
  error IndexFolder(const std::string& path) override;
  errors::Result<bool> WasChanged(const storage::folder::Folder& f) override;
  error Flush() override;

 private:
  struct openedFile {
    filesystem::file::File file;
    std::string checksum;
    platform::FileStat seen;  // as it stood once settled and read
  };
  errors::Result<openedFile> openFile(const std::string& path);
  errors::Result<bool> isIndexed(const openedFile& f);
  // Whether the file's row now waits for the walk's commit.
  errors::Result<bool> indexFile(const openedFile& f);
  error validateFile(const filesystem::file::File& f);
  errors::Result<std::string> validateXML(const filesystem::file::File& f);
  error validateZIP(const filesystem::file::File& f);
  // Queues the file's row for the walk's next commit.
  void storeFile(const openedFile& f);
  // Marks the file as handled; only once what it stands for is recorded.
  error mark(const std::string& name, const std::string& checksum);

  // Whether the file stands as it did when it was last handled (its marker
  // still there): then it is not read again.
  bool unchangedSinceHandled(const std::string& path);

  // An accepted file whose row waits for the walk's next commit; its marker
  // follows that commit.
  struct pendingFile {
    storage::file::File row;
    std::string checksum;
    storage::seen::State state;
  };
  // What one walk (one thread) has waiting: rows to commit together, and
  // the states of handled files to record once their markers stand.
  struct batch {
    std::vector<pendingFile> files;
    std::vector<storage::seen::Storage::Entry> seen;
    std::chrono::steady_clock::time_point since;  // of the oldest waiting
    error failed;                                 // a commit of the walk that failed, until Flush
  };
  // Hands the thread's waiting work over when it is due (`force`, the bound
  // on the count, or on the wait) and commits it.
  error commitDue(bool force);
  error commit(std::vector<pendingFile> files, std::vector<storage::seen::Storage::Entry> seen);
  // This thread's batch, its wait begun if it was empty; batchMu_ held.
  batch& ownBatch();
  void addSeen(const std::string& path, const platform::FileStat& st);
  void writeReportLater(storage::report::Report r);
  void incrementFailedLater();

  std::shared_ptr<storage::file::Storage> fileStorage;
  std::shared_ptr<storage::folder::Storage> folderStorage;
  std::shared_ptr<storage::statistic::Storage> statisticStorage;
  std::shared_ptr<storage::report::Storage> reportStorage;
  int XMLMaxSizeInMb;
  int ZIPMaxSizeInMb;
  util::Duration quietPeriod;
  std::shared_ptr<storage::seen::Storage> seenStorage;  // none: every file is read
  size_t batchSize;

  std::mutex batchMu_;
  std::unordered_map<std::thread::id, batch> batches_;

  // Paths being handled now: a folder and its sub-folder, both watched, may
  // be walked at once and reach the same file, which must be handled once.
  std::mutex inFlightMu_;
  std::unordered_set<std::string> inFlight_;
};

// The indexer with the size limits (in units of 1,048,576 bytes) taken from
// the configuration at start. A file changed within the quiet period is left
// for a later pass (tests that do not wait give zero). With a seen-file store
// a file whose size, times and identity are those it had when last handled
// is not read again. Up to `batchSize` accepted files of a walk share one
// commit (and none waits longer than kBatchWait for it); their markers come
// after it.
std::shared_ptr<Indexer> NewService(std::shared_ptr<storage::file::Storage> fileStorage,
                                    std::shared_ptr<storage::folder::Storage> folderStorage,
                                    std::shared_ptr<storage::statistic::Storage> statisticStorage,
                                    std::shared_ptr<storage::report::Storage> reportStorage,
                                    int XMLMaxSizeInMb, int ZIPMaxSizeInMb,
                                    util::Duration quietPeriod = api::kQuietPeriod,
                                    std::shared_ptr<storage::seen::Storage> seenStorage = nullptr,
                                    size_t batchSize = 1);

// How long an accepted file of a slow walk may wait for the shared commit.
inline constexpr std::chrono::seconds kBatchWait{1};

// The lower-cased extension of the path's last element (separated by "\" or
// "/"), from its last point on; empty when it has none.
std::string Extension(const std::string& path);

}  // namespace dorvane::impl::services::indexer
