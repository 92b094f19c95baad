// The application's icon, shipped at every size the icon theme knows and as
// SVG, so it stays sharp at any scale factor: on the window and in the tray.
// Its files are named after the application identifier.
#pragma once

#include <filesystem>

namespace penwick::app {

// Makes the icon, at each of its sizes up to 128 px (64 px at scale 2), the
// default icon of every window; the window manager picks the size it draws.
// Does nothing when no size can be read.
void set_default_window_icons();

// Writes the icon, in the hicolor layout and as one flat PNG, into a
// private "icons" folder of the program's runtime folder, where tray hosts
// (other processes of the user) look it up by the application identifier.
// Gives that folder, or an empty path when it cannot be written.
std::filesystem::path write_tray_icons();

}  // namespace penwick::app
