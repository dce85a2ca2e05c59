// Fetching the account's documents from the remote service, confirming the
// stored ones, and writing them below the download folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "clients/http/http.hpp"
#include "storage/document/document.hpp"

namespace dorvane::services::download {

using HTTPClient = clients::http::HTTPClient;
using storage::document::Document;

// The fetch was answered 401.
extern const error ErrUserNotAuthorized;
// The fetch was answered 403.
extern const error ErrNoDownloadPermission;

// The root cause of a fetch whose answer held documents that cannot be
// stored (content that is not base64 or not gzip, or larger than the limit).
// The fetch still returns the good documents; these stay in the service's
// queue because they are never confirmed.
class RefusedDocuments final : public errors::Base {
 public:
  struct Refusal {
    std::string Key;
    error Reason;
  };
  explicit RefusedDocuments(std::vector<Refusal> refused) : refused_(std::move(refused)) {}
  // "document K1: reason; document K2: reason"
  std::string Text() const override;
  const std::vector<Refusal>& Refused() const { return refused_; }

 private:
  std::vector<Refusal> refused_;
};

// The refusals when the root cause of err is RefusedDocuments, else nullptr.
const RefusedDocuments* AsRefusedDocuments(const error& err);

// The root cause of an unpack whose content inflates beyond the limit given.
class ContentTooLarge final : public errors::Base {
 public:
  explicit ContentTooLarge(size_t limit) : limit_(limit) {}
  // "gzip: content larger than 1048576 bytes"
  std::string Text() const override;
  size_t Limit() const { return limit_; }

 private:
  size_t limit_;
};

bool IsContentTooLarge(const error& err);

class Service {
 public:
  virtual ~Service() = default;
  // The documents waiting in the service's queue, in the order to store them,
  // with their content still packed (see Unpack).
  virtual errors::Result<std::vector<Document>> GetDocuments() = 0;
  // Decompresses the document's packed content into Content and releases the
  // packed bytes. Content that inflates beyond `limit` bytes (or beyond the
  // client's own limit for one document) fails with ContentTooLarge as root
  // cause; corrupt content fails too.
  virtual error Unpack(Document& document, size_t limit) = 0;
  // Tells the service that these documents were stored.
  virtual error RemoveDocuments(const std::vector<Document>& documents) = 0;
};

class DocumentStorage {
 public:
  virtual ~DocumentStorage() = default;
  // Writes one document below folder, in its sub-folder, under a temporary
  // name: it takes its place at CommitDocuments, never before.
  virtual error StageDocument(const std::string& folder, const Document& document) = 0;
  // Makes the documents staged since the last commit durable together, then
  // puts each in its place. One error per staged document, in staging
  // order: nil when it is stored for good.
  virtual std::vector<error> CommitDocuments() = 0;
  // Removes, in folder's whole tree, the temporary files that writes cut
  // short by a crash left behind; returns how many went. Only for a time when
  // no write runs.
  virtual errors::Result<int> RemoveStaleFiles(const std::string& folder) = 0;
};

// The non-empty parts joined with "/" and cleaned: repeated slashes become
// one, "." elements are dropped, an element followed by ".." goes with it, a
// trailing slash is dropped. A backslash is an ordinary character here.
std::string SlashJoin(const std::vector<std::string>& parts);

}  // namespace dorvane::services::download
