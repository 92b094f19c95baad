// Whether the desktop shows tray icons: a StatusNotifier host (the panel
// that draws the icons) is registered with the StatusNotifier watcher on the
// session bus. Stock GNOME, for one, runs neither.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace penwick::platform {

inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherInterface = "org.kde.StatusNotifierWatcher";

// Follows the watcher's name and its IsStatusNotifierHostRegistered property
// while it lives: the answer is re-read whenever the watcher appears or
// announces a host coming or going. Until the first answer, and without a
// session bus, no host is present. Event-loop thread only: callbacks run on
// the main context that was the thread's default when the watcher was made.
class TrayHostWatcher {
 public:
  // `changed` runs with the new answer each time it changes. `connection`:
  // the bus to watch (nullptr for the session bus).
  explicit TrayHostWatcher(std::function<void(bool host_present)> changed, GDBusConnection* connection = nullptr);
  ~TrayHostWatcher();

  TrayHostWatcher(const TrayHostWatcher&) = delete;
  TrayHostWatcher& operator=(const TrayHostWatcher&) = delete;

  bool host_present() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace penwick::platform
