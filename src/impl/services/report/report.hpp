// The error report client: asks the server whether it wants a report, and
// uploads the report file as a multipart form.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "impl/clients/http/http.hpp"
#include "services/report/report.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::services::report {

namespace storage = dorvane::storage;

namespace api = dorvane::services::report;

// Decodes a status answer body as the client reads it: whether the server
// wants a report ("Data"."triggerReport"). A body that does not decode fails
// with Op "report.parseResponse": the decoder's message and "failed to
// unmarshal http response <body>".
errors::Result<bool> DecodeStatusResponse(std::string_view body);

class client final : public api::Service {
 public:
  client(std::shared_ptr<storage::config::Storage> configStorage,
         std::shared_ptr<const clients::http::HTTPClient> httpClient, std::string endpoint,
         std::string reportFilename);

  errors::Result<bool> ShouldGenerate() override;
  // The file streams from disk into the request; a file that cannot be read
  // to its end aborts the request, so an accepted upload always held every
  // row, and only then is the file deleted.
  error UploadReport() override;

 private:
  errors::Result<bool> parseResponse(const clients::http::Response& resp) const;

  std::shared_ptr<storage::config::Storage> configStorage;
  std::shared_ptr<const clients::http::HTTPClient> httpClient;
  std::string endpoint;
  std::string reportFilename;
};

// Refuses an empty base URL ("empty base URL") and one that is not an
// absolute http or https URL; the service does not start with either.
errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage,
    std::shared_ptr<const clients::http::HTTPClient> httpClient, const std::string& baseURL,
    std::string reportFilename);

}  // namespace dorvane::impl::services::report
