#include "cmd/program/bootstrap_logger.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "impl/logging/formatters.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"

namespace fs = std::filesystem;

namespace dorvane::cmd::program {

namespace logging = impl::logging;

class bootstrapFile final : public logging::Writer {
 public:
  explicit bootstrapFile(std::FILE* f) : f_(f) {}
  ~bootstrapFile() override { (void)Close(); }

  error Write(std::string_view b) override {
    std::lock_guard lock(mu_);
    if (!f_) return errors::New("file already closed");
    if (std::fwrite(b.data(), 1, b.size(), f_) != b.size() || std::fflush(f_) != 0) {
      return errors::New("write to bootstrap log failed");
    }
    return {};
  }
  error Close() {
    std::lock_guard lock(mu_);
    if (!f_) return errors::New("invalid argument");
    int rc = std::fclose(f_);
    f_ = nullptr;
    if (rc != 0) return errors::New("close bootstrap log failed");
    return {};
  }

 private:
  std::mutex mu_;
  std::FILE* f_;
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
  fs::path path(internal::pkg::servicepaths::BootstrapLogFile(root));
  fs::path dir = path.parent_path();
  std::error_code ec;
  bool madeDir = !fs::exists(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return {{}, errors::New("mkdir " + dir.string() + ": " + ec.message())};
  if (madeDir) fs::permissions(dir, fs::perms(0755), ec);

  bool existed = fs::exists(path, ec);
  std::FILE* f = std::fopen(path.string().c_str(), "ab");
  if (!f) return {{}, errors::New("open " + path.string() + ": " + std::strerror(errno))};
  if (!existed) fs::permissions(path, fs::perms(0644), ec);

  bootstrapLogger b;
  b.file_ = std::make_shared<bootstrapFile>(f);
  b.logger_ = logging::Logger::New();
  b.logger_->SetLevel(logging::Level::Info);
  b.logger_->SetFormatter(std::make_shared<logging::TextFormatter>());
  b.logger_->SetOutput(b.file_);
  return {b, {}};
}

}  // namespace dorvane::cmd::program
