// Sending a batch of indexed files to the remote document service.
#pragma once

#include <vector>

#include "errors/errors.hpp"
#include "impl/clients/http/http.hpp"
#include "storage/config/config.hpp"
#include "storage/file/file.hpp"

namespace dorvane::services::upload {

// The one exchange the upload client needs; any http::HTTPClient serves.
using HTTPClient = impl::clients::http::HTTPClient;

// The server said that the account may not upload (answer code 403). The
// uploader routine recognises it by identity.
extern const error ErrNoUploadPermission;

class Service {
 public:
  virtual ~Service() = default;
  // Sends the files of the batch that still exist, with the credentials;
  // success means the server accepted the batch.
  virtual error UploadMany(const std::vector<storage::file::File>& files, const storage::config::Auth& auth) = 0;
};

}  // namespace dorvane::services::upload
