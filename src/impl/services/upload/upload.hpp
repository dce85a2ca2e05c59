// The upload client: one multipart POST per batch, streamed from the files
// while it is sent.
#pragma once

#include <memory>
#include <string>

#include "services/upload/upload.hpp"

namespace dorvane::impl::services::upload {

namespace svc = dorvane::services::upload;

class client final : public svc::Service {
 public:
  client(std::shared_ptr<const svc::HTTPClient> httpClient, std::string endpoint)
      : endpoint(std::move(endpoint)), httpClient(std::move(httpClient)) {}

  error UploadMany(const std::vector<dorvane::storage::file::File>& files,
                   const dorvane::storage::config::Auth& auth) override;

 private:
  std::string endpoint;
  std::shared_ptr<const svc::HTTPClient> httpClient;
};

// Refuses an empty endpoint ("empty base URL") and one that is not an http or
// https URL; the service's start-up ends on either.
errors::Result<std::shared_ptr<svc::Service>> NewClient(std::shared_ptr<const svc::HTTPClient> httpClient,
                                                        const std::string& endpoint);

}  // namespace dorvane::impl::services::upload
