/*
 * Passes each file store call on to the wrapped store and logs how it ended. Finding, removing and
 * single writes go through Instrument, which takes a row for failure, an optional row for success
 * and the call itself. WriteMany does its own logging in a LogStep callback, because one success
 * there gives a record for each file.
 */
#include "impl/storage/file/instrumenting_middleware.hpp"

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::file {

using api::File;
using namespace logging::decorator;

errors::Result<std::vector<File>> instrumentingMiddleware::FindNotSent(int limit) {
  // The nullopt takes the place of the success row, so a find that works has nothing to log.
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

error instrumentingMiddleware::WriteMany(const std::vector<File>& files) {
  // Declared before step because the callback holds it by reference: locals are destroyed in
  // reverse order, so err outlives step.
  error err;
  logging::LogStep step([&](double took) {
    if (err) {
      logger.WithFields({{"error", err}, {"took", took}, {"total", static_cast<int64_t>(files.size())}})
          .Error("An error occurred while writting the file");
      return;
    }
    // The record each file gets when written alone; none with debug off.
    if (const auto& l = logger.GetLogger(); l && !l->IsLevelEnabled(logging::Level::Debug)) return;
    // The records share one took: three files with a took of 12 give three records of 12, not of
    // 4. An empty batch logs no success.
    for (const auto& f : files) {
      logger.WithFields({{"took", took}, {"file", f.Path}}).Debug("File successfully indexed");
    }
  });
  err = nextService->WriteMany(files);
  return err;
}

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                            logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::file
