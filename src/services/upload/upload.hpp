// Sending a batch of indexed files to the remote document service.
#pragma once

#include <vector>

#include "errors/errors.hpp"
#include "clients/http/http.hpp"
#include "storage/config/config.hpp"
#include "storage/file/file.hpp"

namespace dorvane::services::upload {

// The one exchange the upload client needs; any clients::http::HTTPClient serves.
using HTTPClient = clients::http::HTTPClient;

// The server said that the account may not upload (answer code 403). The
// uploader routine recognises it by identity.
extern const error ErrNoUploadPermission;

// What became of each file of a batch.
enum class FileState {
  Sent,        // went into the request whole
  Missing,     // no longer on disk
  Changed,     // not the file that was recorded (another size, time or identity)
  Unreadable,  // could not be opened or is not a regular file (a link, a FIFO)
};

// The fate of every file of a batch, in the batch's order, as the body
// writer decided it before the request started.
struct Outcome {
  std::vector<FileState> states;
  std::vector<error> reasons;  // why a file was Changed or Unreadable
};

class Service {
 public:
  virtual ~Service() = default;
  // Sends the files of the batch that can be sent, with the credentials;
  // success means the server accepted them. The outcome, when asked for,
  // says which files went into the request.
  virtual error UploadMany(const std::vector<storage::file::File>& files, const storage::config::Auth& auth,
                           Outcome* outcome = nullptr) = 0;
};

}  // namespace dorvane::services::upload
