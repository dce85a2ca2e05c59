// The migration steps that the service program carries inside itself,
// gzip-compressed at build time (cmake/embed.cmake).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace dorvane::cmd::program {

struct EmbeddedAsset {
  const char* name;
  const unsigned char* data;  // gzip stream
  size_t size;
};

// The table written by the build (generated embedded_migrations.cpp).
const std::vector<EmbeddedAsset>& embeddedAssets();

// The uncompressed text of an embedded step. A backslash in the name is read
// as a slash.
errors::Result<std::string> Asset(std::string_view name);
// The names of the embedded steps, in name order.
std::vector<std::string> AssetNames();

// Asset over any table; Asset uses the embedded one.
errors::Result<std::string> assetFrom(const std::vector<EmbeddedAsset>& table, std::string_view name);

}  // namespace dorvane::cmd::program
