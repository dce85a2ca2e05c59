#include "impl/storage/file/instrumenting_middleware.hpp"

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::file {

using dorvane::storage::file::File;
using logging::Instrument;
using logging::Level;
using logging::Row;

errors::Result<std::vector<File>> instrumentingMiddleware::FindNotSent(int limit) {
  return Instrument(logger, Row{Level::Error, "An error occurred while finding files not sent"}, std::nullopt,
                    [&] { return nextService->FindNotSent(limit); });
}

error instrumentingMiddleware::Remove(const std::vector<File>& files) {
  return Instrument(logger, Row{Level::Error, "An error occurred while removing files"},
                    Row{Level::Debug, "Files was successfully removed", true, {{"total", static_cast<int64_t>(files.size())}}},
                    [&] { return nextService->Remove(files); });
}

error instrumentingMiddleware::Write(const File& f) {
  return Instrument(logger, Row{Level::Error, "An error occurred while writting the file", true},
                    Row{Level::Debug, "File successfully indexed", true, {{"file", f.Path}}},
                    [&] { return nextService->Write(f); });
}

std::shared_ptr<dorvane::storage::file::Storage> WrapLogger(std::shared_ptr<dorvane::storage::file::Storage> next,
                                                            logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::file
