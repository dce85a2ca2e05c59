/*
 * Appends records to one log file and moves it aside under a time-stamped name when the next
 * record would pass the size limit. Write opens the file on first use, rotates if needed, then
 * writes; a rotation closes, renames, creates a fresh file and prunes old backups. The handle f_
 * and its byte count size_ are guarded by mu_: the public operations and the destructor take the
 * lock, and the private helpers that touch them expect it held. Backup names are written and
 * parsed back here, so stamp, parseStamp and kStampLen must change together.
 */
#include "impl/logging/file/rotating_writer.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file.hpp"
#include "util/u8path.hpp"

namespace fs = std::filesystem;

namespace dorvane::impl::logging::file {

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr int64_t kDaySeconds = 24 * 3600;
constexpr size_t kStampLen = 23;  // 2006-01-02T15-04-05.000
constexpr int kMaxNameTries = 1000;

std::string stamp(const util::Time& t) {
  // Rounds down for times before 1970 too, where plain division would round toward zero: -1 gives
  // day -1 and second 86399, which is 23:59:59 of the day before.
  int64_t days = t.unix >= 0 ? t.unix / 86400 : (t.unix - 86399) / 86400;
  int64_t secs = t.unix - days * 86400;
  int64_t y;
  unsigned m, d;
  util::CivilFromDays(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld-%02lld-%02lld.%03d", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60), t.nsec / 1000000);
  return buf;
}

std::optional<util::Time> parseStamp(std::string_view s) {
  if (s.size() != kStampLen) return std::nullopt;
  static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (size_t i = 0; i < kStampLen; ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    // Each "d" in the shape needs a digit and any other position that exact character, so num can
    // convert below without checks of its own.
    if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return std::nullopt;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  int64_t days = util::DaysFromCivil(num(0, 4), static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The last three digits are milliseconds: "045" becomes 45000000 nanoseconds.
  return util::Time::FromUnix(days * 86400 + h * 3600 + mi * 60 + se, num(20, 3) * 1000000);
}

}  // namespace

RotatingWriter::RotatingWriter(RotatingWriterConfig cfg) : cfg_(std::move(cfg)) {}

RotatingWriter::~RotatingWriter() {
  std::lock_guard lock(mu_);
  (void)closeLocked();
}

uint64_t RotatingWriter::maxBytes() const {
  // A zero or negative MaxSize falls back to 100, that is 104857600 bytes.
  return static_cast<uint64_t>(cfg_.MaxSize > 0 ? cfg_.MaxSize : 100) * kMegabyte;
}

util::Time RotatingWriter::now() const { return cfg_.Now ? cfg_.Now() : util::Now(); }

// "app.log" at 07:08:09.045 UTC on 5 March 2024 becomes "app-2024-03-05T07-08-09.045.log" in the
// same folder. UTC keeps the names in time order across changes of the local clock's offset.
std::string RotatingWriter::BackupName(const std::string& filename, const util::Time& t) {
  fs::path p = util::U8Path(filename);
  std::string ext = util::U8String(p.extension());
  std::string prefix = util::U8String(p.filename());
  prefix.resize(prefix.size() - ext.size());
  return util::U8String(p.parent_path() / util::U8Path(prefix + "-" + stamp(t.UTC()) + ext));
}

errors::Result<size_t> RotatingWriter::Write(std::string_view p) {
  std::lock_guard lock(mu_);
  // Refused before anything is opened, since even an empty file could not hold it.
  if (p.size() > maxBytes()) {
    return {0, errors::Errorf("write length %d exceeds maximum file size %d", p.size(), maxBytes())};
  }
  if (!f_.IsOpen()) {
    if (auto err = openExistingOrNew(p.size()); err) return {0, err};
  }
  // An exact fit stays: with a limit of 1048576 and 1048000 bytes present, 576 more are appended
  // but 577 rotate first. Right after an open this is false, as openExistingOrNew has already made
  // room.
  if (size_ + p.size() > maxBytes()) {
    if (auto err = rotateLocked(); err) return {0, err};
  }
  if (auto err = f_.Write(p); err) return {0, err};
  size_ += p.size();
  return {p.size(), {}};
}

error RotatingWriter::Rotate() {
  std::lock_guard lock(mu_);
  return rotateLocked();
}

error RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  return closeLocked();
}

error RotatingWriter::closeLocked() {
  if (!f_.IsOpen()) return {};
  if (auto err = f_.Close(); err) return errors::New("close " + cfg_.Filename + ": failed");
  return {};
}

error RotatingWriter::rotateLocked() {
  // Closed before openNew renames the file, which Windows commonly refuses while a handle is open.
  // Pruning comes last so that the new backup counts toward the limits.
  if (auto err = closeLocked(); err) return err;
  if (auto err = openNew(); err) return err;
  prune();
  return {};
}

error RotatingWriter::openExistingOrNew(size_t writeLen) {
  // Applies the limits at the first open as well, without waiting for a rotation.
  prune();
  if (auto [st, err] = platform::Lstat(cfg_.Filename); err) return openNew();
  // A link, or anything but a regular file, is never written through: like
  // a file that cannot be continued, it is moved aside for a fresh one.
  auto [f, err] = platform::OpenAppend(cfg_.Filename, 0600);
  if (err) return openNew();
  auto [st, serr] = f.Stat();
  if (serr) return errors::Errorf("error getting log file info: %v", serr);
  const uint64_t size = static_cast<uint64_t>(st.Size);
  if (size + writeLen > maxBytes()) {
    (void)f.Close();
    // The local f was closed and f_ is still unopened, so the close inside rotateLocked does
    // nothing and openNew moves the full file aside.
    return rotateLocked();
  }
  f_ = std::move(f);
  size_ = size;
  return {};
}

error RotatingWriter::openNew() {
  fs::path name = util::U8Path(cfg_.Filename);
  if (name.has_parent_path()) {
    // The folder is created one component at a time, and a link in its
    // place is refused rather than followed.
    const fs::path dir = name.parent_path();
    auto [dst, derr] = platform::Lstat(util::U8String(dir));
    if (derr || dst.Type != platform::FileType::Directory) {
      // For "/var/log/app" the base is "/var/log"; for a bare "logs" it is the current directory.
      const fs::path base = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
      if (auto err = platform::MkdirAll(util::U8String(dir), 0755, util::U8String(base)); err) {
        return errors::Errorf("can't make directories for new logfile: %v", err);
      }
    }
  }
  // Lstat looks at the entry itself, so even a link without a target is found and renamed.
  if (auto [st, err] = platform::Lstat(cfg_.Filename); !err) {
    // Rotations within one millisecond would share a backup name; a taken
    // name moves the stamp on by a millisecond, so no backup is replaced and
    // the names still sort in rotation order.
    util::Time t = now();
    std::string backup = BackupName(cfg_.Filename, t);
    // Just a clear "does not exist" frees a name; another Lstat failure counts as taken. The stamp
    // can move on by at most 1000 ms before the rotation fails.
    for (int tries = 0; !platform::IsNotExist(platform::Lstat(backup).err); ++tries) {
      if (tries >= kMaxNameTries) return errors::New("can't rename log file " + cfg_.Filename + ": no free backup name");
      t = t.Add(std::chrono::milliseconds(1));
      backup = BackupName(cfg_.Filename, t);
    }
    if (auto rerr = platform::Rename(cfg_.Filename, backup); rerr) {
      return errors::Errorf("can't rename log file: %v", rerr);
    }
  }
  // The log holds account details: readable by the service's owner only.
  auto [f, err] = platform::CreateExclusive(cfg_.Filename, 0600);
  // Exclusive creation also fails if something took the name after the rename.
  if (err) return errors::Errorf("can't open new logfile: %v", err);
  f_ = std::move(f);
  size_ = 0;
  return {};
}

void RotatingWriter::prune() {
  if (cfg_.MaxBackups <= 0 && cfg_.MaxAge <= 0) return;
  fs::path name = util::U8Path(cfg_.Filename);
  fs::path dir = name.has_parent_path() ? name.parent_path() : fs::path(".");
  std::string ext = util::U8String(name.extension());
  std::string prefix = util::U8String(name.filename());
  prefix.resize(prefix.size() - ext.size());
  prefix += "-";

  struct backup {
    fs::path path;
    util::Time time;
  };
  std::vector<backup> backups;
  auto [entries, lerr] = platform::ListDir(util::U8String(dir));
  for (const auto& e : entries) {
    if (e.Type != platform::FileType::Regular) continue;
    const std::string& fn = e.Name;
    // The length test comes first so that prefix, stamp and extension cannot overlap: for
    // "app.log" they are 4 + 23 + 4 = 31 characters.
    if (fn.size() != prefix.size() + kStampLen + ext.size() || !fn.starts_with(prefix) || !fn.ends_with(ext)) continue;
    // A name of the right length whose middle is no valid stamp is left alone.
    if (auto t = parseStamp(std::string_view(fn).substr(prefix.size(), kStampLen)); t) {
      backups.push_back({dir / util::U8Path(fn), *t});
    }
  }
  // Newest first, so the entries past MaxBackups are the oldest: with 5 backups and a limit of 3,
  // indexes 3 and 4 go.
  std::sort(backups.begin(), backups.end(), [](const backup& a, const backup& b) { return b.time.Before(a.time); });

  std::vector<fs::path> remove;
  if (cfg_.MaxBackups > 0 && backups.size() > static_cast<size_t>(cfg_.MaxBackups)) {
    for (size_t i = static_cast<size_t>(cfg_.MaxBackups); i < backups.size(); ++i) remove.push_back(backups[i].path);
    // Cut down so that the age check below does not list the same path twice.
    backups.resize(static_cast<size_t>(cfg_.MaxBackups));
  }
  if (cfg_.MaxAge > 0) {
    util::Time cutoff = now();
    // With MaxAge 7 the cutoff lies 604800 seconds back; a backup stamped exactly then is kept.
    cutoff.unix -= static_cast<int64_t>(cfg_.MaxAge) * kDaySeconds;
    for (const auto& b : backups) {
      if (b.time.Before(cutoff)) remove.push_back(b.path);
    }
  }
  // A failed removal does not fail the log write; the file is considered again at the next prune.
  for (const auto& p : remove) (void)platform::RemoveFile(util::U8String(p));
}

}  // namespace dorvane::impl::logging::file
