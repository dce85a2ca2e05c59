#include "impl/services/report/generator/generator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dorvane::impl::services::report::generator {

using dorvane::storage::report::Report;

namespace {

constexpr size_t kBufferSize = 4096;

// Unicode white space at the start of a UTF-8 text.
bool beginsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  if (c < 0x80 || s.size() < 2) return false;
  unsigned char c1 = static_cast<unsigned char>(s[1]);
  if (c == 0xC2) return c1 == 0x85 || c1 == 0xA0;
  if (s.size() < 3) return false;
  unsigned char c2 = static_cast<unsigned char>(s[2]);
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80;  // U+1680
  if (c == 0xE2 && c1 == 0x80) return c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF;
  if (c == 0xE2 && c1 == 0x81) return c2 == 0x9F;  // U+205F
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80;  // U+3000
  return false;
}

bool needsQuotes(std::string_view f) {
  return f.find_first_of(",\"\r\n") != std::string_view::npos || beginsWithSpace(f);
}

// dd/mm/yyyy in the time's own zone.
std::string dateText(const util::Time& t) {
  int64_t local = t.unix + t.offset;
  int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  util::CivilFromDays(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04lld", d, m, static_cast<long long>(y));
  return buf;
}

error osError(const std::string& what, const std::string& path) {
  return errors::New(what + " " + path + ": " + std::strerror(errno));
}

// A file written through a buffer of kBufferSize bytes.
class bufferedFile {
 public:
  explicit bufferedFile(int fd) : fd_(fd) { buf_.reserve(kBufferSize); }
  ~bufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  error Write(std::string_view s, const std::string& path) {
    if (buf_.size() + s.size() > kBufferSize) {
      if (auto err = Flush(path); err) return err;
    }
    if (s.size() >= kBufferSize) return writeAll(s, path);
    buf_.append(s);
    return {};
  }
  error Flush(const std::string& path) {
    auto err = writeAll(buf_, path);
    buf_.clear();
    return err;
  }
  error Close(const std::string& path) {
    int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
      auto err = osError("sync", path);
      ::close(fd);
      return err;
    }
    if (::close(fd) != 0) return osError("close", path);
    return {};
  }

 private:
  error writeAll(std::string_view s, const std::string& path) {
    while (!s.empty()) {
      ssize_t n = ::write(fd_, s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return osError("write", path);
      }
      s.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  int fd_;
  std::string buf_;
};

}  // namespace

std::string CSVRecord(const std::vector<std::string_view>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    std::string_view f = fields[i];
    if (!needsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

error csvGenerator::Write(const std::vector<Report>& reports) {
  const errors::Op op("reportGenerator.Write");
  const std::string tmp = filename + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errors::E(op, osError("open", tmp));
  error err;
  {
    bufferedFile out(fd);
    err = out.Write(CSVRecord({"Data de envio", "Caminho do arquivo", "Motivo"}), tmp);
    for (size_t i = 0; !err && i < reports.size(); ++i) {
      const Report& r = reports[i];
      err = out.Write(CSVRecord({dateText(r.Datetime), r.Path, r.Reason}), tmp);
    }
    if (!err) err = out.Flush(tmp);
    if (!err) err = out.Close(tmp);
  }
  if (!err && ::rename(tmp.c_str(), filename.c_str()) != 0) err = osError("rename", tmp);
  if (err) {
    ::unlink(tmp.c_str());
    return errors::E(op, err);
  }
  return {};
}

std::shared_ptr<model::Generator> NewCSVGenerator(std::string filename) {
  return std::make_shared<csvGenerator>(std::move(filename));
}

}  // namespace dorvane::impl::services::report::generator
