#include "platform/gtk/tray_host_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/stand_in_tray_watcher.h"

namespace penwick::platform {
namespace {

using testing::StandInTrayWatcher;

// A private bus with two connections: one for the watcher service, one for
// the app.
class TrayHostWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    service_ = connect();
    app_ = connect();
  }

  void TearDown() override {
    g_object_unref(app_);
    g_object_unref(service_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GDBusConnection* connect() {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    EXPECT_NE(connection, nullptr);
    return connection;
  }

  // Runs the main context until `done`; false when it never happens.
  static bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
    }
    return true;
  }

  // Runs the main context until the app's connection has seen everything the
  // service sent so far: a round trip from the app through the service.
  void settle() {
    bool answered = false;
    g_dbus_connection_call(
        app_, g_dbus_connection_get_unique_name(service_), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer flag) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply != nullptr) g_variant_unref(reply);
          *static_cast<bool*>(flag) = true;
        },
        &answered);
    ASSERT_TRUE(run_until([&] { return answered; }));
    // Replies the app's watcher asked for travel behind the ping's answer.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* service_ = nullptr;
  GDBusConnection* app_ = nullptr;
};

TEST_F(TrayHostWatcherTest, FollowsTheWatcherAndItsHostComingAndGoing) {
  std::vector<bool> changes;
  TrayHostWatcher watcher([&](bool present) { changes.push_back(present); }, app_);
  settle();
  EXPECT_FALSE(watcher.host_present()) << "no watcher on the bus";

  auto service = std::make_unique<StandInTrayWatcher>(service_, /*host_registered=*/false);
  ASSERT_TRUE(run_until([&] { return service->owns_name(); }));
  settle();
  EXPECT_FALSE(watcher.host_present()) << "a watcher without a host shows no icons";

  service->set_host_registered(true);
  ASSERT_TRUE(run_until([&] { return watcher.host_present(); }));
  service->set_host_registered(false);
  ASSERT_TRUE(run_until([&] { return !watcher.host_present(); }));
  service->set_host_registered(true);
  ASSERT_TRUE(run_until([&] { return watcher.host_present(); }));

  service.reset();  // the watcher's name goes away with its host
  ASSERT_TRUE(run_until([&] { return !watcher.host_present(); }));

  // A watcher that already has a host when it appears.
  service = std::make_unique<StandInTrayWatcher>(service_, /*host_registered=*/true);
  ASSERT_TRUE(run_until([&] { return watcher.host_present(); }));

  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(TrayHostWatcherTest, AWatcherThatCannotAnswerCountsAsNoHost) {
  // Owns the watcher's name, but exports no watcher object.
  bool owned = false;
  const guint name = g_bus_own_name_on_connection(
      service_, kStatusNotifierWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
      nullptr);
  ASSERT_TRUE(run_until([&] { return owned; }));
  int calls = 0;
  TrayHostWatcher watcher([&](bool) { ++calls; }, app_);
  settle();
  EXPECT_FALSE(watcher.host_present());
  EXPECT_EQ(calls, 0);
  g_bus_unown_name(name);
}

TEST_F(TrayHostWatcherTest, AnswersArrivingAfterTheWatcherIsGoneAreDropped) {
  bool asked = false;
  StandInTrayWatcher::Events events;
  events.host_read = [&](const std::string&) { asked = true; };
  StandInTrayWatcher service(service_, /*host_registered=*/true, events);
  ASSERT_TRUE(run_until([&] { return service.owns_name(); }));
  int calls = 0;
  {
    TrayHostWatcher watcher([&](bool) { ++calls; }, app_);
    // The service has the read but has not answered yet when the watcher goes.
    ASSERT_TRUE(run_until([&] { return asked; }));
  }
  settle();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace penwick::platform
