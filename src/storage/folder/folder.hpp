// A watched upload folder and the store that keeps them.
#pragma once

#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace dorvane::storage::folder {

struct Folder {
  std::string LastIndexed;  // timestamp text; the zero time means never indexed
  std::string Path;

  // Stamps the folder with the current time.
  void SetAsIndexed();
  bool operator==(const Folder&) const = default;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Up to 50 folders last indexed before now, least recently indexed first.
  virtual errors::Result<std::vector<Folder>> FindAll() = 0;
  // The path of every stored folder, without a limit, in no given order.
  virtual errors::Result<std::vector<std::string>> FindPaths() = 0;
  virtual errors::Result<Folder> FindByPath(const std::string& path) = 0;
  virtual error Remove(const Folder& f) = 0;
  virtual error RemoveAll() = 0;
  // Marks every folder as never indexed, so that the coming passes walk each
  // one whatever its modification time.
  virtual error ForgetIndexed() = 0;
  // Inserts the folder or replaces the row with the same path.
  virtual error Write(const Folder& f) = 0;
};

}  // namespace dorvane::storage::folder
