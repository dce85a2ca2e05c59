/*
 * Stamps a Folder object with the current time, leaving any stored row untouched.
 */
#include "storage/folder/folder.hpp"

#include "util/timestamp.hpp"

namespace dorvane::storage::folder {

void Folder::SetAsIndexed() { LastIndexed = util::FormatRFC3339Nano(util::Now()); }

}  // namespace dorvane::storage::folder
