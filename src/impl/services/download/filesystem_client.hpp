// Writes downloaded documents below the download folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "services/download/download.hpp"

namespace dorvane::impl::services::download {

namespace api = dorvane::services::download;
namespace storage = dorvane::storage;

class filesystemClient final : public api::DocumentStorage {
 public:
  // Names from the server may not leave the download folder or name
  // something other than a plain file; no link below the folder is
  // followed. The file appears whole or not at all: it is written to a
  // temporary file beside it, and the commit flushes the batch to the disk
  // before renaming each over its target.
  error StageDocument(const std::string& folder, const storage::document::Document& document) override;
  std::vector<error> CommitDocuments() override;
  // A batch of one.
  error WriteDocument(const std::string& folder, const storage::document::Document& document);
  // The file layer's temporary files (".dorvane-*.tmp") in the tree; links
  // are neither followed nor removed.
  errors::Result<int> RemoveStaleFiles(const std::string& folder) override;

 private:
  std::mutex mu_;
  platform::FileBatch batch_;
  std::vector<std::string> staged_;  // the targets, in staging order
};

std::shared_ptr<api::DocumentStorage> NewFilesystemClient();

// Why a document's Folder or FileName is refused (no error: accepted). With
// windowsNames the names Windows cannot hold are refused too (":" and device
// names such as CON or COM1).
error CheckDocumentNames(const std::string& folder, const std::string& fileName, bool windowsNames);

}  // namespace dorvane::impl::services::download
