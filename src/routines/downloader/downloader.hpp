// The downloader routine: fetches the waiting documents, writes them below
// the download folder and confirms the stored ones. While the service has
// nothing, the passes grow rarer, with a random spread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/program/routine.hpp"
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

class routine final : public cmd::program::Routine {
 public:
  // loop.stop is the routine's stop signal (the service never fires it);
  // loop.sleep, when set, replaces the waits (tests).
  routine(std::shared_ptr<services::download::Service> downloadService,
          std::shared_ptr<storage::config::Storage> configStorage,
          std::shared_ptr<services::download::DocumentStorage> documentStorage, logging::Entry logger,
          cmd::program::LoopOptions loop = {}, RandomSource random = DefaultRandom());

  // Returns only once the stop signal fires.
  void Start() override;
  // One pass with the configuration read for it.
  error start(storage::config::Config cfg);

 private:
  void passes();
  // False when the stop signal came first.
  bool wait(util::Duration d);
  error downloadFiles(const std::string& folder);
  error setCannotDownload(storage::config::Config cfg);
  error setAsUnauthenticated(storage::config::Config cfg);

  std::shared_ptr<services::download::Service> downloadService;
  std::shared_ptr<storage::config::Storage> configStorage;
  std::shared_ptr<services::download::DocumentStorage> documentStorage;
  logging::Entry logger;
  cmd::program::LoopOptions loop;
  RandomSource random;
};

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::download::Service> downloadService,
                                    std::shared_ptr<storage::config::Storage> configStorage,
                                    std::shared_ptr<services::download::DocumentStorage> documentStorage,
                                    logging::Entry logger, cmd::program::LoopOptions loop = {},
                                    RandomSource random = DefaultRandom());

}  // namespace dorvane::routines::downloader
