/*
 * Turns each fired log record into a message for the shipping loop, and does nothing when it holds
 * no loop.
 */
#include "impl/logging/logstash/hook.hpp"

namespace dorvane::impl::logging::logstash {

Hook::Hook(std::shared_ptr<Loop> loop, std::vector<logging::Level> levels)
    : logLevels(std::move(levels)), loop_(std::move(loop)) {}

std::vector<logging::Level> Hook::Levels() const { return logLevels.empty() ? AllLevels() : logLevels; }

error Hook::Fire(const logging::Record& r) {
  if (!loop_) return {};
  loop_->Put(NewLogMessage(r));
  // Put ran first, so the record is already counted in SendNow's target.
  if (r.Level == logging::Level::Fatal) (void)loop_->SendNow(kFatalSendWait);
  return {};
}

void Hook::Flush() {
  if (loop_) loop_->Flush();
}

}  // namespace dorvane::impl::logging::logstash
