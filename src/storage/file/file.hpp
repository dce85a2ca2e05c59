// A file waiting for upload and the store that keeps them.
#pragma once

#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace dorvane::storage::file {

struct File {
  std::string LastIndexed;  // the file's modification time when indexed, as timestamp text
  std::string Path;
  bool operator==(const File&) const = default;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // At most limit recorded files, in no particular order.
  virtual errors::Result<std::vector<File>> FindNotSent(int limit) = 0;
  // Deletes the rows of all the given files, all or none.
  virtual error Remove(const std::vector<File>& files) = 0;
  // Inserts the file or replaces the row with the same path.
  virtual error Write(const File& f) = 0;
};

}  // namespace dorvane::storage::file
