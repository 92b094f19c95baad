// Files stored Brotli-compressed inside the executable, looked up by their
// path from the root of the folder they were taken from ("/index.html").
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::app {

struct EmbeddedAsset {
  std::string_view path;  // "/" followed by the path inside the folder
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // after decompression
};

// The page's files (generated at build time).
std::span<const EmbeddedAsset> page_assets();
// The application's own resources, such as its icon (generated at build time).
std::span<const EmbeddedAsset> app_resources();

// Finds the asset for a request path; "/" and "" mean "/index.html". Query
// and fragment are not part of `request_path`. Null when absent.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path);

// The Content-Type to serve a file with, chosen by its extension; unknown
// extensions are served as "application/octet-stream".
std::string_view content_type_for(std::string_view path);

// The file's original bytes.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace penwick::app
