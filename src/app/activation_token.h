// The launcher's activation token, which lets the compositor give the focus
// to the window this start shows (the first start's window, or the running
// one after a hand-over). GTK 3 reads it only from DESKTOP_STARTUP_ID; on
// Wayland launchers hand it over in XDG_ACTIVATION_TOKEN.
#pragma once

#include <optional>
#include <string>

namespace penwick::app {

// The variables of this start that bear on its token; absent ones are
// nullopt.
struct ActivationEnvironment {
  std::optional<std::string> desktop_startup_id;    // DESKTOP_STARTUP_ID
  std::optional<std::string> xdg_activation_token;  // XDG_ACTIVATION_TOKEN
  std::optional<std::string> wayland_display;       // WAYLAND_DISPLAY
  std::optional<std::string> gdk_backend;           // GDK_BACKEND
};

// The token of this start, as GTK 3 takes a startup id: the XDG activation token when
// GTK will talk to a Wayland compositor (a Wayland display is set and
// GDK_BACKEND does not ask for another backend first), else the startup id
// as given. nullopt when there is none. Empty values count as absent.
std::optional<std::string> startup_id_for_gtk(const ActivationEnvironment& environment);

}  // namespace penwick::app
