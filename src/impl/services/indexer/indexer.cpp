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
                               std::shared_ptr<storage::seen::Storage> seenStorage, size_t batchSize)
    : fileStorage(std::move(fileStorage)),
      folderStorage(std::move(folderStorage)),
      statisticStorage(std::move(statisticStorage)),
      reportStorage(std::move(reportStorage)),
      XMLMaxSizeInMb(XMLMaxSizeInMb),
      ZIPMaxSizeInMb(ZIPMaxSizeInMb),
      quietPeriod(quietPeriod),
      seenStorage(std::move(seenStorage)),
      batchSize(std::max<size_t>(batchSize, 1)) {}

std::shared_ptr<Indexer> NewService(std::shared_ptr<storage::file::Storage> fileStorage,
                                    std::shared_ptr<storage::folder::Storage> folderStorage,
                                    std::shared_ptr<storage::statistic::Storage> statisticStorage,
                                    std::shared_ptr<storage::report::Storage> reportStorage,
                                    int XMLMaxSizeInMb, int ZIPMaxSizeInMb, util::Duration quietPeriod,
                                    std::shared_ptr<storage::seen::Storage> seenStorage, size_t batchSize) {
  return std::make_shared<indexerManager>(std::move(fileStorage), std::move(folderStorage),
                                          std::move(statisticStorage), std::move(reportStorage),
                                          XMLMaxSizeInMb, ZIPMaxSizeInMb, quietPeriod, std::move(seenStorage),
                                          batchSize);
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
  // A walk through many folders still commits its files in time; a failure
  // is kept for the walk's Flush.
  (void)commitDue(false);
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
  // A slow walk commits what waits before it reads on; a failure is kept for
  // the walk's Flush.
  (void)commitDue(false);

  {
    std::lock_guard lock(inFlightMu_);
    if (!inFlight_.insert(path).second) return {};  // another walk has it in hand
  }
  // A file whose row waits for its commit stays in hand until its marker
  // is written.
  struct release {
    indexerManager* m;
    const std::string& path;
    bool waiting = false;
    ~release() {
      if (waiting) return;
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
  if (indexed) {
    addSeen(path, f.seen);
  } else {
    auto [queued, xerr] = indexFile(f);
    if (xerr) return errors::E(op, xerr);
    released.waiting = queued;
  }
  if (auto cerr = commitDue(false)) return errors::E(op, errors::E(errors::Op("indexer.indexFile"), cerr));
  return {};
}

error indexerManager::Flush() { return errors::E(errors::Op("indexer.Flush"), commitDue(true)); }

error indexerManager::commitDue(bool force) {
  const auto self = std::this_thread::get_id();
  batch b;
  {
    std::lock_guard lock(batchMu_);
    auto it = batches_.find(self);
    if (it == batches_.end()) return {};
    const size_t n = it->second.files.size() + it->second.seen.size();
    const bool due = force || n >= batchSize || (n > 0 && std::chrono::steady_clock::now() - it->second.since >= kBatchWait);
    if (!due) return {};
    b = std::move(it->second);
    batches_.erase(it);
  }
  error err = commit(std::move(b.files), std::move(b.seen));
  if (!b.failed) b.failed = err;  // the walk's first failure
  if (force) return b.failed;
  if (b.failed) {
    std::lock_guard lock(batchMu_);
    batches_[self].failed = b.failed;
  }
  return err;
}

error indexerManager::commit(std::vector<pendingFile> files, std::vector<storage::seen::Storage::Entry> seen) {
  error err;
  if (!files.empty()) {
    std::vector<storage::file::File> rows;
    rows.reserve(files.size());
    for (const auto& p : files) rows.push_back(p.row);
    if (auto werr = fileStorage->WriteMany(rows)) {
      // Nothing was recorded: without markers the files are met again.
      err = errors::E(errors::Op("indexer.storeFile"), werr);
    } else {
      std::vector<storage::file::File> unmarked;
      for (const auto& p : files) {
        if (auto merr = mark(p.row.Path, p.checksum)) {
          // Without its marker the file would be recorded and sent again at
          // every walk while the marker cannot be made; the next walk
          // handles it anew.
          unmarked.push_back(p.row);
          if (!err) err = merr;
        } else if (seenStorage) {
          seen.push_back({p.row.Path, p.state});
        }
      }
      if (!unmarked.empty()) (void)fileStorage->Remove(unmarked);
    }
    std::lock_guard lock(inFlightMu_);
    for (const auto& p : files) inFlight_.erase(p.row.Path);
  }
  // A record lost only costs one more read of the file.
  if (seenStorage && !seen.empty()) (void)seenStorage->Write(seen);
  return err;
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

indexerManager::batch& indexerManager::ownBatch() {
  auto& b = batches_[std::this_thread::get_id()];
  if (b.files.empty() && b.seen.empty()) b.since = std::chrono::steady_clock::now();
  return b;
}

void indexerManager::addSeen(const std::string& path, const platform::FileStat& st) {
  if (!seenStorage) return;
  std::lock_guard lock(batchMu_);
  ownBatch().seen.push_back({path, stateOf(st)});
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

errors::Result<bool> indexerManager::indexFile(const openedFile& f) {
  const errors::Op op("indexer.indexFile");
  // The marker comes last, once what it stands for is done: a crash before
  // it only makes the next walk handle the file again, never skip it.
  if (auto err = validateFile(f.file)) {
    auto root = errors::GetRootError(err);
    if (root == ErrUnsupportedXML || root == ErrXMLTooBig || root == ErrZIPTooBig) {
      incrementFailedLater();
      if (auto merr = mark(f.file.Name(), f.checksum)) return {false, errors::E(op, merr)};
      addSeen(f.file.Name(), f.seen);
      return {false, {}};
    }
    return {false, errors::E(op, err)};
  }
  storeFile(f);
  return {true, {}};
}

error indexerManager::mark(const std::string& name, const std::string& checksum) {
  bool created = false;
  if (auto merr = metadata::New(name, checksum, &created)) {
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

void indexerManager::storeFile(const openedFile& f) {
  // The row joins the walk's next commit, which writes the marker after it
  // (commit). The status is the one taken when the file was read.
  const auto& st = f.seen;
  const util::Time modTime = util::Time::FromUnix(st.MtimeSec, st.MtimeNsec).Local();
  storage::file::File row{util::FormatRFC3339Nano(modTime), f.file.Name(), st.Size, st.Device, st.Inode};
  std::lock_guard lock(batchMu_);
  ownBatch().files.push_back({std::move(row), f.checksum, stateOf(st)});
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
