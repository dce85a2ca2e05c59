// The download client: fetches the account's waiting documents and confirms
// the stored ones, with the account's token read from the configuration
// store at every call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "impl/clients/http/http.hpp"
#include "services/download/download.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::services::download {

namespace storage = dorvane::storage;

namespace api = dorvane::services::download;
using storage::document::Document;

// The largest fetch answer read; a batch of compressed documents fits well
// within it. The wiring gives it to the fetch client's HTTP client.
inline constexpr size_t kMaxFetchAnswer = 64u << 20;

// One entry of Data.Documents as received.
struct file {
  std::string Key;
  std::string DocumentType;
  std::string Folder;
  std::string Filename;
  std::string Content;  // base64 text of a gzip stream
};

// Decodes a fetch answer body into its entries, contents still encoded. A
// body that does not decode fails with Op
// "impl.services.download.parseResponse": the decoder's message and "failed
// to unmarshal http response <body>".
errors::Result<std::vector<file>> DecodeResponse(std::string_view body);

// The documents of the decoded entries, in order, their content still
// compressed (Packed). Entries whose content is not base64 or does not start
// as gzip are left out and named in the error (its root cause is
// RefusedDocuments), which comes with the good ones. Each entry's text is
// released as it is decoded.
errors::Result<std::vector<Document>> DecodeDocuments(std::vector<file> files);

// Inflates the document's packed content into Content (at most
// min(limit, kMaxDocumentSize) bytes) and releases the packed bytes.
error UnpackDocument(Document& document, size_t limit);

class client final : public api::Service {
 public:
  client(std::shared_ptr<storage::config::Storage> configStorage, std::string searchEndpoint,
         std::string removeEndpoint, std::shared_ptr<const api::HTTPClient> httpClient)
      : configStorage(std::move(configStorage)),
        searchEndpoint(std::move(searchEndpoint)),
        removeEndpoint(std::move(removeEndpoint)),
        httpClient(std::move(httpClient)) {}

  // Documents whose content cannot be decoded are left out; the error then
  // comes with the good ones and has RefusedDocuments as its root cause.
  errors::Result<std::vector<Document>> GetDocuments() override;
  error Unpack(Document& document, size_t limit) override { return UnpackDocument(document, limit); }
  error RemoveDocuments(const std::vector<Document>& documents) override;

 private:
  std::shared_ptr<storage::config::Storage> configStorage;
  std::string searchEndpoint;
  std::string removeEndpoint;
  std::shared_ptr<const api::HTTPClient> httpClient;
};

// Refuses an empty fetch URL ("empty download URL"), an empty removal URL
// ("empty remove URL") and a text that is not an http or https URL; the
// service's start-up ends on any of them.
errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage,
    std::shared_ptr<const api::HTTPClient> httpClient, const std::string& searchURL, const std::string& removeURL);

}  // namespace dorvane::impl::services::download
