// The service's running figures and the store that keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.hpp"
#include "util/timestamp.hpp"

namespace dorvane::storage::statistic {

inline constexpr const char* STATUS_DEFAULT = "STATUS_DEFAULT";
inline constexpr const char* STATUS_PROCESSING = "STATUS_PROCESSING";
inline constexpr const char* STATUS_FINISHED = "STATUS_FINISHED";
inline constexpr const char* STATUS_ERROR_CONNECTION = "STATUS_ERROR_CONNECTION";
inline constexpr const char* STATUS_ERROR_UNKNOWN = "STATUS_ERROR_UNKNOWN";

struct Statistic {
  std::optional<util::Time> LastDocumentUploadedAt;
  int32_t TotalSent = 0;
  int32_t TotalFailed = 0;
  int32_t TotalUnsent = 0;
  std::string UploadProcessingStatus;
  std::string DownloadProcessingStatus;
  int32_t TotalDownloaded = 0;

  // Files sent and still waiting today.
  int32_t GetUploadTotalDocuments() const { return TotalSent + TotalUnsent; }
  // Whether the indexer refused any file today.
  bool HasAnyDocumentError() const { return TotalFailed > 0; }
  bool operator==(const Statistic&) const = default;
};

class Storage {
 public:
  virtual ~Storage() = default;
  virtual errors::Result<Statistic> Find() = 0;
  virtual error IncrementTotalUnsent() = 0;
  virtual error IncrementFailed() = 0;
  virtual error IncrementSent(int n) = 0;
  virtual error IncrementDownloaded(int n) = 0;
  // An absent time stores NULL.
  virtual error SetLastDocumentUploadedAt(std::optional<util::Time> t) = 0;
  virtual error SetUploadProcessingStatus(const std::string& s) = 0;
  virtual error SetDownloadProcessingStatus(const std::string& s) = 0;
  virtual error ClearLastUpdatedAt() = 0;
  // Clears the last-upload time only while it still holds the instant
  // `reported`: a batch uploaded after that value was read keeps its time
  // until it has been reported too. The default reads and then clears (not
  // one step); the database store does both in one transaction.
  virtual error ClearLastDocumentUploadedAt(const util::Time& reported);
};

// A failure of the network layer or of the HTTP transport (refused or broken
// connection, unresolved name, time-out). The HTTP layer builds these; the
// decorators tell them from errors built from the server's answers.
error NewNetworkError(const std::string& text);
// Whether the innermost cause of err is a network error.
bool IsNetworkError(const error& err);
// A network error for an exchange that ran out of time; the server may still
// be working on the request.
error NewTimeoutError(const std::string& text);
bool IsTimeout(const error& err);

}  // namespace dorvane::storage::statistic
