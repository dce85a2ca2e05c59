/*
 * Turns a list of reports into a CSV file that takes the place of the target in one step. Write
 * formats the header and then each report with CSVRecord, and passes the records through a
 * bufferedFile into an AtomicFile. Flush has to come before Commit, or the rows still in the
 * buffer would be absent from the published file. The first error stops the loop, skips the
 * remaining steps and ends in Abort.
 */
#include "impl/services/report/generator/generator.hpp"

#include <cstdio>

#include "platform/file.hpp"

namespace dorvane::impl::services::report::generator {

namespace storage = dorvane::storage;

using storage::report::Report;

namespace {

constexpr size_t kBufferSize = 4096;

// Unicode white space at the start of a UTF-8 text.
bool beginsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  // No other ASCII byte is white space, and a lead byte with nothing after it is not a whole
  // character.
  if (c < 0x80 || s.size() < 2) return false;
  unsigned char c1 = static_cast<unsigned char>(s[1]);
  if (c == 0xC2) return c1 == 0x85 || c1 == 0xA0;
  if (s.size() < 3) return false;
  unsigned char c2 = static_cast<unsigned char>(s[2]);
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80;  // U+1680
  // U+2000 to U+200A, then U+2028, U+2029 and U+202F.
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
  // Division truncates toward zero, so a time before 1970 with a remainder needs one day less:
  // local = -1 gives day 0, and the decrement makes it -1, which is 31/12/1969.
  int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  util::CivilFromDays(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04lld", d, m, static_cast<long long>(y));
  return buf;
}

// Writes through a buffer of kBufferSize bytes.
class bufferedFile {
 public:
  explicit bufferedFile(platform::AtomicFile& f) : f_(f) { buf_.reserve(kBufferSize); }
  error Write(std::string_view s) {
    // With 4000 bytes held, a record of 100 would not fit in 4096, so the 4000 go out first and
    // the record starts a new buffer.
    if (buf_.size() + s.size() > kBufferSize) {
      if (auto err = Flush(); err) return err;
    }
    // The buffer is empty here: a text this long either caused the flush above or found nothing
    // held. Writing it directly therefore keeps the order.
    if (s.size() >= kBufferSize) return f_.Write(s);
    buf_.append(s);
    return {};
  }
  error Flush() {
    auto err = f_.Write(buf_);
    buf_.clear();
    return err;
  }

 private:
  platform::AtomicFile& f_;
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
      // The field say "hi" comes out as "say ""hi""".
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
  // Written beside the target and renamed over it: a link or a leftover at
  // the name is replaced, never written through, and a crash leaves the
  // old report or the new one whole.
  auto [f, err] = platform::AtomicFile::Create(filename, 0666);
  if (err) return errors::E(op, err);
  bufferedFile out(f);
  err = out.Write(CSVRecord({"Data de envio", "Caminho do arquivo", "Motivo"}));
  for (size_t i = 0; !err && i < reports.size(); ++i) {
    const Report& r = reports[i];
    err = out.Write(CSVRecord({dateText(r.Datetime), r.Path, r.Reason}));
  }
  if (!err) err = out.Flush();
  if (!err) err = f.Commit();
  if (err) {
    f.Abort();
    return errors::E(op, err);
  }
  return {};
}

std::shared_ptr<api::Generator> NewCSVGenerator(std::string filename) {
  return std::make_shared<csvGenerator>(std::move(filename));
}

}  // namespace dorvane::impl::services::report::generator
