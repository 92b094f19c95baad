/*
 * Tests the helpers for assets embedded in the program: path lookup, content type by extension,
 * and Brotli decompression. The lookup tables are built by hand, and the decompression data is
 * compressed here with the Brotli encoder.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "app/asset_catalog.h"

namespace penwick::app {
namespace {

std::string compress(const std::string& text) {
  // The buffer is sized to the encoder's worst-case bound plus slack, so compression cannot run
  // out of room. size goes in as the capacity and comes back as the bytes written, which the
  // resize then keeps.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AssetCatalog, FindsFilesByPathWithIndexAsTheEntry) {
  // Lookup never reads the bytes, so every entry points at one zero byte and has both sizes zero.
  const unsigned char none[1] = {0};
  const EmbeddedAsset assets[] = {
      {"/index.html", none, 0, 0},
      {"/assets/index-3f2a.js", none, 0, 0},
      {"/modes/python.js", none, 0, 0},
  };
  // Both "/" and "" resolve to the index entry. Matching is exact and case-sensitive, with no
  // added leading slash and no resolving of "..".
  EXPECT_EQ(find_asset(assets, "/"), &assets[0]);
  EXPECT_EQ(find_asset(assets, ""), &assets[0]);
  EXPECT_EQ(find_asset(assets, "/index.html"), &assets[0]);
  EXPECT_EQ(find_asset(assets, "/modes/python.js"), &assets[2]);
  EXPECT_EQ(find_asset(assets, "/modes/"), nullptr);
  EXPECT_EQ(find_asset(assets, "modes/python.js"), nullptr);
  EXPECT_EQ(find_asset(assets, "/Index.html"), nullptr);
  EXPECT_EQ(find_asset(assets, "/assets/../index.html"), nullptr);
}

TEST(AssetCatalog, ContentTypesFollowTheExtension) {
  // The type follows the last extension, compared case-insensitively (".MJS" is script). ".map"
  // gives JSON. An unknown extension, no extension, or a dot only in a folder name gives the
  // octet-stream type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/chunk.MJS", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/icons/app.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/fonts/mono.woff2", "font/woff2"},
      {"/assets/index.js.map", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/v1.2/README", "application/octet-stream"},
      {"/archive.tar.zst", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetCatalog, DecompressesAndRejectsDamagedData) {
  // The 5000 repeated characters compress well, so the packed data is much shorter than the text.
  const std::string text = "<!doctype html><title>Quillnest</title>" + std::string(5000, 'x');
  const std::string packed = compress(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());

  auto ok = decompress_asset({"/index.html", bytes, packed.size(), text.size()});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), text);

  // The decoded length must equal the recorded size exactly. A size one byte larger is refused,
  // and so is a stream cut in half.
  EXPECT_FALSE(decompress_asset({"/index.html", bytes, packed.size(), text.size() + 1}).ok());
  EXPECT_FALSE(decompress_asset({"/index.html", bytes, packed.size() / 2, text.size()}).ok());
  // Even empty input yields a valid stream, and a recorded size of zero must decode to empty text
  // rather than an error.
  const std::string nothing = compress("");
  auto empty =
      decompress_asset({"/empty.txt", reinterpret_cast<const unsigned char*>(nothing.data()), nothing.size(), 0});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value(), "");
}

}  // namespace
}  // namespace penwick::app
