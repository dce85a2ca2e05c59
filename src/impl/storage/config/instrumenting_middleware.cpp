/*
 * Puts logging around a configuration store. Find and Write hand the real call to Instrument as a
 * lambda, together with the level and message for its log entry, while Remove goes straight to the
 * next store.
 */
#include "impl/storage/config/instrumenting_middleware.hpp"

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::config {

using api::Config;
using namespace logging::decorator;

errors::Result<Config> instrumentingMiddleware::Find() {
  return Instrument(logger, Row{Level::Error, "An error occurred while getting the config", Took::Yes}, std::nullopt,
                    [&] { return nextService->Find(); });
}

error instrumentingMiddleware::Write(const Config& cfg) {
  // The lambda refers to cfg and this without copying them, so it has to run before Write returns.
  return Instrument(logger, Row{Level::Error, "An error occurred while writting the config", Took::Yes}, std::nullopt,
                    [&] { return nextService->Write(cfg); });
}

// No caller; passed through as it is.
error instrumentingMiddleware::Remove(const Config& cfg) { return nextService->Remove(cfg); }

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                              logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::config
