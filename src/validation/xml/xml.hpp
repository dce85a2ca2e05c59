// Whether an XML file is one of the fiscal document kinds that the remote
// service accepts, told by the local name of its root element. Only the
// prolog and the first start tag are read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "errors/errors.hpp"

namespace dorvane::validation::xml {

// Reads the next piece of a document into buf, at most n bytes; 0 at its end.
using Reader = std::function<errors::Result<size_t>(char* buf, size_t n)>;

// Finds the local name of the first start tag of a document read piece by
// piece, in bounded memory: at most about maxBytes of it are read (0: no
// limit), and a root tag that does not begin within them is not found. A
// failing read ends the search with the read's error. Op "xml.GetRootTag".
errors::Result<std::string> FindRootTag(const Reader& read, size_t maxBytes);

// A document's content and, once found, its root tag.
struct XML {
  std::string Content;
  std::string RootTag;

  // Finds the local name (no prefix) of the first start tag and stores it in
  // RootTag. Markup before that tag must be well-formed; nothing after it is
  // read. Op "xml.GetRootTag".
  error GetRootTag();
};

class xmlValidator {
 public:
  explicit xmlValidator(std::string content) : xml_{std::move(content), {}} {}
  // Over a document that is read as far as its root tag only (FindRootTag).
  xmlValidator(Reader read, size_t maxBytes) : read_(std::move(read)), maxBytes_(maxBytes) {}
  // The root tag, and an error when it could not be found or is not one of
  // the accepted tags (then the refused tag comes back with the error).
  // Op "xml.Validate".
  errors::Result<std::string> Validate();

 private:
  XML xml_;
  Reader read_;
  size_t maxBytes_ = 0;
};

xmlValidator NewValidator(std::string content);
xmlValidator NewValidator(Reader read, size_t maxBytes);

// Whether `tag` is one of the accepted root tags (exact, case-sensitive).
bool IsAcceptedRootTag(std::string_view tag);

}  // namespace dorvane::validation::xml
