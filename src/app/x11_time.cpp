/*
 * Wraps GDK's X11 time calls for startup and user times; on displays that are not X11 each
 * function returns GDK_CURRENT_TIME or does nothing.
 */
#include "app/x11_time.h"

#include <gdk/gdkx.h>

namespace penwick::app {

guint32 launch_time() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return GDK_CURRENT_TIME;
  return gdk_x11_display_get_user_time(display);
}

guint32 display_time_now(GtkWidget* window) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) return GDK_CURRENT_TIME;
  // Realizing creates the GdkWindow that gdk_x11_get_server_time reads through.
  gtk_widget_realize(window);
  return gdk_x11_get_server_time(gtk_widget_get_window(window));
}

void set_user_time(GtkWidget* window, guint32 time) {
  // GDK_CURRENT_TIME (0) means no known time, so it is never written as the user time.
  if (time == GDK_CURRENT_TIME || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) return;
  gtk_widget_realize(window);
  gdk_x11_window_set_user_time(gtk_widget_get_window(window), time);
}

}  // namespace penwick::app
