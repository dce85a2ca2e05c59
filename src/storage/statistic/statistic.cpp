/*
 * Marks and recognises network failures, and gives stores a default conditional clearing of the
 * last upload time. Failures carry a private type whose flag separates time-outs from the rest.
 */
#include "storage/statistic/statistic.hpp"

namespace dorvane::storage::statistic {
namespace {
class networkError final : public errors::Base {
 public:
  networkError(std::string t, bool timeout) : text_(std::move(t)), timeout_(timeout) {}
  std::string Text() const override { return text_; }
  bool Timeout() const { return timeout_; }

 private:
  std::string text_;
  bool timeout_;
};
}  // namespace

error Storage::ClearLastDocumentUploadedAt(const util::Time& reported) {
  auto [s, err] = Find();
  if (err) return err;
  // An absent or different time counts as success, with nothing written.
  if (!s.LastDocumentUploadedAt || !s.LastDocumentUploadedAt->Equal(reported)) return {};
  return SetLastDocumentUploadedAt(std::nullopt);
}

error NewNetworkError(const std::string& text) { return error(std::make_shared<const networkError>(text, false)); }
error NewTimeoutError(const std::string& text) { return error(std::make_shared<const networkError>(text, true)); }

// Looks at the root error, so a time-out wrapped with further context is still recognised. An
// empty error gives false.
bool IsTimeout(const error& err) {
  error root = errors::GetRootError(err);
  auto* ne = root ? dynamic_cast<const networkError*>(root.get()) : nullptr;
  return ne && ne->Timeout();
}

bool IsNetworkError(const error& err) {
  error root = errors::GetRootError(err);
  return root && dynamic_cast<const networkError*>(root.get()) != nullptr;
}

}  // namespace dorvane::storage::statistic
