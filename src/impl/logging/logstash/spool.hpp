// The shipper's spool: batches waiting for the log collector, kept on disk
// so that neither an outage nor a restart loses them.
//
// Each batch is one file holding the request body exactly as it will be
// posted, named by a sequence number (the order of sending) and the count of
// records in it: "00000000000000000042-100.json". A batch leaves only once
// the collector has taken it. The folder is bounded: when a new batch makes
// it larger than the limit, the oldest batches go (never the newest one) and
// the records they held are counted as dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "errors/errors.hpp"

namespace dorvane::impl::logging::logstash {

inline constexpr const char* kSpoolFolder = "logs/spool";
inline constexpr int64_t kDefaultSpoolBytes = int64_t{50} << 20;

class Spool {
 public:
  struct Batch {
    uint64_t seq = 0;
    size_t records = 0;
    std::string body;
  };

  // Opens (creating it, owner-only) the folder and takes the batches a
  // previous run left there, oldest first; a file that is not a batch (a
  // half-written one among them) is removed.
  static errors::Result<std::shared_ptr<Spool>> Open(std::string dir,
                                                     int64_t maxBytes = kDefaultSpoolBytes);

  // Writes a batch after every other. Returns the records of the oldest
  // batches dropped to stay within the limit.
  errors::Result<size_t> Append(const std::string& body, size_t records);
  // The oldest batch, read from its file; none when the spool is empty. A
  // file that can no longer be read is dropped and its records counted in
  // `lost`.
  std::optional<Batch> Front(size_t* lost = nullptr);
  // Removes the batch the collector has taken (the front one).
  error Remove(uint64_t seq);

  bool Empty() const;
  size_t Batches() const;
  size_t Records() const;
  int64_t Bytes() const;
  const std::string& Dir() const { return dir_; }

 private:
  struct entry {
    uint64_t seq;
    size_t records;
    int64_t bytes;
  };
  Spool(std::string dir, int64_t maxBytes) : dir_(std::move(dir)), maxBytes_(maxBytes) {}
  std::string pathOf(const entry& e) const;
  void dropFrontLocked();

  const std::string dir_;
  const int64_t maxBytes_;
  mutable std::mutex mu_;
  std::deque<entry> entries_;
  uint64_t nextSeq_ = 1;
  int64_t bytes_ = 0;
  size_t records_ = 0;
};

}  // namespace dorvane::impl::logging::logstash
