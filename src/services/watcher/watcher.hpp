// The folder watcher: checks one watched folder and indexes it when it
// changed.
#pragma once

#include "errors/errors.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::services::watcher {

class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual error Watch(const storage::folder::Folder& f) = 0;
};

}  // namespace dorvane::services::watcher
