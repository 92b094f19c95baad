// The one handler for menu activations, of the hidden application menu and
// of the tray menu alike.
#pragma once

#include <string_view>

namespace penwick::app {

inline constexpr std::string_view kMenuNewNote = "new-note";
inline constexpr std::string_view kTrayOpen = "tray-open";
inline constexpr std::string_view kTrayAutostart = "tray-autostart";
inline constexpr std::string_view kTrayQuit = "tray-quit";

inline constexpr std::string_view kNewNoteEvent = "penwick://new-note";
// The notes folder changed notes or has something to say.
inline constexpr std::string_view kNotesFolderChangedEvent = "penwick://notes-folder-changed";

// What the menu items do. Event-loop thread only.
class MenuActions {
 public:
  virtual ~MenuActions() = default;
  // Sends penwick://new-note to the page; a delivery failure is ignored.
  virtual void send_new_note() = 0;
  virtual void show_main_window() = 0;
  virtual void toggle_autostart() = 0;
  virtual void request_quit() = 0;
};

// Runs the action of the item `id`; ids of no item do nothing.
void handle_menu_event(std::string_view id, MenuActions& actions);

}  // namespace penwick::app
