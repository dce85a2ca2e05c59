#include "routines/indexer/indexer.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvane::routines::indexer {

routine::routine(std::shared_ptr<storage::folder::Storage> folderStorage,
                 std::shared_ptr<services::watcher::Watcher> folderWatcher,
                 std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                 routines::loop::LoopOptions loop)
    : folderStorage(std::move(folderStorage)),
      folderWatcher(std::move(folderWatcher)),
      configStorage(std::move(configStorage)),
      logger(std::move(logger)),
      loop(std::move(loop)) {}

std::shared_ptr<routine> NewRoutine(std::shared_ptr<storage::folder::Storage> folderStorage,
                                    std::shared_ptr<services::watcher::Watcher> folderWatcher,
                                    std::shared_ptr<storage::config::Storage> configStorage,
                                    logging::Entry logger, routines::loop::LoopOptions loop) {
  return std::make_shared<routine>(std::move(folderStorage), std::move(folderWatcher), std::move(configStorage),
                                   std::move(logger), std::move(loop));
}

void routine::Start() {
  routines::loop::RoutineSteps steps;
  steps.startMessage = "Starting indexer routine...";
  steps.failureMessage = "An error occurred while indexing documents";
  steps.finishMessage = "Finished indexer routine...";
  steps.panicMessage = "Recovered from panic! Trying restart indexer in 60s";
  steps.interval = [](const storage::config::Config& c) { return c.Indexing.Interval; };
  steps.action = [this](const storage::config::Config&) { return start(); };
  routines::loop::RunRoutine(configStorage, logger, steps, loop);
}

namespace {

// Where the folder threads of one pass meet. The first failure is kept and
// later ones are dropped, so no thread ever waits to hand one over; the
// count tells the pass when every thread is done.
struct passState {
  std::mutex mu;
  std::condition_variable cv;
  error first;
  size_t running = 0;
};

}  // namespace

error routine::start() {
  const errors::Op op("indexerRoutine.start");
  auto [folders, err] = folderStorage->FindAll();
  if (err) return errors::E(op, err);
  if (folders.empty()) {
    logger.Warn("There are no folders to watch");
    return {};
  }

  auto state = std::make_shared<passState>();
  state->running = folders.size();
  // Counted where the service can wait for them at its stop.
  auto tasks = loop.tasks ? loop.tasks : std::make_shared<internal::pkg::taskgroup::Group>(logging::ReportTaskFailure);
  for (auto& f : folders) {
    // The thread owns what it uses: after a failure the pass returns while
    // the other folders are still being watched.
    tasks->Go("folder watcher", [state, watcher = folderWatcher, f = std::move(f)] {
      error werr;
      try {
        werr = watcher->Watch(f);
      } catch (...) {
        // Counted as done in any case, so that the pass does not wait forever.
        std::lock_guard lock(state->mu);
        --state->running;
        state->cv.notify_all();
        throw;
      }
      std::lock_guard lock(state->mu);
      if (werr && !state->first) state->first = werr;
      --state->running;
      state->cv.notify_all();
    });
  }

  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->first || state->running == 0; });
  return errors::E(op, state->first);
}

}  // namespace dorvane::routines::indexer
