/*
 * Compares the item id with each known menu and tray id in turn and calls the matching MenuActions
 * method; unmatched ids do nothing.
 */
#include "app/menu_events.h"

namespace penwick::app {

void handle_menu_event(std::string_view id, MenuActions& actions) {
  if (id == kMenuNewNote) {
    actions.send_new_note();
  } else if (id == kTrayOpen) {
    actions.show_main_window();
  } else if (id == kTrayQuit) {
    actions.request_quit();
  } else if (id == kTrayAutostart) {
    actions.toggle_autostart();
  }
}

}  // namespace penwick::app
