#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "platform/gtk/tray.h"

namespace penwick::platform {
namespace {

class AppIndicatorTray final : public Tray {
 public:
  AppIndicatorTray(AppIndicator* indicator, GtkWidget* menu, std::function<void(const std::string&)> on_menu)
      : indicator_(indicator), menu_(menu), on_menu_(std::move(on_menu)) {}

  ~AppIndicatorTray() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item.widget, this);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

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

  void set_checked(std::string_view id, bool checked) override {
    const auto found = items_.find(std::string(id));
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second.widget)) return;
    found->second.setting = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(found->second.widget), checked);
    found->second.setting = false;
  }

 private:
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
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(const TrayDescription& description,
                                          std::function<void(const std::string& id)> on_menu) {
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return Error{"could not create the tray menu"};
  g_object_ref_sink(menu);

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

  std::string icon_name;
  std::string theme_path;
  if (!description.icon_file.empty()) {
    icon_name = description.icon_file.stem().string();
    theme_path = description.icon_file.parent_path().string();
  }
  AppIndicator* indicator =
      app_indicator_new(description.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return Error{"could not create the tray icon"};
  }
  if (!theme_path.empty()) app_indicator_set_icon_theme_path(indicator, theme_path.c_str());
  app_indicator_set_title(indicator, description.tooltip.c_str());

  auto tray = std::make_unique<AppIndicatorTray>(indicator, menu, std::move(on_menu));
  for (const auto& [entry, widget] : widgets) tray->add(*entry, widget);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (GtkWidget* target = tray->widget_for(description.activate_entry_id)) {
    app_indicator_set_secondary_activate_target(indicator, target);
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace penwick::platform
