// The file indexer: decides whether a file in a watched folder is a document
// to upload, and answers the folder watcher's questions about folders.
#pragma once

#include <chrono>
#include <string>

#include "errors/errors.hpp"
#include "storage/folder/folder.hpp"
#include "util/timestamp.hpp"

namespace dorvane::services::indexer {

// How far before the moment of a look at a folder its "indexed" stamp is
// set. A file system dates a folder's change by its own coarser clock (a
// timer tick, whole seconds, two seconds on FAT, the clock of a file
// server), so a change made just after an exact stamp could carry a time no
// later than it and never be seen. A folder changed within the margin is
// walked once more at the next pass, which its markers make cheap.
inline constexpr std::chrono::seconds kIndexedMargin{5};

// The "indexed" stamp of a look at a folder that begins now.
inline std::string IndexedStamp() { return util::FormatRFC3339Nano(util::Now().Add(-kIndexedMargin)); }

// How long a file must have been left alone before it is handled. A program
// that writes a document in pieces (an ERP, a copy over the network) leaves
// it half-written for a while; handled then, the half would be marked and
// sent, and the whole never.
inline constexpr std::chrono::seconds kQuietPeriod{3};

// IndexFile met a file changed within the quiet period: nothing was done,
// and its folder must be looked at again at the next pass.
extern const error ErrNotSettled;

class Indexer {
 public:
  virtual ~Indexer() = default;
  // Handles one file. Refused or unreadable documents are not failures: they
  // end in a report row and a failed count. A file still being written fails
  // with ErrNotSettled and is left as it is.
  virtual error IndexFile(const std::string& path) = 0;
  // Records the folder at path as indexed now (IndexedStamp).
  virtual error IndexFolder(const std::string& path) = 0;
  // Whether the folder was modified after its LastIndexed. When the folder is
  // gone, the root cause of the error says so (file::IsNotExist).
  virtual errors::Result<bool> WasChanged(const storage::folder::Folder& f) = 0;
  // Commits the files that this thread's IndexFile calls left waiting to be
  // recorded together, and only then marks them handled. A walk calls it
  // before it records its folder as indexed: the error (of this commit or of
  // an earlier one of the same walk) says that files of the walk were not
  // recorded and must be met again.
  virtual error Flush() = 0;
};

}  // namespace dorvane::services::indexer
