/*
 * Keeps a queue of batches as files in one folder, with an index of them in memory. Open rebuilds
 * the index from the file names; afterwards Append adds at the back, while Front reads the oldest
 * batch without removing it and Remove deletes it once the caller is done. The index, the totals
 * and the next sequence number change under mu_, which is also held during the file work, so files
 * and index move together.
 */
#include "impl/logging/logstash/spool.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/file.hpp"
#include "util/format.hpp"

namespace dorvane::impl::logging::logstash {

namespace {

constexpr size_t kSeqDigits = 20;
constexpr std::string_view kSuffix = ".json";
// A batch is a few hundred records; anything far larger is not ours.
constexpr int64_t kMaxBatchFile = int64_t{64} << 20;

// "<20 digits>-<count>.json" into its sequence number and record count.
bool parseName(std::string_view name, uint64_t& seq, size_t& records) {
  // The length test leaves room for at least one count digit: 20 + 1 + 5 = 26 characters are too
  // few, 27 are enough.
  if (name.size() <= kSeqDigits + 1 + kSuffix.size() || name[kSeqDigits] != '-' ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const char* first = name.data();
  auto r1 = std::from_chars(first, first + kSeqDigits, seq);
  // Parsing must use all 20 characters; a letter among them stops it early, and a number too large
  // for 64 bits sets an error.
  if (r1.ec != std::errc() || r1.ptr != first + kSeqDigits) return false;
  const char* count = first + kSeqDigits + 1;
  const char* end = name.data() + name.size() - kSuffix.size();
  auto r2 = std::from_chars(count, end, records);
  return r2.ec == std::errc() && r2.ptr == end && seq > 0;
}

}  // namespace

std::string Spool::pathOf(const entry& e) const {
  std::string seq = std::to_string(e.seq);
  // 42 becomes 18 zeros and "42". The largest 64-bit number has 20 digits, so the padding length
  // never goes below zero.
  seq.insert(0, kSeqDigits - std::min(kSeqDigits, seq.size()), '0');
  return dir_ + "/" + seq + "-" + std::to_string(e.records) + std::string(kSuffix);
}

errors::Result<std::shared_ptr<Spool>> Spool::Open(std::string dir, int64_t maxBytes) {
  if (auto err = platform::MkdirAll(dir, 0700); err) return {nullptr, err};
  auto [list, lerr] = platform::ListDir(dir, false);
  if (lerr) return {nullptr, lerr};
  std::shared_ptr<Spool> s(new Spool(std::move(dir), maxBytes > 0 ? maxBytes : kDefaultSpoolBytes));
  for (const auto& de : list) {
    const std::string path = s->dir_ + "/" + de.Name;
    entry e{};
    // Temporary names from Append fail parseName as well, being at most 25 characters long.
    // Folders and other non-regular entries are skipped but not deleted.
    if (de.Type != platform::FileType::Regular || !parseName(de.Name, e.seq, e.records)) {
      // A batch cut short by a crash while written, or a stranger.
      if (de.Type == platform::FileType::Regular) (void)platform::RemoveFile(path);
      continue;
    }
    auto [st, serr] = platform::Lstat(path);
    if (serr) continue;
    e.bytes = st.Size;
    s->entries_.push_back(e);
  }
  // The front of entries_ must be the lowest sequence number, since Front and the trimming in
  // Append take it as the oldest.
  std::sort(s->entries_.begin(), s->entries_.end(),
            [](const entry& a, const entry& b) { return a.seq < b.seq; });
  // The limit is not applied here; a folder already above it is trimmed by the next Append.
  for (const auto& e : s->entries_) {
    s->bytes_ += e.bytes;
    s->records_ += e.records;
  }
  // Continues after the highest number found, so new batches sort behind the old ones and cannot
  // reuse their names.
  if (!s->entries_.empty()) s->nextSeq_ = s->entries_.back().seq + 1;
  return {s, {}};
}

void Spool::dropFrontLocked() {
  const entry e = entries_.front();
  entries_.pop_front();
  (void)platform::RemoveFile(pathOf(e));
  bytes_ -= e.bytes;
  records_ -= e.records;
}

errors::Result<size_t> Spool::Append(const std::string& body, size_t records) {
  std::lock_guard lock(mu_);
  const entry e{nextSeq_, records, static_cast<int64_t>(body.size())};
  // Written under a temporary name and renamed: a crash leaves either the
  // whole batch or a file that Open removes. No flush to the disk: these are
  // log records, and a power cut may take the last seconds of them.
  const std::string path = pathOf(e);
  const std::string tmp = dir_ + "/.tmp-" + std::to_string(e.seq);
  if (auto err = platform::ReplaceFile(tmp, body, 0600, false); err) return {0, err};
  if (auto err = platform::Rename(tmp, path); err) {
    (void)platform::RemoveFile(tmp);
    return {0, err};
  }
  // Advanced only once the file is in place, so a failed write leaves the index unchanged and its
  // number is used again.
  ++nextSeq_;
  entries_.push_back(e);
  bytes_ += e.bytes;
  records_ += e.records;
  size_t dropped = 0;
  // With a limit of 100 bytes and batches of 40 and 50, adding 30 makes 120, so the 40 goes and 80
  // remain. A single batch above the limit stays.
  while (bytes_ > maxBytes_ && entries_.size() > 1) {
    dropped += entries_.front().records;
    dropFrontLocked();
  }
  return {dropped, {}};
}

std::optional<Spool::Batch> Spool::Front(size_t* lost) {
  std::lock_guard lock(mu_);
  while (!entries_.empty()) {
    const entry e = entries_.front();
    auto [body, err] = platform::ReadAll(pathOf(e), kMaxBatchFile);
    if (!err) return Batch{e.seq, e.records, std::move(body)};
    // Added to the caller's count, not set, so one counter can serve several calls, as in the
    // loop's drain.
    if (lost) *lost += e.records;
    dropFrontLocked();
  }
  return std::nullopt;
}

error Spool::Remove(uint64_t seq) {
  std::lock_guard lock(mu_);
  // An Append may have pushed this batch out while it was being posted. The front is then another
  // batch, which must stay.
  if (entries_.empty() || entries_.front().seq != seq) return {};
  const entry e = entries_.front();
  error err = platform::RemoveFile(pathOf(e));
  // A file that is already gone counts as removed. After another error the entry stays at the
  // front and will be sent again.
  if (err && !platform::IsNotExist(err)) return err;
  entries_.pop_front();
  bytes_ -= e.bytes;
  records_ -= e.records;
  return {};
}

bool Spool::Empty() const {
  std::lock_guard lock(mu_);
  return entries_.empty();
}
size_t Spool::Batches() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}
size_t Spool::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}
int64_t Spool::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace dorvane::impl::logging::logstash
