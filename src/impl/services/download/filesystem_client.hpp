// Writes downloaded documents below the download folder.
#pragma once

#include <memory>
#include <string>

#include "services/download/download.hpp"

namespace dorvane::impl::services::download {

namespace api = dorvane::services::download;
namespace storage = dorvane::storage;

class filesystemClient final : public api::DocumentStorage {
 public:
  // Names from the server may not leave the download folder or name
  // something other than a plain file; no link below the folder is
  // followed. The file appears whole or not at all: it is written to a
  // temporary file beside it and renamed over the target.
  error WriteDocument(const std::string& folder, const storage::document::Document& document) override;
  // The file layer's temporary files (".dorvane-*.tmp") in the tree; links
  // are neither followed nor removed.
  errors::Result<int> RemoveStaleFiles(const std::string& folder) override;
};

std::shared_ptr<api::DocumentStorage> NewFilesystemClient();

// Why a document's Folder or FileName is refused (no error: accepted). With
// windowsNames the names Windows cannot hold are refused too (":" and device
// names such as CON or COM1).
error CheckDocumentNames(const std::string& folder, const std::string& fileName, bool windowsNames);

}  // namespace dorvane::impl::services::download
