/*
 * Checks startup_id_for_gtk against a table of environments, each giving the four variables in the
 * order noted on the environment field, with an empty optional for an unset one.
 */
#include "app/activation_token.h"

#include <gtest/gtest.h>

namespace penwick::app {
namespace {

TEST(ActivationToken, WaylandStartsPassTheXdgTokenAndX11StartsTheirStartupId) {
  using V = std::optional<std::string>;
  struct Case {
    const char* what;
    ActivationEnvironment environment;  // DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN, WAYLAND_DISPLAY, GDK_BACKEND
    V expected;
  };
  // Taken together, the cases say the token is used only when it and WAYLAND_DISPLAY are non-empty
  // and GDK_BACKEND is unset, empty, "*", or lists wayland before x11. Otherwise the non-empty
  // startup id is used, and nothing is returned when there is none.
  const Case cases[] = {
      {"nothing given", {}, std::nullopt},
      {"X11 startup id", {"gnome-shell-1_TIME42", {}, {}, {}}, "gnome-shell-1_TIME42"},
      {"Wayland token", {{}, "wl-token", "wayland-0", {}}, "wl-token"},
      {"Wayland token wins over a startup id", {"x11-id_TIME1", "wl-token", "wayland-0", {}}, "wl-token"},
      {"GLib's launchers set both alike", {"same", "same", "wayland-0", {}}, "same"},
      {"Wayland asked for first", {"x11-id", "wl-token", "wayland-0", "wayland,x11"}, "wl-token"},
      {"any backend", {"x11-id", "wl-token", "wayland-0", "*"}, "wl-token"},
      {"X11 forced under Wayland", {"x11-id", "wl-token", "wayland-0", "x11"}, "x11-id"},
      {"X11 first under Wayland", {{}, "wl-token", "wayland-0", "x11,wayland"}, std::nullopt},
      {"a token without a Wayland display", {"x11-id", "wl-token", {}, {}}, "x11-id"},
      {"empty values count as absent", {"", "", "wayland-0", {}}, std::nullopt},
      {"an empty token", {"x11-id", "", "wayland-0", {}}, "x11-id"},
      {"an empty Wayland display", {"x11-id", "wl-token", "", {}}, "x11-id"},
      {"an empty backend list", {{}, "wl-token", "wayland-0", ""}, "wl-token"},
  };
  // Streaming c.what names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(startup_id_for_gtk(c.environment), c.expected) << c.what;
}

}  // namespace
}  // namespace penwick::app
