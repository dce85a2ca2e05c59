// The download's file-name checks and slash-join. The input is a document's
// Folder and FileName, split at the first line break. For every name the
// checks accept, the path the document is written to must name a file
// strictly below the download folder, judged lexically: no ".." element with
// either separator, nothing absolute, no drive, and the folder's own text as
// its beginning.
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "impl/services/download/filesystem_client.hpp"
#include "services/download/download.hpp"

namespace download = dorvane::impl::services::download;
using dorvane::services::download::SlashJoin;

namespace {

std::vector<std::string_view> elements(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void check(const std::string& base, const std::string& folder, const std::string& fileName, bool windowsNames) {
  if (download::CheckDocumentNames(folder, fileName, windowsNames)) return;
  // The two joins of WriteDocument.
  const std::string path = SlashJoin({SlashJoin({base, folder}), fileName});
  const std::string root = SlashJoin({base});
  const std::string prefix = root == "/" ? root : root + "/";
  const std::string what = "folder [" + folder + "] file [" + fileName + "] below [" + base + "] gave [" + path + "]";
  FUZZ_CHECK(path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0, what);
  const std::string_view rest = std::string_view(path).substr(prefix.size());
  FUZZ_CHECK(rest[0] != '/' && rest[0] != '\\', what);
  for (auto elem : elements(rest)) {
    FUZZ_CHECK(elem != "..", what);
    if (windowsNames) FUZZ_CHECK(elem.find(':') == std::string_view::npos, what);
  }
  // It names a file, not a folder.
  const std::string_view last = rest.substr(rest.find_last_of(windowsNames ? "/\\" : "/") + 1);
  FUZZ_CHECK(!last.empty() && last != ".", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* kBases[] = {"/srv/dorvane/download", "C:\\Notas", "D:/Docs/", "download", "/"};
  if (size == 0) return 0;
  const std::string base = kBases[data[0] % std::size(kBases)];
  const std::string_view input = fuzzsupport::AsText(data + 1, size - 1);
  const size_t cut = input.find('\n');
  const std::string folder(input.substr(0, cut));
  const std::string fileName(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  check(base, folder, fileName, false);
  check(base, folder, fileName, true);
  return 0;
}
