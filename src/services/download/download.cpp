/*
 * Defines the errors that a fetch or an unpack can end in, and joins path parts into one cleaned
 * path. The recognisers test the type of the root error, so they still work after wrapping with
 * errors::E.
 */
#include "services/download/download.hpp"

namespace dorvane::services::download {

const error ErrUserNotAuthorized = errors::New("user is not authorized");
const error ErrNoDownloadPermission = errors::New("user does not have permission to download documents");

std::string RefusedDocuments::Text() const {
  std::string out;
  for (const auto& r : refused_) {
    if (!out.empty()) out += "; ";
    out += "document " + r.Key + ": " + r.Reason.Error();
  }
  return out;
}

// The pointer owns nothing; use it only while an error still holds the root cause.
const RefusedDocuments* AsRefusedDocuments(const error& err) {
  return dynamic_cast<const RefusedDocuments*>(errors::GetRootError(err).get());
}

std::string ContentTooLarge::Text() const {
  return "gzip: content larger than " + std::to_string(limit_) + " bytes";
}

bool IsContentTooLarge(const error& err) {
  return dynamic_cast<const ContentTooLarge*>(errors::GetRootError(err).get()) != nullptr;
}

namespace {

// Lexical cleaning of a slash-separated path.
std::string clean(const std::string& p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string> out;
  size_t dotdots = 0;  // leading ".." elements of a relative path, which stay
  size_t i = 0;
  // With "a/" the last round reads an empty element, which is skipped; then i passes p.size() and
  // the loop ends.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Kept ".." elements are not popped: "a/../../b" gives "../b", while "/../a" gives "/a"
      // because nothing lies above the root.
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    out.push_back(std::move(elem));
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) s += '/';
    s += out[k];
  }
  if (s.empty()) return ".";
  return s;
}

}  // namespace

std::string SlashJoin(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  // clean would turn an empty string into ".", so no parts must return early to stay empty.
  if (joined.empty()) return "";
  return clean(joined);
}

}  // namespace dorvane::services::download
