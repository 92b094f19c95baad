// A stand-in StatusNotifier watcher for tests: it owns the watcher's name on
// a bus, takes item registrations, and reports a host as registered or not,
// announcing each change the way a desktop's watcher does.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace penwick::testing {

class StandInTrayWatcher {
 public:
  struct Events {
    // An item registered: the caller's unique name and the object path (or
    // service name) it gave.
    std::function<void(const std::string& sender, const std::string& item)> item_registered;
    // Someone asked for IsStatusNotifierHostRegistered alone (Get, not
    // GetAll); the answer goes out right after.
    std::function<void(const std::string& sender)> host_read;
  };

  // Exports the watcher on `bus` and asks for its name; the name is owned
  // once `owns_name()` turns true (the main context must run).
  StandInTrayWatcher(GDBusConnection* bus, bool host_registered, Events events = {});
  ~StandInTrayWatcher();

  StandInTrayWatcher(const StandInTrayWatcher&) = delete;
  StandInTrayWatcher& operator=(const StandInTrayWatcher&) = delete;

  bool owns_name() const { return owns_name_; }
  // Registers or unregisters the host, with the matching signal.
  void set_host_registered(bool registered);
  const std::vector<std::string>& items() const { return items_; }

 private:
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  GVariant* property(const char* name) const;
  void emit(const char* signal, GVariant* parameters);

  GDBusConnection* bus_;
  Events events_;
  bool host_registered_;
  bool owns_name_ = false;
  guint object_id_ = 0;
  guint name_id_ = 0;
  std::vector<std::string> items_;
};

}  // namespace penwick::testing
