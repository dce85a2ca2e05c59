#include "storage/statistic/statistic.hpp"

namespace dorvane::storage::statistic {
namespace {
class networkError final : public errors::Base {
 public:
  explicit networkError(std::string t) : text_(std::move(t)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};
}  // namespace

error Storage::ClearLastDocumentUploadedAt(const util::Time& reported) {
  auto [s, err] = Find();
  if (err) return err;
  if (!s.LastDocumentUploadedAt || !s.LastDocumentUploadedAt->Equal(reported)) return {};
  return SetLastDocumentUploadedAt(std::nullopt);
}

error NewNetworkError(const std::string& text) { return error(std::make_shared<const networkError>(text)); }

bool IsNetworkError(const error& err) {
  error root = errors::GetRootError(err);
  return root && dynamic_cast<const networkError*>(root.get()) != nullptr;
}

}  // namespace dorvane::storage::statistic
