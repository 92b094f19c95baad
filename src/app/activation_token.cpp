#include "app/activation_token.h"

#include <string_view>

namespace penwick::app {
namespace {

bool present(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

// GDK_BACKEND is a comma-separated list tried in order; GTK 3 tries Wayland
// first when it is unset.
bool gtk_prefers_wayland(const std::optional<std::string>& backend) {
  if (!present(backend)) return true;
  const std::string_view first = std::string_view(*backend).substr(0, backend->find(','));
  return first == "wayland" || first == "*";
}

}  // namespace

std::optional<std::string> startup_id_for_gtk(const ActivationEnvironment& environment) {
  if (present(environment.xdg_activation_token) && present(environment.wayland_display) &&
      gtk_prefers_wayland(environment.gdk_backend)) {
    return environment.xdg_activation_token;
  }
  if (present(environment.desktop_startup_id)) return environment.desktop_startup_id;
  return std::nullopt;
}

}  // namespace penwick::app
