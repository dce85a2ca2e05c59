// A document downloaded from the remote service.
#pragma once

#include <string>

namespace dorvane::storage::document {

struct Document {
  std::string Key;       // the service's identifier, sent back on confirmation
  std::string Type;      // the kind of document as the service names it
  std::string Folder;    // sub-folder below the download folder; may hold several levels
  std::string FileName;  // the name of the file to write
  std::string Content;   // decompressed; empty until the document is unpacked
  // The content as it came (a gzip stream) until it is unpacked, so that a
  // batch holds its documents compressed and only one of them open at once.
  std::string Packed;
  bool operator==(const Document&) const = default;
};

}  // namespace dorvane::storage::document
