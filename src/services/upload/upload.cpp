/*
 * Defines the one error object the uploader routine compares root causes with.
 */
#include "services/upload/upload.hpp"

namespace dorvane::services::upload {

const error ErrNoUploadPermission = errors::New("user does not have permission to upload files");

}  // namespace dorvane::services::upload
