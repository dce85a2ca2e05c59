/*
 * Builds a text logger that appends to a file below a given root. newBootstrapLogger opens the
 * file and shares one bootstrapFile between the logger, which writes to it, and the returned
 * object, which closes it. Copies of that object share both, so closing one closes the file for
 * all of them.
 */
#include "cmd/program/bootstrap_logger.hpp"

#include <mutex>

#include "impl/logging/formatters.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/file.hpp"

namespace dorvane::cmd::program {

namespace logging = impl::logging;

// One lock covers the open test and the use of the handle, so a Close on another thread cannot
// fall between them. A write after Close gets an error, and so does a second Close. The destructor
// closes a file that is still open and drops the result.
class bootstrapFile final : public logging::Writer {
 public:
  explicit bootstrapFile(platform::FileHandle f) : f_(std::move(f)) {}
  ~bootstrapFile() override { (void)Close(); }

  error Write(std::string_view b) override {
    std::lock_guard lock(mu_);
    if (!f_.IsOpen()) return errors::New("file already closed");
    return f_.Write(b);
  }
  error Close() {
    std::lock_guard lock(mu_);
    if (!f_.IsOpen()) return errors::New("invalid argument");
    return f_.Close();
  }

 private:
  std::mutex mu_;
  platform::FileHandle f_;
};

void bootstrapLogger::Info(std::string_view text) const {
  if (logger_) logger_->Base().Info(std::string(text));
}

void bootstrapLogger::Error(std::string_view key, const error& err) const {
  if (logger_) logger_->Base().WithError(err).Error(std::string(key));
}

error bootstrapLogger::Close() {
  if (!file_) return errors::New("invalid argument");
  return file_->Close();
}

errors::Result<bootstrapLogger> newBootstrapLogger(std::string_view root) {
  const std::string path = internal::pkg::servicepaths::BootstrapLogFile(root);
#ifdef _WIN32
  constexpr const char* kSeparators = "/\\";
#else
  constexpr const char* kSeparators = "/";
#endif
  // Two cuts at the last separator: "/srv/app/logs/x.log" gives dir "/srv/app/logs" and base
  // "/srv/app". With the root "/" the second cut leaves an empty base, which is why "/" is put in
  // its place below.
  const std::string dir = path.substr(0, path.find_last_of(kSeparators));
  const std::string base = dir.substr(0, dir.find_last_of(kSeparators));
  // Neither the folder nor the file is reached through a link planted in the
  // root: the service writes here with its full privileges.
  if (auto err = platform::MkdirAll(dir, 0755, base.empty() ? "/" : base); err) return {{}, err};
  auto [f, err] = platform::OpenAppend(path, 0644);
  if (err) return {{}, err};

  bootstrapLogger b;
  b.file_ = std::make_shared<bootstrapFile>(std::move(f));
  b.logger_ = logging::Logger::New();
  b.logger_->SetLevel(logging::Level::Info);
  b.logger_->SetFormatter(std::make_shared<logging::TextFormatter>());
  // The logger holds its own reference to the file, so the file object outlives b for as long as
  // the logger does.
  b.logger_->SetOutput(b.file_);
  return {b, {}};
}

}  // namespace dorvane::cmd::program
