// A file waiting for upload and the store that keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace dorvane::storage::file {

struct File {
  std::string LastIndexed;  // the file's modification time when indexed, as timestamp text
  std::string Path;
  // What the indexer saw of the file it recorded: its size and identity
  // (device and inode, or volume and file ID). Before a file is sent it
  // must still be that file, unchanged; rows recorded before these were
  // kept have none.
  std::optional<int64_t> Size{};
  std::optional<uint64_t> Device{};
  std::optional<uint64_t> Inode{};
  bool operator==(const File&) const = default;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // At most limit recorded files, in no particular order.
  virtual errors::Result<std::vector<File>> FindNotSent(int limit) = 0;
  // Deletes the rows of all the given files, all or none. A row goes only
  // while it still holds the version given (its path and LastIndexed): a
  // newer version recorded meanwhile stays to be sent.
  virtual error Remove(const std::vector<File>& files) = 0;
  // Inserts the file or replaces the row with the same path.
  virtual error Write(const File& f) = 0;
  // Writes each file as Write does, all or none, in one commit.
  virtual error WriteMany(const std::vector<File>& files) = 0;
};

}  // namespace dorvane::storage::file
