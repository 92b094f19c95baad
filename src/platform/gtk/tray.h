// The tray icon with its menu. The GTK implementation speaks the
// StatusNotifier protocol through AppIndicator; its menu is exported over
// D-Bus, so hosts draw it themselves. On X11 without a StatusNotifier
// watcher it falls back to an XEmbed system tray icon.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace penwick::platform {

struct TrayMenuEntry {
  enum class Kind { item, check_item, separator };
  Kind kind = Kind::item;
  std::string id;  // passed to the menu handler; empty for separators
  std::string label;
  bool checked = false;  // check items only
};

struct TrayDescription {
  std::string id;       // unique per application, e.g. "quillnest-tray"
  std::string tooltip;  // shown by hosts that show one (as the item's title)
  std::vector<TrayMenuEntry> menu;
  // Menu entry run by the host's activate gesture where it has one (middle
  // click on most hosts; AppIndicator offers no left click).
  std::string activate_entry_id;
  // The icon: a name looked up in `icon_theme_path` (a folder of icons, flat
  // or in the hicolor layout). Empty for no image.
  std::string icon_name;
  std::filesystem::path icon_theme_path;
};

// A live tray icon; destroying it removes the icon. Event-loop thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  // Sets the mark of the check item `id` without running the menu handler.
  // Unknown ids are ignored.
  virtual void set_checked(std::string_view id, bool checked) = 0;

  // Whether the desktop shows the icon: a StatusNotifier host is registered
  // on the session bus, or (X11) a system tray embeds the fallback icon.
  // False until that is known.
  virtual bool has_host() const = 0;
  // `changed` runs with the new answer whenever has_host() changes.
  virtual void on_host_changed(std::function<void(bool has_host)> changed) = 0;
};

// Creates the icon. `on_menu` receives the id of each activated entry, after
// the host's click; check items do not change their own mark (the handler
// decides it with set_checked). Fails when the icon or its menu cannot be
// created.
Result<std::unique_ptr<Tray>> create_tray(const TrayDescription& description,
                                          std::function<void(const std::string& id)> on_menu);

}  // namespace penwick::platform
