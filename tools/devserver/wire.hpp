// Reading and writing the remote service's wire formats on the server side.
// Written apart from the programs' own request-building code, so that a
// fault shared by both sides cannot hide itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvane::tools::devserver {

using Fields = std::vector<std::pair<std::string, std::string>>;

// An application/x-www-form-urlencoded body, decoded, in order. nullopt when
// a percent escape is malformed.
std::optional<Fields> ParseForm(std::string_view body);

struct FormPart {
  std::string name{};
  std::optional<std::string> fileName{};
  std::string contentType{};  // empty when the part has none
  std::string content{};
};

// A multipart/form-data body split by the boundary named in `contentType`.
// nullopt when the type is not multipart/form-data, has no boundary, or the
// body is not well formed (missing closing delimiter, header without colon).
std::optional<std::vector<FormPart>> ParseMultipart(std::string_view contentType, std::string_view body);

// The value of parameter `name` of a header value such as
// `form-data; name="file-0"; filename="a.xml"`; quoted values may hold
// backslash escapes. nullopt when absent.
std::optional<std::string> HeaderParam(std::string_view value, std::string_view name);

// Standard base64 with padding, and base64url without padding.
std::string Base64(std::string_view data);
std::string Base64URL(std::string_view data);
std::optional<std::string> DecodeBase64URL(std::string_view text);

// gzip member of `data` (the form the download answer carries).
std::string Gzip(std::string_view data);

// A file name as a client sent it, reduced to a safe single name: the last
// element of either separator, without control characters; empty, "." and
// ".." become "unnamed".
std::string SafeFileName(std::string_view name);

// Text escaped for HTML element content and attribute values.
std::string HTMLEscape(std::string_view s);

// Lower-case ASCII.
std::string Lower(std::string_view s);

}  // namespace dorvane::tools::devserver
