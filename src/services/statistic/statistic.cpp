/*
 * Combines configuration and stored figures into one request.
 */
#include "services/statistic/statistic.hpp"

namespace dorvane::services::statistic {

Request NewRequest(const storage::config::Config& cfg, const storage::statistic::Statistic& s) {
  // Values go by position: swapping the two totals would still compile.
  return Request{cfg.Authentication.AuthToken, cfg.Upload.Folders, cfg.Download.Folder, s.LastDocumentUploadedAt,
                 s.TotalFailed, s.TotalSent};
}

}  // namespace dorvane::services::statistic
