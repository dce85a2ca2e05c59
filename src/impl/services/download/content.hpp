// Turning a document's wire content (standard base64 of a gzip stream) back
// into its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace dorvane::impl::services::download {

// The largest document the download accepts once decompressed. A fiscal XML
// is at most a few MB and the indexing limits stop at tens of MB; anything
// that inflates beyond this is refused like corrupt content, so that a
// hostile answer cannot exhaust memory.
inline constexpr size_t kMaxDocumentSize = 64u << 20;

// Standard alphabet with padding; line breaks are passed over, anything else
// outside the alphabet is refused.
errors::Result<std::string> DecodeBase64(std::string_view text);

// Whether data starts as a gzip stream does (a cheap check before the whole
// stream is inflated).
error CheckGzipHeader(std::string_view data);

// The decompressed bytes of one or more concatenated gzip members; fails on
// a bad header, corrupt or truncated data, a checksum mismatch, or more than
// `limit` bytes of output (root cause ContentTooLarge).
errors::Result<std::string> Gunzip(std::string_view data, size_t limit = kMaxDocumentSize);

}  // namespace dorvane::impl::services::download
