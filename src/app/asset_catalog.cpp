/*
 * Looks up the files compiled into the program, names their Content-Type and unpacks their Brotli
 * data. find_asset scans the given span in order and compares paths exactly; content_type_for
 * works on the path's text alone; decompress_asset rebuilds the original bytes into a buffer sized
 * by the asset's recorded size. Nothing is cached, so each call decompresses again.
 */
#include "app/asset_catalog.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace penwick::app {
namespace {

// Keys are lowercase and include the dot, matched exactly against the lowercased extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
}};

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path) {
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  // A linear scan where the first asset whose path is byte-for-byte equal wins, so case matters.
  const auto found = std::find_if(assets.begin(), assets.end(),
                                  [&](const EmbeddedAsset& asset) { return asset.path == request_path; });
  return found == assets.end() ? nullptr : &*found;
}

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "/a.b/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Only the part from the last dot counts, lowercased: "app.min.JS" gives ".js".
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kContentTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t decoded_size = bytes.size();
  const auto status = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // Output that would not fit the recorded size makes the decoder fail, and a shorter one fails
  // the size check, so only an exact match is returned.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
    return fail("could not unpack the embedded file " + std::string(asset.path));
  }
  return bytes;
}

}  // namespace penwick::app
