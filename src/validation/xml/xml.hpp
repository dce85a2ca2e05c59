// Whether an XML file is one of the fiscal document kinds that the remote
// service accepts, told by the local name of its root element. Only the
// prolog and the first start tag are read.
#pragma once

#include <string>

#include "errors/errors.hpp"

namespace dorvane::validation::xml {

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
  // The root tag, and an error when it could not be found or is not one of
  // the accepted tags (then the refused tag comes back with the error).
  // Op "xml.Validate".
  errors::Result<std::string> Validate();

 private:
  XML xml_;
};

xmlValidator NewValidator(std::string content);

// Whether `tag` is one of the accepted root tags (exact, case-sensitive).
bool IsAcceptedRootTag(std::string_view tag);

}  // namespace dorvane::validation::xml
