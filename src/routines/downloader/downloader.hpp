// The downloader routine: fetches the waiting documents, writes them below
// the download folder and confirms the stored ones. While the service has
// nothing, the passes grow rarer, with a random spread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/download/download.hpp"
#include "storage/config/config.hpp"
#include "util/duration.hpp"

namespace dorvane::routines::downloader {

namespace logging = impl::logging;

// A whole number drawn uniformly from 0 to n-1 (n > 0).
using RandomSource = std::function<int64_t(int64_t n)>;
RandomSource DefaultRandom();

// The service had no document; the loop then waits longer.
extern const error ErrNoDocuments;

// Waits in whole seconds.
class BackoffPolicy {
 public:
  explicit BackoffPolicy(std::vector<int64_t> seconds, RandomSource random = DefaultRandom());
  // The entry at n (the last one from the end of the table on), spread to
  // between a half and one and a half times itself. An entry of zero or
  // less means no wait.
  util::Duration Duration(size_t n) const;
  const std::vector<int64_t>& Seconds() const { return seconds_; }

 private:
  std::vector<int64_t> seconds_;
  RandomSource random_;
};

// Six entries s, 2s, 4s, 8s, 16s, 32s with s the interval's whole seconds.
BackoffPolicy NewBackoffPolicy(util::Duration interval, RandomSource random = DefaultRandom());

// The most document bytes one pass decodes and writes. Documents are decoded
// and written one at a time, so memory holds one of them at once; the bound
// keeps one answer from turning into gigabytes on disk and hours of work in
// a single pass. Documents past it wait for the next pass (they are not
// confirmed, so the service sends them again). It is at least one document's
// own limit, so any document fits in a pass of its own.
inline constexpr size_t kMaxPassContent = 256u << 20;

// Start() runs the common routine loop and returns only once the stop
// signal fires.
class routine final : public routines::loop::PeriodicRoutine {
 public:
  // loop.stop is the routine's stop signal (the service never fires it);
  // loop.sleep, when set, replaces the waits (tests). maxPassContent is the
  // bound of one pass's decoded bytes (smaller in tests).
  routine(std::shared_ptr<services::download::Service> downloadService,
          std::shared_ptr<storage::config::Storage> configStorage,
          std::shared_ptr<services::download::DocumentStorage> documentStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {}, RandomSource random = DefaultRandom(),
          size_t maxPassContent = kMaxPassContent)
      : PeriodicRoutine(std::move(configStorage), std::move(logger), std::move(loop)),
        downloadService(std::move(downloadService)),
        documentStorage(std::move(documentStorage)),
        random(std::move(random)),
        maxPassContent(maxPassContent) {}

  // One pass with the configuration read for it.
  error start(storage::config::Config cfg);

 private:
  routines::loop::RoutineSteps steps() override;
  // This pass's wait: the interval, or the back-off after empty passes.
  util::Duration interval(const storage::config::Config& cfg) const;
  // Logs an empty pass itself (and backs off); any other outcome returns to
  // the interval and leaves the logging to the loop.
  bool passDone(const error& err, util::Duration wait);
  error downloadFiles(const std::string& folder);
  // Removes the temporary files that writes cut short by a crash or a kill
  // left in the download folder's tree; once per folder and start.
  void removeStaleFiles(const std::string& folder);
  error setCannotDownload(storage::config::Config cfg);
  error setAsUnauthenticated(storage::config::Config cfg);

  std::shared_ptr<services::download::Service> downloadService;
  std::shared_ptr<services::download::DocumentStorage> documentStorage;
  RandomSource random;
  size_t maxPassContent;
  // Only the routine's own thread touches these.
  size_t backoff = 0;  // consecutive passes that found no document
  std::string sweptFolder;
};

inline constexpr routines::loop::Factory<routine> NewRoutine{};

}  // namespace dorvane::routines::downloader
