// The file indexer: decides whether a file in a watched folder is a document
// to upload, and answers the folder watcher's questions about folders.
#pragma once

#include <string>

#include "errors/errors.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::services::indexer {

class Indexer {
 public:
  virtual ~Indexer() = default;
  // Handles one file. Refused or unreadable documents are not failures: they
  // end in a report row and a failed count.
  virtual error IndexFile(const std::string& path) = 0;
  // Records the folder at path as indexed now.
  virtual error IndexFolder(const std::string& path) = 0;
  // Whether the folder was modified after its LastIndexed. When the folder is
  // gone, the root cause of the error says so (file::IsNotExist).
  virtual errors::Result<bool> WasChanged(const storage::folder::Folder& f) = 0;
};

}  // namespace dorvane::services::indexer
