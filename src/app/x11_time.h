// X server times for presenting windows. Kept apart because the X headers
// define names (Status, None, Bool) that clash with ours.
#pragma once

#include <gtk/gtk.h>

namespace penwick::app {

// The time the start-up notification of the current (or a handed-over)
// start carries: the moment the user launched it. GDK_CURRENT_TIME when there
// is none or the display is not X11.
guint32 launch_time();

// The X server's current time, read through `window` (realized on the way);
// GDK_CURRENT_TIME when the display is not X11.
guint32 display_time_now(GtkWidget* window);

// Records `time` as the moment the user last asked for `window` (its
// _NET_WM_USER_TIME), which the window manager reads when it maps or raises
// the window. Realizes the window; nothing on other displays.
void set_user_time(GtkWidget* window, guint32 time);

}  // namespace penwick::app
