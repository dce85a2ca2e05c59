// The logger output that ships records of level info and above to the log
// collector through the shipping loop.
#pragma once

#include <memory>
#include <vector>

#include "impl/logging/logger.hpp"
#include "impl/logging/logstash/loop.hpp"

namespace dorvane::impl::logging::logstash {

// How long a fatal record waits for its own shipment before the process
// ends; the other records never wait.
inline constexpr auto kFatalSendWait = std::chrono::seconds(5);

class Hook final : public logging::Hook {
 public:
  Hook(std::shared_ptr<Loop> loop, std::vector<logging::Level> levels);

  // Its levels, or all seven when none are set.
  std::vector<logging::Level> Levels() const override;
  // Hands the record's message to the loop; never fails. A fatal record
  // also waits (briefly) until the buffer has been sent, since the process
  // ends right after it.
  error Fire(const logging::Record& r) override;
  // Sends what is buffered and stops the loop.
  void Flush();

  std::vector<logging::Level> logLevels;

 private:
  std::shared_ptr<Loop> loop_;
};

}  // namespace dorvane::impl::logging::logstash
