/*
 * Wraps the folder store so that the outcome of its calls is logged. Except for FindByPath, each
 * call goes through Instrument with a failure row, an optional success row and the call itself.
 * The two listings and Write have no success row, so just their failures are described. Removals
 * report success at debug level, ForgetIndexed at info level.
 */
#include "impl/storage/folder/instrumenting_middleware.hpp"

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::folder {

using api::Folder;
using namespace logging::decorator;

errors::Result<std::vector<Folder>> instrumentingMiddleware::FindAll() {
  return Instrument(logger, Row{Level::Error, "An error occurred while finding all folders"}, std::nullopt,
                    [&] { return nextService->FindAll(); });
}

errors::Result<std::vector<std::string>> instrumentingMiddleware::FindPaths() {
  // The message is the same as for FindAll, so the text alone does not tell which of the two
  // failed.
  return Instrument(logger, Row{Level::Error, "An error occurred while finding all folders"}, std::nullopt,
                    [&] { return nextService->FindPaths(); });
}

// No caller logs anything about it; passed through as it is.
errors::Result<Folder> instrumentingMiddleware::FindByPath(const std::string& path) {
  return nextService->FindByPath(path);
}

error instrumentingMiddleware::Remove(const Folder& f) {
  // The lambda captures f by reference, which works because Instrument needs the call's result
  // before it can return.
  return Instrument(logger, Row{Level::Error, "An error occurred while removing the folder"},
                    Row{Level::Debug, "Folder was successfully removed", Took::Yes, {{"folder", f.Path}}},
                    [&] { return nextService->Remove(f); });
}

error instrumentingMiddleware::RemoveAll() {
  // The store returns just an error, so there is no number of removed folders to log.
  return Instrument(logger, Row{Level::Error, "An error occurred while removing all folders"},
                    Row{Level::Debug, "All folders were removed with success", Took::Yes},
                    [&] { return nextService->RemoveAll(); });
}

error instrumentingMiddleware::ForgetIndexed() {
  return Instrument(logger, Row{Level::Error, "An error occurred while marking the folders to be walked again"},
                    Row{Level::Info, "Every folder will be walked again", Took::Yes},
                    [&] { return nextService->ForgetIndexed(); });
}

error instrumentingMiddleware::Write(const Folder& f) {
  // The folder is named in the failure row here, whereas Remove names it in the success row.
  return Instrument(logger, Row{Level::Error, "An error occurred while writting the folder", Took::Yes, {{"folder", f.Path}}},
                    std::nullopt, [&] { return nextService->Write(f); });
}

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                              logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::folder
