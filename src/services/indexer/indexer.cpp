/*
 * Holds the single definition of the error for unsettled files.
 */
#include "services/indexer/indexer.hpp"

namespace dorvane::services::indexer {

const error ErrNotSettled = errors::New("the file is still being written");

}  // namespace dorvane::services::indexer
