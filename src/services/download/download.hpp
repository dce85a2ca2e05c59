// Fetching the account's documents from the remote service, confirming the
// stored ones, and writing them below the download folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "impl/clients/http/http.hpp"
#include "storage/document/document.hpp"

namespace dorvane::services::download {

using HTTPClient = impl::clients::http::HTTPClient;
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

class Service {
 public:
  virtual ~Service() = default;
  // The documents waiting in the service's queue, in the order to store them.
  virtual errors::Result<std::vector<Document>> GetDocuments() = 0;
  // Tells the service that these documents were stored.
  virtual error RemoveDocuments(const std::vector<Document>& documents) = 0;
};

class DocumentStorage {
 public:
  virtual ~DocumentStorage() = default;
  // Writes one document below folder, in its sub-folder.
  virtual error WriteDocument(const std::string& folder, const Document& document) = 0;
};

// The non-empty parts joined with "/" and cleaned: repeated slashes become
// one, "." elements are dropped, an element followed by ".." goes with it, a
// trailing slash is dropped. A backslash is an ordinary character here.
std::string SlashJoin(const std::vector<std::string>& parts);

}  // namespace dorvane::services::download
