#include "impl/services/indexer/indexer.hpp"

#include <algorithm>

#include "impl/filesystem/checksum/checksum.hpp"
#include "impl/filesystem/metadata/metadata.hpp"
#include "internal/pkg/executor/executor.hpp"
#include "util/timestamp.hpp"
#include "validation/xml/xml.hpp"

namespace dorvane::impl::services::indexer {

namespace storage = dorvane::storage;

namespace fsfile = filesystem::file;
namespace metadata = filesystem::metadata;
namespace checksum = filesystem::checksum;
using storage::report::ErrUnsupportedXML;
using storage::report::ErrXMLTooBig;
using storage::report::ErrZIPTooBig;

const error ErrNoReadPermission = errors::New("file does not have read permission");

namespace {

constexpr int64_t kMegabyte = 1048576;
// How much of an XML document may be read in search of its root tag: all of
// any document within the size limit, and never less than this floor.
constexpr int64_t kMinRootSearch = kMegabyte;

}  // namespace

std::string Extension(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  std::string_view base(path);
  if (sep != std::string::npos) base.remove_prefix(sep + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(base.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

indexerManager::indexerManager(std::shared_ptr<storage::file::Storage> fileStorage,
                               std::shared_ptr<storage::folder::Storage> folderStorage,
                               std::shared_ptr<storage::statistic::Storage> statisticStorage,
                               std::shared_ptr<storage::report::Storage> reportStorage,
                               int XMLMaxSizeInMb, int ZIPMaxSizeInMb, util::Duration quietPeriod,
                               std::shared_ptr<storage::seen::Storage> seenStorage)
    : fileStorage(std::move(fileStorage)),
      folderStorage(std::move(folderStorage)),
      statisticStorage(std::move(statisticStorage)),
      reportStorage(std::move(reportStorage)),
      XMLMaxSizeInMb(XMLMaxSizeInMb),
      ZIPMaxSizeInMb(ZIPMaxSizeInMb),
      quietPeriod(quietPeriod),
      seenStorage(std::move(seenStorage)) {}

std::shared_ptr<Indexer> NewService(std::shared_ptr<storage::file::Storage> fileStorage,
                                    std::shared_ptr<storage::folder::Storage> folderStorage,
                                    std::shared_ptr<storage::statistic::Storage> statisticStorage,
                                    std::shared_ptr<storage::report::Storage> reportStorage,
                                    int XMLMaxSizeInMb, int ZIPMaxSizeInMb, util::Duration quietPeriod,
                                    std::shared_ptr<storage::seen::Storage> seenStorage) {
  return std::make_shared<indexerManager>(std::move(fileStorage), std::move(folderStorage),
                                          std::move(statisticStorage), std::move(reportStorage),
                                          XMLMaxSizeInMb, ZIPMaxSizeInMb, quietPeriod, std::move(seenStorage));
}

errors::Result<bool> indexerManager::WasChanged(const storage::folder::Folder& f) {
  const errors::Op op("indexer.WasChanged");
  auto [last, perr] = util::ParseRFC3339(f.LastIndexed);
  if (perr) return {false, errors::E(op, perr)};
  // The root cause stays the system's, so the watcher can tell a vanished folder.
  auto [info, serr] = fsfile::Stat(f.Path);
  if (serr) return {false, errors::E(op, serr)};
  return {info.ModTime.After(last), {}};
}

error indexerManager::IndexFolder(const std::string& path) {
  // The walk lists a folder just before this: a file added since carries a
  // time after the stamp.
  storage::folder::Folder f{api::IndexedStamp(), path};
  return errors::E(errors::Op("indexer.IndexFolder"), folderStorage->Write(f));
}

namespace {

// Whether the file was left alone for the quiet period: its content and its
// status (a write, a truncation) both count as changes. A time far in the
// future (a skewed clock) does not hold the file back for ever.
bool settled(const platform::FileStat& st, const util::Time& now, util::Duration quietPeriod) {
  const int64_t quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(quietPeriod).count();
  if (quiet <= 0) return true;
  for (auto [sec, nsec] : {std::pair{st.MtimeSec, st.MtimeNsec}, std::pair{st.CtimeSec, st.CtimeNsec}}) {
    const int64_t age = (now.unix - sec) * 1'000'000'000 + (static_cast<int64_t>(now.nsec) - nsec);
    if (age < quiet && age > -quiet) return false;
  }
  return true;
}

storage::seen::State stateOf(const platform::FileStat& st) {
  return {st.Size, st.MtimeSec * 1'000'000'000 + st.MtimeNsec, st.CtimeSec * 1'000'000'000 + st.CtimeNsec,
          st.Device, st.Inode};
}

bool sameState(const platform::FileStat& a, const platform::FileStat& b) {
  return a.SameFile(b) && a.Size == b.Size && a.MtimeSec == b.MtimeSec && a.MtimeNsec == b.MtimeNsec &&
         a.CtimeSec == b.CtimeSec && a.CtimeNsec == b.CtimeNsec;
}

}  // namespace

error indexerManager::IndexFile(const std::string& path) {
  const errors::Op op("indexer.IndexFile");
  const std::string ext = Extension(path);
  if (ext != ".xml" && ext != ".zip") return {};

  {
    std::lock_guard lock(inFlightMu_);
    if (!inFlight_.insert(path).second) return {};  // another walk has it in hand
  }
  struct release {
    indexerManager* m;
    const std::string& path;
    ~release() {
      std::lock_guard lock(m->inFlightMu_);
      m->inFlight_.erase(path);
    }
  } released{this, path};

  if (unchangedSinceHandled(path)) return {};

  auto [f, err] = openFile(path);
  if (err) {
    if (errors::GetRootError(err) == ErrNoReadPermission) {
      // No marker: the file is tried again at every walk of its folder.
      storage::report::Report r{util::Now(), path, storage::report::ReasonNoReadPermission};
      internal::pkg::executor::Background().Submit(
          [stats = statisticStorage, reports = reportStorage, r = std::move(r)] {
            (void)stats->IncrementFailed();
            (void)reports->Write(r);
          });
      return {};
    }
    return errors::E(op, err);
  }

  auto [indexed, ierr] = isIndexed(f);
  if (ierr) return errors::E(op, ierr);
  if (!indexed) {
    if (auto xerr = indexFile(f)) return errors::E(op, xerr);
  }
  noteHandled(f);
  return {};
}

bool indexerManager::unchangedSinceHandled(const std::string& path) {
  // Without a marker (a new file, or one removed by hand to ask for the file
  // to be handled anew) there is nothing to look up.
  if (!seenStorage || !metadata::Exists(path)) return false;
  auto [st, serr] = platform::Lstat(path);
  if (serr || st.Type != platform::FileType::Regular) return false;
  auto [seen, ferr] = seenStorage->Find(path);
  // A store that cannot answer only costs a read.
  return !ferr && seen && *seen == stateOf(st);
}

void indexerManager::noteHandled(const openedFile& f) {
  if (!seenStorage) return;
  // Queued with the other small writes, which share a commit; a record lost
  // to a crash only costs one more read of the file.
  internal::pkg::executor::Background().Submit(
      [seen = seenStorage, path = f.file.Name(), state = stateOf(f.seen)] { (void)seen->Write(path, state); });
}

errors::Result<indexerManager::openedFile> indexerManager::openFile(const std::string& path) {
  // Anything but a regular file reached directly (a link, a FIFO, a device)
  // is a file that cannot be read: a link could hand over any file of the
  // machine, and reading a FIFO could block the folder's walk.
  auto [file, err] = fsfile::Open(path);
  if (err) return {{}, ErrNoReadPermission};
  auto [before, serr] = file.Identity();
  if (serr) return {{}, errors::E(errors::Op("indexer.IndexFile"), serr)};
  if (!settled(before, util::Now(), quietPeriod)) return {{}, api::ErrNotSettled};
  auto [sum, cerr] = checksum::Generate(file);
  if (cerr) return {{}, errors::E(errors::Op("indexer.IndexFile"), cerr)};
  // Written to while it was read: the checksum may stand for no version of
  // the file at all.
  auto [after, aerr] = file.Identity();
  if (aerr) return {{}, errors::E(errors::Op("indexer.IndexFile"), aerr)};
  if (!sameState(before, after)) return {{}, api::ErrNotSettled};
  return {openedFile{std::move(file), std::move(sum), after}, {}};
}

errors::Result<bool> indexerManager::isIndexed(const openedFile& f) {
  const errors::Op op("indexer.indexFile");
  const std::string& name = f.file.Name();
  if (!metadata::Exists(name)) return {false, {}};
  auto [content, rerr] = fsfile::ReadFile(metadata::CreatePath(name), 4096);
  if (rerr) {
    return {false, errors::E(op, errors::ConcatErrors(
                                     rerr, errors::New("An error occurred while reading the metadata file")))};
  }
  if (content == f.checksum) return {true, {}};
  if (auto err = metadata::Remove(name)) {
    return {false, errors::E(op, errors::ConcatErrors(
                                     err, errors::New("an error occurred while removing the existing metadata file")))};
  }
  return {false, {}};
}

error indexerManager::indexFile(const openedFile& f) {
  const errors::Op op("indexer.indexFile");
  // The marker comes last, once what it stands for is done: a crash before
  // it only makes the next walk handle the file again, never skip it.
  if (auto err = validateFile(f.file)) {
    auto root = errors::GetRootError(err);
    if (root == ErrUnsupportedXML || root == ErrXMLTooBig || root == ErrZIPTooBig) {
      incrementFailedLater();
      return errors::E(op, mark(f));
    }
    return errors::E(op, err);
  }
  auto [row, serr] = storeFile(f);
  if (serr) return errors::E(op, serr);
  if (auto merr = mark(f)) {
    // Without its marker the file would be recorded and sent again at every
    // walk while the marker cannot be made; the next walk handles it anew.
    (void)fileStorage->Remove({row});
    return errors::E(op, merr);
  }
  return {};
}

error indexerManager::mark(const openedFile& f) {
  const std::string& name = f.file.Name();
  bool created = false;
  if (auto merr = metadata::New(name, f.checksum, &created)) {
    // A marker that could not be hidden would keep the file from ever being
    // handled again; without it the next walk tries again.
    if (created) (void)metadata::Remove(name);
    return merr;
  }
  return {};
}

error indexerManager::validateFile(const fsfile::File& f) {
  const errors::Op op("indexer.validateFile");
  auto [tag, xerr] = validateXML(f);
  if (xerr) {
    if (xerr == ErrUnsupportedXML || xerr == ErrXMLTooBig) {
      writeReportLater(storage::report::NewXMLReport(f.Name(), tag, xerr));
    }
    return errors::E(op, xerr);
  }
  if (auto zerr = validateZIP(f)) {
    if (zerr == ErrZIPTooBig) writeReportLater(storage::report::NewZIPReport(f.Name(), zerr));
    return errors::E(op, zerr);
  }
  return {};
}

errors::Result<std::string> indexerManager::validateXML(const fsfile::File& f) {
  const errors::Op op("indexer.validateXML");
  if (Extension(f.Name()) != ".xml") return {{}, {}};
  // Only the head of the document is read, up to its root tag, in bounded
  // pieces from the file that was opened; its size comes from that file, so
  // a large document never has to fit in memory.
  const int64_t limit = static_cast<int64_t>(XMLMaxSizeInMb) * kMegabyte;
  int64_t off = 0;
  error rerr;
  auto read = [&](char* buf, size_t n) -> errors::Result<size_t> {
    auto [got, err] = f.ReadAt(buf, n, off);
    if (err) rerr = err;
    off += static_cast<int64_t>(got);
    return {got, err};
  };
  auto [tag, verr] =
      validation::xml::NewValidator(read, static_cast<size_t>(std::max(limit, kMinRootSearch))).Validate();
  if (rerr) return {{}, errors::E(op, rerr)};
  if (verr) return {tag, ErrUnsupportedXML};
  auto [info, serr] = f.Stat();
  if (serr) return {tag, errors::E(op, serr)};
  if (info.Size > limit) return {tag, ErrXMLTooBig};
  return {tag, {}};
}

error indexerManager::validateZIP(const fsfile::File& f) {
  const errors::Op op("indexer.validateZIP");
  if (Extension(f.Name()) != ".zip") return {};
  auto [info, serr] = f.Stat();
  if (serr) return errors::E(op, serr);
  if (info.Size > static_cast<int64_t>(ZIPMaxSizeInMb) * kMegabyte) return ErrZIPTooBig;
  return {};
}

errors::Result<storage::file::File> indexerManager::storeFile(const openedFile& f) {
  const errors::Op op("indexer.storeFile");
  const auto& st = f.seen;
  const util::Time modTime = util::Time::FromUnix(st.MtimeSec, st.MtimeNsec).Local();
  storage::file::File row{util::FormatRFC3339Nano(modTime), f.file.Name(), st.Size, st.Device, st.Inode};
  if (auto err = fileStorage->Write(row)) return {{}, errors::E(op, err)};
  return {std::move(row), {}};
}

void indexerManager::writeReportLater(storage::report::Report r) {
  internal::pkg::executor::Background().Submit(
      [reports = reportStorage, r = std::move(r)] { (void)reports->Write(r); });
}

void indexerManager::incrementFailedLater() {
  internal::pkg::executor::Background().Submit(
      [stats = statisticStorage] { (void)stats->IncrementFailed(); });
}

}  // namespace dorvane::impl::services::indexer
