/*
 * Buffers log messages in memory and ships them from one thread. Put appends under mu_; run wakes
 * for a tick, a SendNow or a Flush, calls round, then updates sent_ and rounds_ and signals done_
 * to the waiters. round swaps the buffer out and either hands it to the transport or writes it to
 * the spool, from which drain posts. It lets go of mu_ before it encodes, writes or posts, and
 * where both locks are needed spoolMu_ is taken first.
 */
#include "impl/logging/logstash/loop.hpp"

#include <exception>
#include <iterator>
#include <vector>

#include "util/format.hpp"

namespace dorvane::impl::logging::logstash {

using Clock = std::chrono::steady_clock;

Loop::Loop(std::shared_ptr<iTransport> transport, Settings settings)
    : transport_(std::move(transport)), settings_(std::move(settings)) {
  // With a capacity of 0, Put would call pop_front on an empty deque.
  if (settings_.capacity == 0) settings_.capacity = 1;
  if (settings_.tick <= util::Duration::zero()) settings_.tick = kTickInterval;
  if (!settings_.print) settings_.print = StdoutPrinter();
  // Started last, since run reads the settings corrected above.
  thread_ = std::thread([this] { run(); });
}

Loop::~Loop() {
  {
    // The flags change under mu_ so that the sender cannot miss them between testing its condition
    // and going to sleep.
    std::lock_guard lock(mu_);
    stop_ = true;
    closed_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Loop::Put(LogMessage m) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  // With a capacity of 3 and messages 1, 2, 3 held, putting 4 leaves 2, 3, 4 and adds one to both
  // drop counters.
  if (buffer_.size() >= settings_.capacity) {
    buffer_.pop_front();
    ++dropped_;
    ++droppedUnreported_;
  }
  buffer_.push_back(std::move(m));
  // Counts dropped messages too, so put_ marks a position in the stream that sent_ can be compared
  // with.
  ++put_;
}

bool Loop::SendNow(util::Duration wait) {
  std::unique_lock lock(mu_);
  if (finished_) return false;
  // The target is fixed here, so messages put during the wait do not prolong it. With put_ at 7, a
  // round in flight that took the buffer at 6 ends with sent_ at 6 and the wait goes on; the next
  // round brings 7. True means that a round covering the target has finished, not that the
  // collector took the batch.
  const uint64_t target = put_;
  // Batches waiting in the spool are tried again too.
  const bool spooled = settings_.spool && !settings_.spool->Empty();
  if (sent_ >= target && !spooled) return true;
  const uint64_t round = rounds_;
  sendNow_ = true;
  wake_.notify_all();
  return done_.wait_for(lock, wait,
                        [&] { return (sent_ >= target && rounds_ > round) || finished_; }) &&
         sent_ >= target && rounds_ > round;
}

void Loop::Flush() {
  std::unique_lock lock(mu_);
  // A second caller only waits for the sender to leave; it must not ask again, since no further
  // round will run.
  if (finished_ || flushRequested_) {
    done_.wait(lock, [&] { return finished_; });
    return;
  }
  flushRequested_ = true;
  // Closed before the last round takes the buffer, so nothing can be appended behind it and left
  // there.
  closed_ = true;
  wake_.notify_all();
  done_.wait(lock, [&] { return finished_; });
}

uint64_t Loop::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

size_t Loop::Buffered() const {
  std::lock_guard lock(mu_);
  return buffer_.size();
}

bool Loop::stopping() const {
  std::lock_guard lock(mu_);
  return stop_;
}

void Loop::spoolLocked(std::vector<LogMessage> batch) {
  size_t dropped = 0;
  // Each encoded batch is written on its own: one that fails is reported and skipped, and those
  // after it are still tried. The n from Append counts records of older batches pushed out, not of
  // this one.
  for (auto& b : transport_->Encode(std::move(batch))) {
    auto [n, err] = settings_.spool->Append(b.body, b.records);
    if (err) {
      settings_.print(util::Sprintf("[LOGSTASH] %d logs dropped: the spool cannot be written. %s\n",
                                    b.records, err.Error()));
      continue;
    }
    dropped += n;
  }
  if (dropped > 0)
    settings_.print(util::Sprintf("[LOGSTASH] %d logs dropped: the spool was full.\n", dropped));
}

void Loop::drain() {
  size_t lost = 0;
  // Checked before each post, so a stop waits for one exchange at most and leaves the remaining
  // batches on disk.
  while (!stopping()) {
    auto b = settings_.spool->Front(&lost);
    if (!b) break;
    const Delivery d = transport_->Post(b->body);
    if (d == Delivery::Retry) break;
    // A refused batch is reported, then removed like a delivered one; kept at the front, it would
    // hold up everything behind it.
    if (d == Delivery::Rejected) {
      settings_.print(util::Sprintf(
          "[LOGSTASH] %d logs dropped: the collector refused their batch.\n", b->records));
    }
    if (auto err = settings_.spool->Remove(b->seq); err) {
      // Sent again at the next tick: better twice than lost.
      settings_.print("[LOGSTASH] A sent batch cannot be removed from the spool. " + err.Error() +
                      "\n");
      break;
    }
  }
  if (lost > 0)
    settings_.print(util::Sprintf("[LOGSTASH] %d logs dropped: the spool cannot be read.\n", lost));
}

uint64_t Loop::round(bool flushing) {
  std::unique_lock spoolLock(spoolMu_, std::defer_lock);
  // Held from before the buffer is taken until its batches are written; otherwise Persist could
  // write newer records first.
  if (settings_.spool) spoolLock.lock();
  std::deque<LogMessage> taken;
  uint64_t target = 0, dropped = 0;
  {
    std::lock_guard lock(mu_);
    // A swap keeps mu_ held only briefly, however full the buffer is. put_ is read under the same
    // lock, so target covers exactly what was taken or dropped up to now.
    taken.swap(buffer_);
    target = put_;
    dropped = droppedUnreported_;
    droppedUnreported_ = 0;
  }
  std::vector<LogMessage> batch(std::make_move_iterator(taken.begin()),
                                std::make_move_iterator(taken.end()));
  taken.clear();
  if (dropped > 0)
    settings_.print(util::Sprintf("[LOGSTASH] %d logs dropped: the buffer was full.\n", dropped));
  if (settings_.spool) {
    spoolLocked(std::move(batch));
    // Released before posting, so Persist does not wait for a slow collector.
    spoolLock.unlock();
    drain();
  } else if (flushing) {
    transport_->Flush(std::move(batch));
  } else {
    transport_->Send(std::move(batch));
  }
  return target;
}

void Loop::Persist() {
  if (!settings_.spool) return;
  std::lock_guard spoolLock(spoolMu_);
  std::vector<LogMessage> batch;
  {
    std::lock_guard lock(mu_);
    batch.assign(std::make_move_iterator(buffer_.begin()), std::make_move_iterator(buffer_.end()));
    buffer_.clear();
  }
  try {
    spoolLocked(std::move(batch));
  } catch (const std::exception& e) {
    settings_.print(std::string("[LOGSTASH] An unexpected error happened to keep logs. ") +
                    e.what() + "\n");
  }
}

void Loop::run() {
  auto next = Clock::now() + settings_.tick;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait_until(lock, next, [&] { return stop_ || flushRequested_ || sendNow_; });
    if (stop_) break;
    const auto now = Clock::now();
    // Kept apart from the reason for waking, so that a SendNow between ticks does not shift the
    // tick schedule.
    const bool due = now >= next;
    if (!flushRequested_ && !sendNow_ && !due) continue;
    const bool flushing = flushRequested_;
    // Cleared before the round, so a request made while it runs causes another one.
    sendNow_ = false;
    lock.unlock();

    uint64_t target = 0;
    try {
      target = round(flushing);
    } catch (const std::exception& e) {
      // Nothing may end this thread but a stop; the logger cannot be used
      // here, since its records would come back to this loop.
      settings_.print(std::string("[LOGSTASH] An unexpected error happened to send logs. ") +
                      e.what() + "\n");
    } catch (...) {
      settings_.print("[LOGSTASH] An unexpected error happened to send logs.\n");
    }

    lock.lock();
    // After an exception target is still 0, and max keeps sent_ from going backwards. rounds_
    // grows all the same.
    sent_ = std::max(sent_, target);
    ++rounds_;
    done_.notify_all();
    if (flushing) break;
    if (due) {
      next += settings_.tick;
      // After a send that outlasted ticks, the next snapshot is taken at
      // once; the ticks that passed meanwhile are not made up.
      if (const auto after = Clock::now(); next < after) next = after;
    }
  }
  closed_ = true;
  // Releases every waiter in Flush and SendNow, also when the loop was stopped without a send.
  finished_ = true;
  buffer_.clear();
  done_.notify_all();
}

namespace {
std::mutex startMu;
// Never destroyed: threads may log until the process ends.
std::shared_ptr<Loop>* running = nullptr;
}  // namespace

std::shared_ptr<Loop> start(const Options& options, Printer print, const std::string& spoolDir,
                            int64_t spoolBytes) {
  std::lock_guard lock(startMu);
  if (running) {
    print("[LOGSTASH] You already have a running hook.\n");
    return *running;
  }
  auto transport = std::make_shared<transportHTTP>(options, nullptr, print);
  transport->Init();
  std::shared_ptr<Spool> spool;
  if (!spoolDir.empty()) {
    auto [s, err] = Spool::Open(spoolDir, spoolBytes);
    if (err) {
      print("[LOGSTASH] The spool cannot be used; records that cannot be sent are dropped. " +
            err.Error() + "\n");
    } else {
      spool = std::move(s);
    }
  }
  running = new std::shared_ptr<Loop>(
      std::make_shared<Loop>(transport, Loop::Settings{.print = print, .spool = std::move(spool)}));
  return *running;
}

void PersistRunning() {
  std::shared_ptr<Loop> loop;
  {
    // Only the pointer is copied under startMu, so the disk writes in Persist do not hold up
    // start.
    std::lock_guard lock(startMu);
    if (running) loop = *running;
  }
  if (loop) loop->Persist();
}

}  // namespace dorvane::impl::logging::logstash
