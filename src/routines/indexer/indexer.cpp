#include "routines/indexer/indexer.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "routines/messages.hpp"

namespace dorvane::routines::indexer {

routines::loop::RoutineSteps routine::steps() {
  return {.messages = messages::kIndexer,
          .interval = [](const storage::config::Config& c) { return c.Indexing.Interval; },
          .action = [this](const storage::config::Config& c) {
            rescanIfDue(c.Indexing.RescanInterval);
            return start();
          }};
}

void routine::rescanIfDue(util::Duration interval) {
  if (interval <= util::Duration::zero()) return;
  const auto now = std::chrono::steady_clock::now();
  if (lastRescan_ && now - *lastRescan_ < interval) return;
  // Only the stamps change: thanks to the seen-file records a walk of
  // unchanged files reads none of them.
  if (!folderStorage->ForgetIndexed()) lastRescan_ = now;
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
  // Counted where the service can wait for them at its stop. The threads
  // are kept from pass to pass: an idle pass starts none.
  if (!folderTasks_) {
    folderTasks_ = loop.tasks ? loop.tasks : std::make_shared<internal::pkg::taskgroup::Group>(logging::ReportTaskFailure);
  }
  for (auto& f : folders) {
    // The task owns what it uses: after a failure the pass returns while
    // the other folders are still being watched.
    folderTasks_->GoPooled("folder watcher", [state, watcher = folderWatcher, f = std::move(f)] {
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
