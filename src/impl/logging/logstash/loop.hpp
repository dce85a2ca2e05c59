// The shipping loop: a bounded buffer that logging threads append to without
// ever waiting, and one sender thread that takes the whole buffer at every
// tick and hands it to the transport.
//
// The buffer never blocks a logging call: when it is full the oldest message
// is dropped and counted, and the count is printed with the next tick. While
// the sender is busy with a slow collector, the next snapshot waits for it,
// so batches go out in order and at most one exchange is in flight.
//
// With a spool, every tick first writes the buffer's batches to it, then
// posts the spooled batches oldest first, each removed only once the
// collector has taken it; the first that cannot be delivered waits for the
// next tick, with everything after it. At the service's stop, Persist moves
// what is still buffered to the spool, so a restart sends it first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "impl/logging/logstash/message.hpp"
#include "impl/logging/logstash/spool.hpp"
#include "impl/logging/logstash/transport.hpp"
#include "util/duration.hpp"

namespace dorvane::impl::logging::logstash {

inline constexpr auto kTickInterval = std::chrono::seconds(5);
// Five ticks of a busy service (1,000 records a second); a few megabytes.
inline constexpr size_t kBufferCapacity = 5000;

class Loop {
 public:
  struct Settings {
    util::Duration tick = kTickInterval;
    size_t capacity = kBufferCapacity;
    Printer print = StdoutPrinter();
    // None: batches that fail are dropped, and nothing outlives the process.
    std::shared_ptr<Spool> spool;
  };

  // Starts the sender thread.
  Loop(std::shared_ptr<iTransport> transport, Settings settings);
  // Stops without sending what is buffered; waits for an exchange in flight.
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Appends the message; never waits for the sender. Dropped at once after
  // a flush.
  void Put(LogMessage m);
  // Asks for an immediate send of everything put so far (and of the spool's
  // batches) and waits up to `wait` for it to finish; false when it did not
  // finish in time.
  bool SendNow(util::Duration wait);
  // Sends what is buffered through the transport's Flush and stops the
  // loop; later messages are dropped. Waits for the sender.
  void Flush();
  // Writes what is buffered to the spool without sending it (nothing to do
  // without one); records put later wait for the next tick as before.
  void Persist();

  // Messages dropped because the buffer was full, since the start.
  uint64_t Dropped() const;
  size_t Buffered() const;

 private:
  void run();
  // One send: takes the buffer and hands it to the transport, or to the
  // spool which is then drained. Returns the count of messages put so far.
  uint64_t round(bool flushing);
  // Under spoolMu_: the messages encoded and written to the spool.
  void spoolLocked(std::vector<LogMessage> batch);
  void drain();
  bool stopping() const;

  std::shared_ptr<iTransport> transport_;
  Settings settings_;
  // Taken before mu_ by whoever moves the buffer to the spool, so batches
  // reach it in the order their records were put.
  std::mutex spoolMu_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // to the sender
  std::condition_variable done_;  // from the sender
  std::deque<LogMessage> buffer_;
  uint64_t put_ = 0;   // messages put so far (including dropped ones)
  uint64_t sent_ = 0;  // messages put before the last finished send
  uint64_t rounds_ = 0;  // sends finished
  uint64_t dropped_ = 0;
  uint64_t droppedUnreported_ = 0;
  bool sendNow_ = false;
  bool flushRequested_ = false;
  bool closed_ = false;   // no more messages are taken
  bool finished_ = false;  // the sender has left
  bool stop_ = false;
  std::thread thread_;
};

// The process-wide loop: made from the options and started at the first
// call; a later call prints "[LOGSTASH] You already have a running hook."
// and hands back the running loop. It runs until the process ends.
// A spool folder (empty for none) is opened at the first call; when it
// cannot be, the loop runs without one and says so.
std::shared_ptr<Loop> start(const Options& options, Printer print = StdoutPrinter(), const std::string& spoolDir = "",
                            int64_t spoolBytes = kDefaultSpoolBytes);
// Persist of the running loop, if any.
void PersistRunning();

}  // namespace dorvane::impl::logging::logstash
