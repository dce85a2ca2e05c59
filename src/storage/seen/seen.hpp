// What the indexer saw of each file it last handled, so that a file that has
// not changed since is not read again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace dorvane::storage::seen {

// A file's size, modification and change times (nanoseconds since the Unix
// epoch) and identity (device and inode, or volume and file ID).
struct State {
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  int64_t CtimeNs = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const State&) const = default;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // The state recorded for the path; none when nothing is.
  virtual errors::Result<std::optional<State>> Find(const std::string& path) = 0;
  struct Entry {
    std::string Path;
    State S;
  };
  // Records the state each file had when it was handled (replacing any), in
  // one commit.
  virtual error Write(const std::vector<Entry>& entries) = 0;
};

}  // namespace dorvane::storage::seen
