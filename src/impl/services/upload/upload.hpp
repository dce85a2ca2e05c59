// The upload client: one multipart POST per batch, streamed from the files
// while it is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "impl/clients/http/http.hpp"
#include "services/upload/upload.hpp"

namespace dorvane::impl::services::upload {

namespace storage = dorvane::storage;

namespace api = dorvane::services::upload;

// The answer record; Files is part of the answer but nothing uses it.
struct response {
  bool Success = false;
  int64_t Code = 0;
  std::string Message;
};

// Decodes an answer body as the client reads it. A body that does not decode
// fails with Op "upload.parseResponse": the decoder's message and "failed to
// unmarshal http response <body>".
errors::Result<response> DecodeResponse(std::string_view body);

class client final : public api::Service {
 public:
  client(std::shared_ptr<const api::HTTPClient> httpClient, std::string endpoint)
      : endpoint(std::move(endpoint)), httpClient(std::move(httpClient)) {}

  error UploadMany(const std::vector<storage::file::File>& files,
                   const storage::config::Auth& auth, api::Outcome* outcome = nullptr) override;

 private:
  std::string endpoint;
  std::shared_ptr<const api::HTTPClient> httpClient;
};

// Refuses an empty endpoint ("empty base URL") and one that is not an http or
// https URL; the service's start-up ends on either.
errors::Result<std::shared_ptr<api::Service>> NewClient(std::shared_ptr<const api::HTTPClient> httpClient,
                                                        const std::string& endpoint);

}  // namespace dorvane::impl::services::upload
