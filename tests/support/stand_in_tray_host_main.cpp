// The end-to-end tests' tray: a StatusNotifier watcher on the session bus,
// with or without a registered host, steered through standard input.
//
//   stand-in-tray-host [--host]
//
// Standard output, one line each: "ready" once the watcher's name is owned;
// "item SENDER ITEM" for each registered item; "read SENDER" for each Get of
// the host property. Standard input: "host on" and "host off" register and
// unregister the host. The process ends at the end of its input.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstring>
#include <iostream>
#include <string>

#include "support/stand_in_tray_watcher.h"

namespace {

struct Context {
  GMainLoop* loop = nullptr;
  penwick::testing::StandInTrayWatcher* watcher = nullptr;
  std::string pending;
};

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto* context = static_cast<Context*>(data);
  char buffer[256];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  if (count <= 0) {
    g_main_loop_quit(context->loop);
    return G_SOURCE_REMOVE;
  }
  context->pending.append(buffer, static_cast<std::size_t>(count));
  for (auto end = context->pending.find('\n'); end != std::string::npos; end = context->pending.find('\n')) {
    const std::string line = context->pending.substr(0, end);
    context->pending.erase(0, end + 1);
    if (line == "host on") context->watcher->set_host_registered(true);
    if (line == "host off") context->watcher->set_host_registered(false);
    std::cout << "done " << line << std::endl;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool host = argc > 1 && std::strcmp(argv[1], "--host") == 0;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::cerr << "stand-in-tray-host: no session bus: " << error->message << std::endl;
    g_error_free(error);
    return 1;
  }
  Context context;
  context.loop = g_main_loop_new(nullptr, FALSE);
  penwick::testing::StandInTrayWatcher::Events events;
  events.item_registered = [](const std::string& sender, const std::string& item) {
    std::cout << "item " << sender << ' ' << item << std::endl;
  };
  events.host_read = [](const std::string& sender) { std::cout << "read " << sender << std::endl; };
  penwick::testing::StandInTrayWatcher watcher(bus, host, events);
  context.watcher = &watcher;
  while (!watcher.owns_name()) g_main_context_iteration(nullptr, TRUE);
  std::cout << "ready" << std::endl;
  g_unix_fd_add(0, G_IO_IN, &on_input, &context);
  g_main_loop_run(context.loop);
  g_main_loop_unref(context.loop);
  g_object_unref(bus);
  return 0;
}
