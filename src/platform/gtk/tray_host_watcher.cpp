/*
 * Tracks whether a StatusNotifier host is registered. A bus name watch on the watcher service
 * drives appeared and on_vanished; while the service is present, State subscribes to its signals
 * and re-reads the IsStatusNotifierHostRegistered property after each one. State lives in a
 * shared_ptr owned by TrayHostWatcher, present caches the last answer, and set passes only real
 * changes on to the callback.
 */
#include "platform/gtk/tray_host_watcher.h"

#include <string>

namespace penwick::platform {
namespace {

constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

}  // namespace

// Every callback holds a weak reference, so a reply or signal that arrives
// after the watcher is gone finds nothing to call.
struct TrayHostWatcher::State : std::enable_shared_from_this<State> {
  std::function<void(bool)> changed;
  GDBusConnection* bus = nullptr;  // the watcher service's bus while it is there
  std::string owner;               // its unique name
  guint name_watch = 0;
  guint host_signals = 0;
  guint property_signals = 0;
  GCancellable* reading = nullptr;  // the property read in flight
  bool present = false;

  using Handle = std::weak_ptr<State>;
  // Destroy notify for the handles given to GLib; on_read calls it itself, as
  // g_dbus_connection_call takes no destroy notify.
  static void free_handle(gpointer handle) { delete static_cast<Handle*>(handle); }
  static std::shared_ptr<State> lock(gpointer handle) { return static_cast<Handle*>(handle)->lock(); }
  gpointer new_handle() { return new Handle(weak_from_this()); }

  void set(bool value) {
    if (value == present) return;
    present = value;
    if (changed) changed(value);
  }

  // Cancels the read in flight and drops the subscriptions and bus reference; present is left as
  // it was, so callers decide what to report.
  void stop_following() {
    if (reading != nullptr) {
      g_cancellable_cancel(reading);
      g_clear_object(&reading);
    }
    if (bus != nullptr) {
      if (host_signals != 0) g_dbus_connection_signal_unsubscribe(bus, host_signals);
      if (property_signals != 0) g_dbus_connection_signal_unsubscribe(bus, property_signals);
      g_clear_object(&bus);
    }
    host_signals = property_signals = 0;
    owner.clear();
  }

  void appeared(GDBusConnection* connection, const char* name_owner) {
    // Drops whatever was followed before, so a watcher that restarts under a new unique name
    // replaces the old subscriptions.
    stop_following();
    bus = G_DBUS_CONNECTION(g_object_ref(connection));
    owner = name_owner;
    // Subscribed before the first read, so no change slips between the two.
    host_signals = g_dbus_connection_signal_subscribe(bus, owner.c_str(), kStatusNotifierWatcherInterface, nullptr,
                                                      kStatusNotifierWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &State::on_signal, new_handle(), &State::free_handle);
    property_signals = g_dbus_connection_signal_subscribe(bus, owner.c_str(), "org.freedesktop.DBus.Properties",
                                                          "PropertiesChanged", kStatusNotifierWatcherPath,
                                                          kStatusNotifierWatcherInterface, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          &State::on_signal, new_handle(), &State::free_handle);
    read_host_property();
  }

  void read_host_property() {
    if (bus == nullptr) return;
    // A newer read supersedes the old one, whose callback then sees cancellation and changes
    // nothing.
    if (reading != nullptr) {
      g_cancellable_cancel(reading);
      g_object_unref(reading);
    }
    reading = g_cancellable_new();
    // NO_AUTO_START keeps the read from starting a watcher service; -1 uses the default timeout.
    g_dbus_connection_call(bus, owner.c_str(), kStatusNotifierWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kStatusNotifierWatcherInterface, kHostProperty), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, reading, &State::on_read, new_handle());
  }

  static void on_appeared(GDBusConnection* connection, const gchar*, const gchar* name_owner, gpointer handle) {
    if (auto state = lock(handle)) state->appeared(connection, name_owner);
  }

  // The service is gone, so no host can be registered.
  static void on_vanished(GDBusConnection*, const gchar*, gpointer handle) {
    if (auto state = lock(handle)) {
      state->stop_following();
      state->set(false);
    }
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer handle) {
    if (auto state = lock(handle)) state->read_host_property();
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer handle) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // Locked before freeing the handle, which this callback owns.
    auto state = lock(handle);
    free_handle(handle);
    bool registered = false;
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      // A non-boolean value counts as false, as does a failed call with no reply.
      registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    // A cancelled read was replaced by a newer one, or the watcher left.
    if (!state || cancelled) return;
    g_clear_object(&state->reading);
    // A watcher that cannot answer shows no icons either.
    state->set(registered);
  }
};

TrayHostWatcher::TrayHostWatcher(std::function<void(bool host_present)> changed, GDBusConnection* connection)
    : state_(std::make_shared<State>()) {
  state_->changed = std::move(changed);
  if (connection != nullptr) {
    state_->name_watch = g_bus_watch_name_on_connection(connection, kStatusNotifierWatcherName,
                                                        G_BUS_NAME_WATCHER_FLAGS_NONE, &State::on_appeared,
                                                        &State::on_vanished, state_->new_handle(), &State::free_handle);
  } else {
    state_->name_watch =
        g_bus_watch_name(G_BUS_TYPE_SESSION, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                         &State::on_appeared, &State::on_vanished, state_->new_handle(), &State::free_handle);
  }
}

// Unwatching first stops appeared and vanished calls; changed is cleared before stop_following so
// teardown reports nothing.
TrayHostWatcher::~TrayHostWatcher() {
  g_bus_unwatch_name(state_->name_watch);
  state_->changed = nullptr;
  state_->stop_following();
}

bool TrayHostWatcher::host_present() const { return state_->present; }

}  // namespace penwick::platform
