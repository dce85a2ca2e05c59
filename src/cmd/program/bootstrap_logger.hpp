// A small log of the service's start, kept apart from the process-wide
// logger so that it works before anything else is set up.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "impl/logging/logger.hpp"

namespace dorvane::cmd::program {

class bootstrapFile;

class bootstrapLogger {
 public:
  // A logger without a file: its records go nowhere and Close fails.
  bootstrapLogger() = default;

  void Info(std::string_view text) const;
  // A record of level error with key as message and the error's text in the
  // field "error".
  void Error(std::string_view key, const error& err) const;
  // Closes the file; fails with "invalid argument" without an open file.
  error Close();

 private:
  friend errors::Result<bootstrapLogger> newBootstrapLogger(std::string_view root);
  std::shared_ptr<impl::logging::Logger> logger_;
  std::shared_ptr<bootstrapFile> file_;
};

// Opens (appending, creating it and the "logs" folder when missing) the
// bootstrap log below root; records of level info and above, as text lines.
errors::Result<bootstrapLogger> newBootstrapLogger(std::string_view root);

}  // namespace dorvane::cmd::program
