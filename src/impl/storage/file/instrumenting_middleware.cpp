#include "impl/storage/file/instrumenting_middleware.hpp"

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::file {

using api::File;
using namespace logging::decorator;

errors::Result<std::vector<File>> instrumentingMiddleware::FindNotSent(int limit) {
  return Instrument(logger, Row{Level::Error, "An error occurred while finding files not sent"}, std::nullopt,
                    [&] { return nextService->FindNotSent(limit); });
}

error instrumentingMiddleware::Remove(const std::vector<File>& files) {
  return Instrument(logger, Row{Level::Error, "An error occurred while removing files"},
                    Row{Level::Debug, "Files was successfully removed", Took::Yes, {{"total", static_cast<int64_t>(files.size())}}},
                    [&] { return nextService->Remove(files); });
}

error instrumentingMiddleware::Write(const File& f) {
  return Instrument(logger, Row{Level::Error, "An error occurred while writting the file", Took::Yes},
                    Row{Level::Debug, "File successfully indexed", Took::Yes, {{"file", f.Path}}},
                    [&] { return nextService->Write(f); });
}

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                            logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::file
