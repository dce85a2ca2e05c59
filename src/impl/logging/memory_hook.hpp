// A hook that keeps the records it receives, for tests that check what was
// logged.
#pragma once

#include <mutex>
#include <vector>

#include "impl/logging/logger.hpp"

namespace dorvane::impl::logging {

class MemoryHook final : public Hook {
 public:
  MemoryHook() = default;
  explicit MemoryHook(std::vector<Level> levels) : levels_(std::move(levels)) {}

  std::vector<Level> Levels() const override { return levels_.empty() ? AllLevels() : levels_; }
  error Fire(const Record& r) override {
    std::lock_guard lock(mu_);
    records_.push_back(r);
    return {};
  }
  std::vector<Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  void Reset() {
    std::lock_guard lock(mu_);
    records_.clear();
  }

 private:
  std::vector<Level> levels_;
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

// A logger at level trace with no text output and a MemoryHook for every
// level: tests hand logger->Base() (a log context) to the code under test.
struct CapturingLogger {
  std::shared_ptr<Logger> logger;
  std::shared_ptr<MemoryHook> hook;
};
inline CapturingLogger NewCapturingLogger() {
  CapturingLogger c{Logger::New(), std::make_shared<MemoryHook>()};
  c.logger->SetLevel(Level::Trace);
  c.logger->SetOutput(DiscardWriter());
  c.logger->AddHook(c.hook);
  return c;
}

}  // namespace dorvane::impl::logging
