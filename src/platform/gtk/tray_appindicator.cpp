/*
 * Builds the tray on libayatana-appindicator: create_tray turns the description's entries into a
 * GTK menu, makes a PenwickIndicator (an AppIndicator subclass whose fallback is only made on X11)
 * and hands both to an AppIndicatorTray that owns them. Clicks reach on_activate, which undoes
 * GTK's own check toggle and passes the entry id to the handler. has_host merges the
 * TrayHostWatcher's StatusNotifier answer with the fallback icon's embedded state. The subclass
 * reports that state through a listener pointer stored as object data on the indicator, and
 * host_maybe_changed calls back only when the merged answer flips.
 */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "platform/gtk/tray.h"
#include "platform/gtk/tray_host_watcher.h"

namespace penwick::platform {
namespace {

constexpr const char* kEmbeddingListener = "penwick-embedding-listener";

// Told whether a system tray embeds the indicator's fallback icon.
class EmbeddingListener {
 public:
  virtual ~EmbeddingListener() = default;
  virtual void set_embedded(bool embedded) = 0;
};

// Looks the listener up at each call, so reports made while no tray is attached are dropped.
void report_embedded(AppIndicator* indicator, bool embedded) {
  auto* listener = static_cast<EmbeddingListener*>(g_object_get_data(G_OBJECT(indicator), kEmbeddingListener));
  if (listener != nullptr) listener->set_embedded(embedded);
}

bool display_is_x11() {
  // By type name: the X11 headers' macros (Status, None) clash with our names.
  GdkDisplay* display = gdk_display_get_default();
  // Zero when the X11 display type is not registered, which counts as not X11.
  const GType x11_display = g_type_from_name("GdkX11Display");
  return display != nullptr && x11_display != 0 && G_TYPE_CHECK_INSTANCE_TYPE(display, x11_display);
}

// AppIndicator falls back to a GtkStatusIcon (an XEmbed system tray icon)
// while no StatusNotifier watcher is on the bus. Only X11 has such trays; on
// Wayland the fallback can show nothing and trips GTK's assertions, so it is
// made on X11 alone, where it counts as shown once a system tray embeds it.
struct PenwickIndicator {
  AppIndicator parent;
};
struct PenwickIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(PenwickIndicator, penwick_indicator, APP_INDICATOR_TYPE)

void on_embedded_changed(GObject* icon, GParamSpec*, gpointer indicator) {
  gboolean embedded = FALSE;
  g_object_get(icon, "embedded", &embedded, nullptr);
  report_embedded(APP_INDICATOR(indicator), embedded != FALSE);
}

// Off X11 returns nullptr so no fallback is made; on X11 it follows the parent icon's embedded
// property and reports the current state at once rather than waiting for the first notify.
GtkStatusIcon* penwick_indicator_fallback(AppIndicator* indicator) {
  if (!display_is_x11()) return nullptr;
  auto* parent = APP_INDICATOR_CLASS(penwick_indicator_parent_class);
  GtkStatusIcon* icon = parent->fallback != nullptr ? parent->fallback(indicator) : nullptr;
  if (icon != nullptr) {
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded_changed), indicator);
    on_embedded_changed(G_OBJECT(icon), nullptr, indicator);
  }
  return icon;
}

// Reports false before the parent removes the icon, so has_host stops counting it.
void penwick_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_func(icon, reinterpret_cast<gpointer>(on_embedded_changed), indicator);
  report_embedded(indicator, false);
  auto* parent = APP_INDICATOR_CLASS(penwick_indicator_parent_class);
  if (parent->unfallback != nullptr) parent->unfallback(indicator, icon);
}

void penwick_indicator_class_init(PenwickIndicatorClass* klass) {
  klass->parent_class.fallback = penwick_indicator_fallback;
  klass->parent_class.unfallback = penwick_indicator_unfallback;
}

void penwick_indicator_init(PenwickIndicator*) {}

class AppIndicatorTray final : public Tray, private EmbeddingListener {
 public:
  AppIndicatorTray(AppIndicator* indicator, GtkWidget* menu, std::function<void(const std::string&)> on_menu)
      : indicator_(indicator),
        menu_(menu),
        on_menu_(std::move(on_menu)),
        host_watcher_([this](bool) { host_maybe_changed(); }) {
    // Stored as the EmbeddingListener base so report_embedded's cast back from gpointer yields the
    // right address.
    g_object_set_data(G_OBJECT(indicator_), kEmbeddingListener, static_cast<EmbeddingListener*>(this));
  }

  ~AppIndicatorTray() override {
    // Cleared first so fallback reports made during teardown cannot reach this object.
    g_object_set_data(G_OBJECT(indicator_), kEmbeddingListener, nullptr);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item.widget, this);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    // Drops the reference create_tray took with g_object_ref_sink.
    g_object_unref(menu_);
  }

  // Skips id-less entries such as separators. std::map nodes keep their address, so &item stays
  // valid as handler data while more items are added; a repeated id shares one Item, whose widget
  // becomes the later one.
  void add(const TrayMenuEntry& entry, GtkWidget* widget) {
    if (entry.id.empty()) return;
    auto& item = items_[entry.id];
    item.widget = widget;
    item.id = entry.id;
    item.owner = this;
    g_signal_connect(widget, "activate", G_CALLBACK(&AppIndicatorTray::on_activate), &item);
  }

  GtkWidget* widget_for(const std::string& id) const {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : found->second.widget;
  }

  // The setting flag makes on_activate ignore activation raised by this change, so the menu
  // handler does not run.
  void set_checked(std::string_view id, bool checked) override {
    const auto found = items_.find(std::string(id));
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second.widget)) return;
    found->second.setting = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(found->second.widget), checked);
    found->second.setting = false;
  }

  bool has_host() const override { return host_watcher_.host_present() || embedded_; }

  void on_host_changed(std::function<void(bool has_host)> changed) override { host_changed_ = std::move(changed); }

 private:
  void set_embedded(bool embedded) override {
    embedded_ = embedded;
    host_maybe_changed();
  }

  // Calls back only on flips of the merged answer: with the watcher false and the fallback
  // embedded it goes false to true once; the watcher turning true later calls nothing.
  void host_maybe_changed() {
    const bool now = has_host();
    if (now == reported_host_) return;
    reported_host_ = now;
    if (host_changed_) host_changed_(now);
  }

  struct Item {
    GtkWidget* widget = nullptr;
    std::string id;
    AppIndicatorTray* owner = nullptr;
    bool setting = false;
  };

  static void on_activate(GtkWidget* widget, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->setting) return;
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      // GTK flips the mark on activation; undo that, the handler sets the real state.
      item->setting = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget),
                                     !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
      item->setting = false;
    }
    const std::string id = item->id;  // the handler may destroy the tray
    item->owner->on_menu_(id);
  }

  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::function<void(const std::string&)> on_menu_;
  std::map<std::string, Item> items_;
  TrayHostWatcher host_watcher_;
  bool embedded_ = false;
  // Last answer passed to host_changed_; starts false to match has_host before anything is known.
  bool reported_host_ = false;
  std::function<void(bool)> host_changed_;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(const TrayDescription& description,
                                          std::function<void(const std::string& id)> on_menu) {
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return Error{"could not create the tray menu"};
  // Owns the floating menu; each failure path below destroys it and drops this reference.
  g_object_ref_sink(menu);

  // Pointers into description.menu, used only within this call.
  std::vector<std::pair<const TrayMenuEntry*, GtkWidget*>> widgets;
  for (const auto& entry : description.menu) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case TrayMenuEntry::Kind::item:
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        break;
      case TrayMenuEntry::Kind::check_item:
        widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
        if (widget != nullptr) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        break;
      case TrayMenuEntry::Kind::separator:
        widget = gtk_separator_menu_item_new();
        break;
    }
    if (widget == nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      return Error{"could not create the tray menu item '" + entry.label + "'"};
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    widgets.emplace_back(&entry, widget);
  }

  // Made as the subclass type so the X11-only fallback overrides apply.
  auto* indicator =
      APP_INDICATOR(g_object_new(penwick_indicator_get_type(), "id", description.id.c_str(), "category",
                                 "ApplicationStatus", "icon-name", description.icon_name.c_str(), nullptr));
  if (indicator == nullptr) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return Error{"could not create the tray icon"};
  }
  if (!description.icon_theme_path.empty()) {
    app_indicator_set_icon_theme_path(indicator, description.icon_theme_path.c_str());
  }
  app_indicator_set_title(indicator, description.tooltip.c_str());

  auto tray = std::make_unique<AppIndicatorTray>(indicator, menu, std::move(on_menu));
  // Connected only now, since the handlers point into the tray's items_ map.
  for (const auto& [entry, widget] : widgets) tray->add(*entry, widget);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // An empty or unknown id gives nullptr and no target; e.g. "" never matches, because add skips
  // empty ids.
  if (GtkWidget* target = tray->widget_for(description.activate_entry_id)) {
    app_indicator_set_secondary_activate_target(indicator, target);
  }
  // Made active last, once the menu and its handlers are in place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace penwick::platform
