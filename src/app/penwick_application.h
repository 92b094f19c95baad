// The program's GtkApplication, which carries the launcher's activation
// token (see activation_token.h) to the window it concerns.
#pragma once

#include <gtk/gtk.h>

namespace penwick::app {

// Makes the application object of this start, the way gtk_application_new
// does, taking this start's token along: when it hands over to the running
// instance it sends the token (GTK itself only sends a DESKTOP_STARTUP_ID it
// read when its library was loaded), and when it runs itself its first window
// is presented with it on Wayland. XDG_ACTIVATION_TOKEN is removed from the
// environment, so programs started later (a browser for a followed link) do
// not reuse a spent token; GTK does the same with DESKTOP_STARTUP_ID.
GtkApplication* create_application(const char* application_id, GApplicationFlags flags);

}  // namespace penwick::app
