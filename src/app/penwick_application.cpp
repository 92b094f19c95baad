#include "app/penwick_application.h"

#include <gdk/gdkwayland.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/activation_token.h"

namespace penwick::app {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A GtkApplication that sends its own start's token when handing over.
struct PenwickApplication {
  GtkApplication parent;
  char* token;  // owned; null without one
};
struct PenwickApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(PenwickApplication, penwick_application, GTK_TYPE_APPLICATION)

PenwickApplication* as_penwick(gpointer app) {
  return G_TYPE_CHECK_INSTANCE_CAST(app, penwick_application_get_type(), PenwickApplication);
}

void penwick_application_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  // GtkApplication's own version would add only its stale startup id, so it
  // is not called; GApplication adds nothing of its own.
  if (const char* token = as_penwick(app)->token) {
    // GTK 3 reads the first key, GTK 4 and others the second.
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(token));
    g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
  }
}

void penwick_application_startup(GApplication* app) {
  G_APPLICATION_CLASS(penwick_application_parent_class)->startup(app);
  // The display is open now. GTK 3 presents a window on Wayland with the
  // token its display holds, which it fills from DESKTOP_STARTUP_ID alone.
  GdkDisplay* display = gdk_display_get_default();
  const char* token = as_penwick(app)->token;
  if (token != nullptr && display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  }
}

void penwick_application_finalize(GObject* object) {
  g_free(as_penwick(object)->token);
  G_OBJECT_CLASS(penwick_application_parent_class)->finalize(object);
}

void penwick_application_class_init(PenwickApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->add_platform_data = penwick_application_add_platform_data;
  G_APPLICATION_CLASS(klass)->startup = penwick_application_startup;
  G_OBJECT_CLASS(klass)->finalize = penwick_application_finalize;
}

void penwick_application_init(PenwickApplication* app) { app->token = nullptr; }

}  // namespace

GtkApplication* create_application(const char* application_id, GApplicationFlags flags) {
  const auto token = startup_id_for_gtk({variable("DESKTOP_STARTUP_ID"), variable("XDG_ACTIVATION_TOKEN"),
                                         variable("WAYLAND_DISPLAY"), variable("GDK_BACKEND")});
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  auto* app = as_penwick(
      g_object_new(penwick_application_get_type(), "application-id", application_id, "flags", flags, nullptr));
  if (token) app->token = g_strdup(token->c_str());
  return GTK_APPLICATION(app);
}

}  // namespace penwick::app
