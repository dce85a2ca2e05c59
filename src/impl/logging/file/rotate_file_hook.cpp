#include "impl/logging/file/rotate_file_hook.hpp"

#include "impl/logging/formatters.hpp"

namespace dorvane::impl::logging::file {

RotateFileHook::RotateFileHook(RotateFileConfig config, std::vector<logging::Level> levels,
                               std::shared_ptr<RotatingWriter> writer)
    : Config(std::move(config)), logLevels(std::move(levels)), logWriter(std::move(writer)) {
  if (!Config.Formatter) Config.Formatter = std::make_shared<logging::JSONFormatter>();
  if (!logWriter) {
    RotatingWriterConfig wc;
    wc.Filename = Config.Filename;
    wc.MaxSize = Config.MaxSize;
    wc.MaxAge = Config.MaxAge;
    wc.MaxBackups = Config.MaxBackups;
    logWriter = std::make_shared<RotatingWriter>(std::move(wc));
  }
}

std::vector<logging::Level> RotateFileHook::Levels() const {
  return logLevels.empty() ? logging::AllLevels() : logLevels;
}

error RotateFileHook::Fire(const logging::Record& r) {
  // A buffer per record: a thread_local one has a destructor run at thread
  // exit, which in the Windows build corrupted the heap when a thread that
  // had logged ended.
  std::string buf;
  if (auto err = Config.Formatter->Format(r, buf); err) return err;
  (void)logWriter->Write(buf);
  return {};
}

}  // namespace dorvane::impl::logging::file
