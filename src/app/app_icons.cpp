#include "app/app_icons.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <string>
#include <string_view>

#include "app/app_config.h"
#include "app/asset_catalog.h"
#include "platform/private_files.h"
#include "platform/runtime_dir.h"

namespace penwick::app {
namespace {

constexpr std::string_view kThemeRoot = "/hicolor/";
constexpr std::string_view kFlatSize = "256x256";
// X11 carries a window's icons in one property, whose size the server
// limits to about 256 KiB without big requests: every size up to 128 px fits.
constexpr int kLargestWindowIcon = 128;

// The pixel size of a "/hicolor/NxN/apps/..." asset; 0 for scalable ones and
// anything else.
int icon_size(std::string_view path) {
  if (!path.starts_with(kThemeRoot)) return 0;
  path.remove_prefix(kThemeRoot.size());
  int size = 0;
  const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), size);
  if (error != std::errc() || end == path.data() || *end != 'x') return 0;
  return size;
}

GdkPixbuf* decode_png(const EmbeddedAsset& asset) {
  auto bytes = decompress_asset(asset);
  if (!bytes.ok()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

void set_default_window_icons() {
  std::map<int, const EmbeddedAsset*> by_size;  // smallest first
  for (const auto& asset : app_resources()) {
    const int size = icon_size(asset.path);
    if (size != 0 && size <= kLargestWindowIcon && asset.path.ends_with(".png")) by_size[size] = &asset;
  }
  GList* icons = nullptr;
  for (const auto& [size, asset] : by_size) {
    if (GdkPixbuf* pixbuf = decode_png(*asset)) icons = g_list_append(icons, pixbuf);
  }
  if (icons == nullptr) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

std::filesystem::path write_tray_icons() {
  auto runtime = platform::private_runtime_dir();
  if (!runtime.ok()) return {};
  const auto folder = runtime.value() / "icons";
  const uid_t owner = geteuid();
  if (!platform::ensure_private_folder(folder, owner).ok()) return {};
  const std::string flat_name = std::string(config::kIdentifier) + ".png";
  bool written = false;
  for (const auto& asset : app_resources()) {
    if (!asset.path.starts_with(kThemeRoot)) continue;
    const std::filesystem::path relative(asset.path.substr(1));  // "hicolor/48x48/apps/<id>.png"
    auto bytes = decompress_asset(asset);
    if (!bytes.ok()) continue;
    // Each folder on the way is made (or taken) private, one level at a time.
    std::filesystem::path target = folder;
    bool usable = true;
    for (const auto& part : relative.parent_path()) {
      target /= part;
      if (!platform::ensure_private_folder(target, owner).ok()) usable = false;
      if (!usable) break;
    }
    if (!usable) continue;
    if (!platform::write_private_file(target, relative.filename().string(), bytes.value()).ok()) continue;
    written = true;
    // Hosts that only look at the folder itself find one PNG there.
    if (asset.path.find(kFlatSize) != std::string_view::npos && relative.extension() == ".png") {
      (void)platform::write_private_file(folder, flat_name, bytes.value());
    }
  }
  return written ? folder : std::filesystem::path();
}

}  // namespace penwick::app
