// The root-tag reader with its encoding handling. Any bytes give a root tag
// or an error; reading the same document in small pieces, or up to a byte
// limit, must not change what is found.
#include <algorithm>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "validation/xml/xml.hpp"

namespace xml = dorvane::validation::xml;

namespace {

xml::Reader piecesOf(std::string_view doc, size_t piece) {
  return [doc, piece, off = size_t{0}](char* buf, size_t n) mutable -> dorvane::errors::Result<size_t> {
    size_t k = std::min({n, piece, doc.size() - off});
    std::copy_n(doc.data() + off, k, buf);
    off += k;
    return {k, {}};
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the document is cut into pieces.
  const size_t piece = 1 + data[0] % 7;
  const std::string doc(fuzzsupport::AsText(data + 1, size - 1));

  xml::XML whole{doc, {}};
  const dorvane::error err = whole.GetRootTag();
  if (!err) {
    FUZZ_CHECK(!whole.RootTag.empty(), "an empty root tag was accepted");
  }

  auto [tag, perr] = xml::FindRootTag(piecesOf(doc, piece), 0);
  FUZZ_CHECK(static_cast<bool>(perr) == static_cast<bool>(err), "read in pieces of " + std::to_string(piece),
             "whole: " + (err ? err.Error() : "tag " + whole.RootTag), "pieces: " + (perr ? perr.Error() : "tag " + tag));
  if (!err) FUZZ_CHECK(tag == whole.RootTag, "pieces found " + tag + ", whole found " + whole.RootTag);

  // With a limit, a tag that is found is the document's root tag.
  auto [limited, lerr] = xml::FindRootTag(piecesOf(doc, 64), doc.size() / 2);
  if (!lerr) FUZZ_CHECK(!err && limited == whole.RootTag, "limited read found " + limited);

  auto [vtag, verr] = xml::NewValidator(doc).Validate();
  if (!verr) FUZZ_CHECK(xml::IsAcceptedRootTag(vtag) && vtag == whole.RootTag, "validator accepted " + vtag);
  return 0;
}
