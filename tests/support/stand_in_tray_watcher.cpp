/*
 * Serves a StatusNotifier watcher object on a D-Bus connection for tests. The constructor exports
 * the object and asks for the well-known name, and the name callbacks keep owns_name_ current.
 * on_method_call takes every incoming call: property reads go through property(), item
 * registrations go into items_, and host registration goes through set_host_registered. emit
 * broadcasts the matching signals. The destructor gives up the name and the object before it drops
 * the connection reference.
 */
#include "support/stand_in_tray_watcher.h"

#include <cstring>

namespace penwick::testing {
namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

// The constructor parses this XML and exports its first and only interface at kPath.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

}  // namespace

// The extra reference on bus keeps the connection alive for the watcher's lifetime; the destructor
// releases it.
StandInTrayWatcher::StandInTrayWatcher(GDBusConnection* bus, bool host_registered, Events events)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), events_(std::move(events)), host_registered_(host_registered) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Without a get_property function, property reads come to on_method_call,
  // which can tell who asked.
  static const GDBusInterfaceVTable vtable{&StandInTrayWatcher::on_method_call, nullptr, nullptr, {}};
  // `this` is the user data for every call, so the object must stay at one address, which is why
  // copying is deleted.
  object_id_ = g_dbus_connection_register_object(bus_, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Owning the name is asynchronous: owns_name_ only turns true once the main context dispatches
  // the acquired callback, and the lost callback clears it again, for example when another watcher
  // already holds the name.
  name_id_ = g_bus_own_name_on_connection(
      bus_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<StandInTrayWatcher*>(self)->owns_name_ = true; },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<StandInTrayWatcher*>(self)->owns_name_ = false;
      },
      this, nullptr);
}

StandInTrayWatcher::~StandInTrayWatcher() {
  g_bus_unown_name(name_id_);
  g_dbus_connection_unregister_object(bus_, object_id_);
  g_object_unref(bus_);
}

void StandInTrayWatcher::set_host_registered(bool registered) {
  // Without this check, a second "host on" would broadcast a duplicate
  // StatusNotifierHostRegistered.
  if (registered == host_registered_) return;
  host_registered_ = registered;
  emit(registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
}

void StandInTrayWatcher::emit(const char* signal, GVariant* parameters) {
  // A null destination broadcasts the signal; the no-argument host signals pass null parameters.
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kInterface, signal, parameters, nullptr);
}

// Returns a new floating variant, or nullptr for a name the interface does not declare;
// ProtocolVersion is always 0.
GVariant* StandInTrayWatcher::property(const char* name) const {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host_registered_);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // Items are listed in registration order, and a repeated registration is listed again.
    for (const auto& item : items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
  return nullptr;
}

void StandInTrayWatcher::on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer data) {
  auto* self = static_cast<StandInTrayWatcher*>(data);
  // sender can be null, and then caller is empty.
  const std::string caller = sender != nullptr ? sender : "";
  if (std::strcmp(interface, "org.freedesktop.DBus.Properties") == 0) {
    const gchar* property_interface = nullptr;
    const gchar* name = nullptr;
    if (std::strcmp(method, "Get") == 0) {
      // The &s format borrows both strings from parameters, so they stay valid only while
      // parameters does.
      g_variant_get(parameters, "(&s&s)", &property_interface, &name);
      GVariant* value = self->property(name);
      if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty", name);
        return;
      }
      // host_read runs before the reply is sent, so a listener reports the read before the caller
      // sees the answer.
      if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0 && self->events_.host_read) {
        self->events_.host_read(caller);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      return;
    }
    if (std::strcmp(method, "GetAll") == 0) {
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
      // GetAll reads the same values but never fires host_read.
      for (const char* each : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
        g_variant_builder_add(&all, "{sv}", each, self->property(each));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
      return;
    }
    // Any other Properties method, such as Set, is refused because every property is read-only.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.PropertyReadOnly", method);
    return;
  }
  // What remains are the two register methods, and both take a single string.
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    // An item gives its object path, or a bus name; either way it lives on
    // the caller's connection.
    const std::string item = service[0] == '/' ? caller + service : std::string(service);
    self->items_.push_back(item);
    self->emit("StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()));
    // The event gets the raw argument, not the combined item string.
    if (self->events_.item_registered) self->events_.item_registered(caller, service);
  } else {
    // RegisterStatusNotifierHost ignores its argument and only sets the flag.
    self->set_host_registered(true);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace penwick::testing
