#include "impl/logging/logstash/loop.hpp"

#include <exception>
#include <iterator>
#include <vector>

#include "util/format.hpp"

namespace dorvane::impl::logging::logstash {

using Clock = std::chrono::steady_clock;

Loop::Loop(std::shared_ptr<iTransport> transport, Settings settings)
    : transport_(std::move(transport)), settings_(std::move(settings)) {
  if (settings_.capacity == 0) settings_.capacity = 1;
  if (settings_.tick <= util::Duration::zero()) settings_.tick = kTickInterval;
  if (!settings_.print) settings_.print = StdoutPrinter();
  thread_ = std::thread([this] { run(); });
}

Loop::~Loop() {
  {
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
  if (buffer_.size() >= settings_.capacity) {
    buffer_.pop_front();
    ++dropped_;
    ++droppedUnreported_;
  }
  buffer_.push_back(std::move(m));
  ++put_;
}

bool Loop::SendNow(util::Duration wait) {
  std::unique_lock lock(mu_);
  if (finished_) return false;
  const uint64_t target = put_;
  if (sent_ >= target) return true;
  sendNow_ = true;
  wake_.notify_all();
  return done_.wait_for(lock, wait, [&] { return sent_ >= target || finished_; }) && sent_ >= target;
}

void Loop::Flush() {
  std::unique_lock lock(mu_);
  if (finished_ || flushRequested_) {
    done_.wait(lock, [&] { return finished_; });
    return;
  }
  flushRequested_ = true;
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

void Loop::run() {
  auto next = Clock::now() + settings_.tick;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait_until(lock, next, [&] { return stop_ || flushRequested_ || sendNow_; });
    if (stop_) break;
    const auto now = Clock::now();
    const bool due = now >= next;
    if (!flushRequested_ && !sendNow_ && !due) continue;

    std::deque<LogMessage> taken;
    taken.swap(buffer_);
    const uint64_t target = put_;
    const uint64_t dropped = droppedUnreported_;
    droppedUnreported_ = 0;
    const bool flushing = flushRequested_;
    sendNow_ = false;
    lock.unlock();

    std::vector<LogMessage> batch(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    taken.clear();
    try {
      if (dropped > 0) {
        settings_.print(util::Sprintf("[LOGSTASH] %d logs dropped: the buffer was full.\n", dropped));
      }
      if (flushing) {
        transport_->Flush(std::move(batch));
      } else {
        transport_->Send(std::move(batch));
      }
    } catch (const std::exception& e) {
      // Nothing may end this thread but a stop; the logger cannot be used
      // here, since its records would come back to this loop.
      settings_.print(std::string("[LOGSTASH] An unexpected error happened to send logs. ") + e.what() + "\n");
    } catch (...) {
      settings_.print("[LOGSTASH] An unexpected error happened to send logs.\n");
    }

    lock.lock();
    sent_ = target;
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
  finished_ = true;
  buffer_.clear();
  done_.notify_all();
}

std::shared_ptr<Loop> start(const Options& options, Printer print) {
  static std::mutex mu;
  // Never destroyed: threads may log until the process ends.
  static std::shared_ptr<Loop>* running = nullptr;
  std::lock_guard lock(mu);
  if (running) {
    print("[LOGSTASH] You already have a running hook.\n");
    return *running;
  }
  auto transport = std::make_shared<transportHTTP>(options, nullptr, print);
  transport->Init();
  running = new std::shared_ptr<Loop>(std::make_shared<Loop>(transport, Loop::Settings{.print = print}));
  return *running;
}

}  // namespace dorvane::impl::logging::logstash
