#include "app/desktop_app.h"

#include <glib-unix.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>
#include <utility>

#include "app/app_config.h"
#include "app/app_icons.h"
#include "app/autostart_setting.h"
#include "app/penwick_application.h"
#include "app/update_config.h"
#include "app/x11_time.h"
#include "db/note_store.h"
#include "db/organization_pass.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/process_restart.h"
#include "platform/runtime_dir.h"
#include "platform/updater/restart_guard.h"
#include "platform/updater/self_install.h"

namespace penwick::app {
namespace {

// Ends the GApplication from any thread: the request is queued on the event
// loop, which then returns from g_application_run.
class GtkExitRequester final : public ExitRequester {
 public:
  explicit GtkExitRequester(GApplication* app) : app_(G_APPLICATION(g_object_ref(app))) {}
  ~GtkExitRequester() override { g_object_unref(app_); }

  void request_exit(int) override {
    // Every request of the handshake asks for code 0, which is also what a
    // normal end of the event loop gives; nothing else to record.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer app) -> gboolean {
          g_application_quit(G_APPLICATION(app));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(app_), g_object_unref);
  }

 private:
  GApplication* app_;
};

// Stands in when the autostart entry's place cannot be known: every operation
// fails with the reason, which the callers report.
class UnavailableAutostart final : public platform::Autostart {
 public:
  explicit UnavailableAutostart(std::string reason) : reason_(std::move(reason)) {}
  Result<bool> is_enabled() const override { return Error{reason_}; }
  Status enable() override { return Error{reason_}; }
  Status disable() override { return Error{reason_}; }

 private:
  std::string reason_;
};

std::unique_ptr<platform::Autostart> make_autostart() {
  auto entry = platform::autostart_entry_path();
  if (!entry.ok()) return std::make_unique<UnavailableAutostart>(entry.error());
  auto executable = platform::current_executable();
  if (!executable.ok()) return std::make_unique<UnavailableAutostart>(executable.error());
  return std::make_unique<platform::XdgAutostart>(entry.value(), executable.value(),
                                                  std::vector<std::string>{"--background"});
}

std::filesystem::path user_folder(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return std::filesystem::path(g_get_home_dir()) / fallback_under_home;
}

// The web view keeps the page's local storage (open tabs, view settings) and
// its caches: as private as the notes. What an older version left open is
// tightened.
void prepare_web_folders(const MainWindowOptions& options) {
  for (const auto& folder : {options.web_data_dir, options.web_cache_dir}) {
    std::error_code error;
    const auto app_folder = folder.parent_path();
    std::filesystem::create_directories(app_folder.parent_path(), error);  // the user's own folders
    if (!error) error = platform::create_private_folders(folder);
    // Failing here is the set-up step's to report, for the data folder.
    if (!error) platform::make_tree_private(app_folder);
  }
}

// How long a restarted copy waits for the copy it replaces to end, and then
// for the session bus to let go of the application's name.
constexpr auto kPredecessorWait = std::chrono::seconds(30);
constexpr auto kBusNameWait = std::chrono::seconds(10);

// The predecessor has ended, but the bus may not have dropped its name yet:
// wait until nobody owns it, so that this start does not hand over to a
// process that is gone.
void wait_for_free_bus_name(const char* name, std::chrono::milliseconds limit) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;  // no bus: the instance lock alone decides
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) break;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned || std::chrono::steady_clock::now() > deadline) break;
    g_usleep(50 * 1000);
  }
  g_object_unref(bus);
}

// Runs a task on the default main context (the event loop) from any thread.
void post_to_event_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

DesktopApp::DesktopApp(LaunchOptions options) : options_(options) {}

DesktopApp::~DesktopApp() {
  // Order matters: the tray and window go before the worker, which finishes
  // the store work the page already sent, so no accepted write is dropped.
  tray_.reset();
  window_.reset();
  update_service_.reset();
  store_worker_.reset();
  notes_folder_.reset();
  if (remembering_.joinable()) remembering_.join();
  keep_alive_.reset();
  g_source_remove_by_user_data(this);
  if (app_ != nullptr) g_object_unref(app_);
}

int DesktopApp::run(const char* program) {
  // Everything this process and the web view's helper processes create is
  // the user's alone: notes, local storage, caches, the session's files.
  user_umask_ = ::umask(0077);
  g_set_prgname(config::kIdentifier);  // window class and app id match the desktop entry
  g_set_application_name(config::kProductName);

  // Started by a restart: the copy we replace must be gone before the
  // single-instance guard looks, or this start would hand over to it.
  if (platform::wait_for_predecessor(kPredecessorWait)) wait_for_free_bus_name(config::kIdentifier, kBusNameWait);
  // Put back in place of an update that could not start: say so once started.
  if (const char* notice = std::getenv(platform::kUpdateRolledBackVariable)) {
    rollback_notice_ = notice;
    ::unsetenv(platform::kUpdateRolledBackVariable);
  }

  // Start-up step 1: the single-instance guard, before anything else. A
  // second start hands over to the running process through the session bus
  // and ends without opening the database.
  app_ = create_application(config::kIdentifier,
                            options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(&DesktopApp::on_activate), this);
  // Registered with the session manager, a logout first asks us (query-end),
  // and waits while the page saves.
  g_object_set(app_, "register-session", TRUE, nullptr);
  g_signal_connect(app_, "query-end", G_CALLBACK(&DesktopApp::on_query_end), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::cerr << "Quillnest could not start: " << error->message << std::endl;
    g_error_free(error);
    return 1;
  }
  const bool handing_over = g_application_get_is_remote(G_APPLICATION(app_));
  // Reaching the running instance proves this program starts.
  if (handing_over) platform::report_started();
  if (!handing_over && !options_.automation) {
    // Without a session bus GApplication cannot see another instance; the
    // lock still keeps a second copy from running beside the first.
    const auto lock_file = platform::default_instance_lock_file();
    if (!lock_file.empty()) {
      auto lock = platform::InstanceLock::acquire(lock_file);
      if (lock.state() == platform::InstanceLock::State::held_by_another) {
        std::cerr << "Quillnest is already running, but the running instance could not be reached "
                     "(no session bus?)."
                  << std::endl;
        return 1;
      }
      instance_lock_.emplace(std::move(lock));
    }
  }

  // Shutting down ends us with SIGTERM, a terminal with SIGINT or SIGHUP:
  // each is a quit request like the tray's, so the page saves what is open
  // (text typed within the autosave pause included) before the process
  // ends, and the watchdog still bounds the wait.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          static_cast<DesktopApp*>(self)->request_quit_from_outside();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  char* arguments[] = {const_cast<char*>(program), nullptr};
  // The process's own arguments were read already: GApplication must not
  // parse (and reject) switches it does not know.
  const int status = g_application_run(G_APPLICATION(app_), 1, arguments);
  if (restarting_) release_instance_for_successor();
  if constexpr (config::kUpdaterTestHooks) {
    // Tests stand in for a slow end (a long store write, a slow web view) here.
    if (const char* delay = std::getenv("PENWICK_TEST_SLOW_EXIT_MS"))
      g_usleep(1000UL * std::strtoul(delay, nullptr, 10));
  }
  if (exit_code_ != 0) return exit_code_;
  return status;
}

void DesktopApp::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<DesktopApp*>(data);
  self->activation_time_ = launch_time();
  if (!self->started_) {
    self->started_ = true;
    self->start();
    return;
  }
  // Another start of the program was handed over to us.
  self->show_main_window();
}

void DesktopApp::on_query_end(GtkApplication* app, gpointer data) {
  auto* self = static_cast<DesktopApp*>(data);
  if (!self->quit_) return;
  if (self->logout_inhibit_ == 0) {
    GtkWindow* window = self->main_window_exists() ? self->window_->gtk_window() : nullptr;
    self->logout_inhibit_ = gtk_application_inhibit(app, window, GTK_APPLICATION_INHIBIT_LOGOUT, "Saving your notes");
  }
  self->quit_->request_quit();
}

void DesktopApp::request_quit_from_outside() {
  // Before start-up no page runs and nothing can be unsaved.
  if (!quit_) {
    g_application_quit(G_APPLICATION(app_));
    return;
  }
  // The page saves, or keeps what it cannot save for the next start, and the
  // process ends either way: a signal's quit is never refused.
  quit_->request_quit(QuitCause::signal);
}

void DesktopApp::start() {
  // Steps 2 and 3: the updater and process facilities.
  update_service_ = std::make_unique<UpdateService>(updater_settings_for_this_build(), post_to_event_loop,
                                                    [this](std::string_view event, const Json& payload) {
                                                      if (window_) window_->send_event(event, payload);
                                                    });
  // Step 4: the autostart facility, launching with "--background".
  autostart_ = make_autostart();
  // Step 5: QuitState.
  quit_state_ = std::make_shared<QuitState>();
  exit_ = std::make_shared<GtkExitRequester>(G_APPLICATION(app_));
  quit_ = std::make_unique<QuitHandshake>(quit_state_, exit_, *this);
  // Step 6: the application menu, the menu handler and the command router.
  build_app_menu();
  store_worker_ = std::make_unique<StoreWorker>([this] {
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<DesktopApp*>(self)->store_worker_->deliver_results();
          // The answers just handed to the page (a list of every note can be
          // megabytes of JSON) are freed now: give their memory back while
          // the app idles.
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        this);
  });

  // Step 7: the window "main", hidden, with the menu and the page loading.
  set_default_window_icons();
  MainWindowOptions window_options;
  window_options.automation = options_.automation;
  window_options.trace_startup = std::getenv("PENWICK_TRACE_STARTUP") != nullptr;
  window_options.user_umask = user_umask_;
  auto data_dir = platform::system_path_resolver().app_data_dir();
  if (data_dir.ok()) {
    window_options.web_data_dir = data_dir.value() / "webview";
    window_options.web_cache_dir = user_folder("XDG_CACHE_HOME", ".cache") / config::kIdentifier / "webview";
    prepare_web_folders(window_options);
  }
  window_ = std::make_unique<MainWindow>(app_, window_options, *this);
  window_->on_close_requested([this] { return close_ends_app(); });
  // Started without a launch time (from a terminal, say): the start happened now.
  if (activation_time_ == GDK_CURRENT_TIME) activation_time_ = window_->display_time_now();

  begin_setup();
}

void DesktopApp::begin_setup() {
  // Set-up step 1: the application data folder.
  auto data_dir = platform::system_path_resolver().app_data_dir();
  if (!data_dir.ok()) {
    fatal("Failed to resolve app data directory: " + data_dir.error());
    return;
  }
  data_dir_ = data_dir.value();
  // Step 2: the existing-installation flag.
  std::error_code error;
  existing_installation_ = std::filesystem::exists(data_dir_ / "penwick.sqlite", error) && !error;
  // Step 3 runs first on the store worker, so the page can load meanwhile;
  // every command the page sends queues behind it and sees its result.
  store_worker_->submit(
      [this, dir = data_dir_]() -> std::string {
        auto store = db::initialize_note_store(platform::FixedPathResolver(dir));
        // The start-up pass over every note leaves large freed blocks in this
        // thread's heap; give them back rather than carry them while idle.
        malloc_trim(0);
        if (!store.ok()) return error_reply(store.error());
        store_path_ = store->database;
        Json started = {{"database", store_path_.string()}, {"readOnlyReason", nullptr}, {"busyReason", nullptr}};
        if (store->busy_reason) started["busyReason"] = *store->busy_reason;
        if (store->read_only_reason) {
          started["readOnlyReason"] = *store->read_only_reason;
        } else {
          keep_alive_ = std::make_unique<db::DatabaseKeepAlive>(store_path_);
          remember_after_first_list_ = true;
        }
        return ok_reply(started);
      },
      [this](std::string reply) {
        const Json result = Json::parse(reply);
        if (result.contains("error")) {
          finish_setup(Error{result["error"].get<std::string>()});
          return;
        }
        const Json& started = result["ok"];
        db::StoreStart store{std::filesystem::path(started["database"].get<std::string>()), std::nullopt, std::nullopt};
        if (started["readOnlyReason"].is_string())
          store.read_only_reason = started["readOnlyReason"].get<std::string>();
        if (started["busyReason"].is_string()) store.busy_reason = started["busyReason"].get<std::string>();
        if (!store.read_only_reason) {
          notes_folder_ = std::make_unique<transfer::NotesFolderKeeper>(store.database);
          // The page reads the keeper's state when told, rather than at its
          // next look every few seconds.
          notes_folder_->on_change([this] {
            g_idle_add(
                [](gpointer self) -> gboolean {
                  static_cast<DesktopApp*>(self)->send_event(kNotesFolderChangedEvent, "null");
                  return G_SOURCE_REMOVE;
                },
                this);
          });
          notes_folder_->resume();
        }
        finish_setup(store);
      });
}

void DesktopApp::finish_setup(const Result<db::StoreStart>& store) {
  if (!store.ok()) {
    fatal(store.error());
    return;
  }
  // Step 4: DatabasePath.
  database_path_ = store->database;
  read_only_reason_ = store->read_only_reason;
  busy_reason_ = store->busy_reason;
  // Step 5: hide the menu bar; the menu and its accelerator stay.
  if (!window_->exists()) {
    fatal("the main window is gone before start-up finished");
    return;
  }
  window_->set_menu_bar_visible(false);
  // Step 6: the first-run default of start at log-on.
  apply_autostart_default(*autostart_, data_dir_, existing_installation_, std::cerr);
  // Step 7: the tray.
  if (auto status = build_tray(); !status.ok()) {
    fatal(status.error());
    return;
  }
  setup_done_ = true;
  // This copy has started well: the executable an update replaced is no
  // longer needed as a way back, and the copy that started this one may end.
  if (const auto executable = update_service_->executable(); !executable.empty()) {
    platform::forget_previous_executable(executable);
  }
  platform::report_started();
  show_rollback_notice();
  // Step 8: show the window unless started for the tray (or asked to show by
  // a second start while set-up ran).
  if (!options_.start_hidden || show_when_ready_) {
    show_main_window();
  } else {
    activation_time_ = GDK_CURRENT_TIME;  // a later tray activation has its own time
  }
}

void DesktopApp::fatal(const std::string& message) {
  if (exit_code_ != 0) return;
  const std::string text = "Quillnest could not start: " + message;
  std::cerr << text << std::endl;
  exit_code_ = 1;
  tray_.reset();
  // Started from the application menu, nobody sees standard error: the same
  // text goes into a dialog, and the process ends once it is closed.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quillnest could not start");
  gtk_window_set_application(GTK_WINDOW(dialog), app_);  // keeps the application running while it is open
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer app) {
                     gtk_widget_destroy(GTK_WIDGET(shown));
                     g_application_quit(G_APPLICATION(app));
                   }),
                   app_);
  if (window_) window_->destroy();
  gtk_window_present_with_time(GTK_WINDOW(dialog), std::exchange(activation_time_, GDK_CURRENT_TIME));
}

void DesktopApp::show_read_only_notice() {
  if ((!read_only_reason_ && !busy_reason_) || read_only_notice_shown_ || !main_window_exists()) return;
  read_only_notice_shown_ = true;
  // Busy is not read-only: the notes are writable once the other program lets go.
  const bool busy = !read_only_reason_;
  const std::string explanation =
      busy ? "Another program is writing to Quillnest's note database. Changes are saved once it lets go; until then "
             "a save may fail with \"database is locked\".\n\n" +
                 *busy_reason_
           : "Quillnest cannot write to its note database, so changes made now will not be saved. You can still read "
             "and copy every note.\n\n" +
                 *read_only_reason_;
  GtkWidget* dialog = gtk_message_dialog_new(window_->gtk_window(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_CLOSE, "%s",
                                             busy ? "Your notes are busy" : "Your notes are open for reading only");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", explanation.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), busy ? "Quillnest's notes are busy" : "Quillnest can only read your notes");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void DesktopApp::build_app_menu() {
  GMenu* file = g_menu_new();
  g_menu_append(file, "New Note", "app.new-note");
  GMenu* bar = g_menu_new();
  g_menu_append_submenu(bar, "File", G_MENU_MODEL(file));
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(file);
  g_object_unref(bar);

  GSimpleAction* action = g_simple_action_new("new-note", nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     handle_menu_event(kMenuNewNote, *static_cast<DesktopApp*>(self));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
  if (options_.test_build) {
    // A Wayland compositor without input devices cannot close the window;
    // the end-to-end tests ask for the close through this action instead.
    GSimpleAction* close = g_simple_action_new("test-close-window", nullptr);
    g_signal_connect(close, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                       if (auto& window = static_cast<DesktopApp*>(self)->window_) window->request_close_as_user();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(close));
    g_object_unref(close);
  }
  const char* accelerators[] = {"<Primary>t", nullptr};
  gtk_application_set_accels_for_action(app_, "app.new-note", accelerators);
}

Status DesktopApp::build_tray() {
  const bool autostart_on = autostart_enabled_or_off(*autostart_);
  platform::TrayDescription description;
  description.id = "quillnest-tray";
  description.tooltip = config::kProductName;
  description.menu = {
      {platform::TrayMenuEntry::Kind::item, std::string(kTrayOpen), "Abrir Quillnest", false},
      {platform::TrayMenuEntry::Kind::check_item, std::string(kTrayAutostart), "Iniciar com o Windows", autostart_on},
      {platform::TrayMenuEntry::Kind::separator, "", "", false},
      {platform::TrayMenuEntry::Kind::item, std::string(kTrayQuit), "Sair", false},
  };
  description.activate_entry_id = std::string(kTrayOpen);
  description.icon_theme_path = write_tray_icons();
  if (!description.icon_theme_path.empty()) description.icon_name = config::kIdentifier;
  auto tray = platform::create_tray(description, [this](const std::string& id) { handle_menu_event(id, *this); });
  if (!tray.ok()) return tray.take_error();
  tray_ = std::move(tray).value();
  return {};
}

bool DesktopApp::close_ends_app() {
  // With a tray the window only hides, and the tray brings it back.
  if (!setup_done_ || (tray_ && tray_->has_host())) return false;
  // Without one nothing would bring it back but another start: closing
  // quits, and the page saves first, as on the tray's quit (the page shows
  // the window again when its save fails).
  window_->hide();
  quit_->request_quit();
  return true;
}

void DesktopApp::release_instance_for_successor() {
  // The successor waits for this process to end; giving up the name and the
  // lock now lets it take over without waiting for the bus to notice.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", config::kIdentifier), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  instance_lock_.reset();
}

void DesktopApp::send_new_note() {
  if (window_) window_->send_event(kNewNoteEvent, nullptr);
}

void DesktopApp::show_main_window() {
  if (!setup_done_) {
    show_when_ready_ = true;
    return;
  }
  if (!window_) return;
  guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) time = std::exchange(activation_time_, GDK_CURRENT_TIME);
  // The tray's activations come over D-Bus without a time: they happen now.
  if (time == GDK_CURRENT_TIME) time = window_->display_time_now();
  window_->show_and_focus(time);
  show_read_only_notice();
}

void DesktopApp::toggle_autostart() {
  app::toggle_autostart(
      *autostart_, data_dir_,
      [this](bool on) {
        if (tray_) tray_->set_checked(kTrayAutostart, on);
      },
      std::cerr);
}

void DesktopApp::request_quit() { quit_->request_quit(); }

bool DesktopApp::main_window_exists() { return window_ && window_->exists(); }

bool DesktopApp::send_event(std::string_view event, std::string_view payload_json) {
  // A page that has not started holds nothing unsaved: the quit need not
  // wait for it (nor for the watchdog).
  return window_ && window_->page_started() && window_->send_event(event, Json::parse(payload_json));
}

void DesktopApp::finish_quit() { quit_->finish_quit(); }

void DesktopApp::cancel_quit() {
  quit_->cancel_quit();
  // The save failed and the page shows why: a waiting logout may go on.
  if (logout_inhibit_ != 0) {
    gtk_application_uninhibit(app_, logout_inhibit_);
    logout_inhibit_ = 0;
  }
}

void DesktopApp::updater(const UpdaterRequest& request, std::function<void(std::string reply)> answer) {
  update_service_->handle(request, std::move(answer));
}

void DesktopApp::process(const ProcessRequest& request, std::function<void(std::string reply)> answer) {
  if (request.op == ProcessOp::keep_unsaved || request.op == ProcessOp::read_unsaved) {
    if (data_dir_.empty()) {
      answer(error_reply("Quillnest has no data folder to keep the text in."));
      return;
    }
    if (request.op == ProcessOp::read_unsaved) {
      auto kept = Json::parse(read_unsaved_text(data_dir_), nullptr, false);
      answer(ok_reply(kept.is_object() ? kept : Json(nullptr)));
      return;
    }
    auto kept = keep_unsaved_text(data_dir_, request.text.dump(-1, ' ', false, Json::error_handler_t::replace));
    answer(kept.ok() ? ok_reply(nullptr) : error_reply("Quillnest could not keep the unsaved text: " + kept.error()));
    return;
  }
  if (restarting_) {
    answer(ok_reply(nullptr));
    return;
  }
  const auto executable = update_service_->executable();
  if (executable.empty()) {
    answer(error_reply("Quillnest could not restart: it could not find its own program file."));
    return;
  }
  const bool hidden = !(window_ && window_->is_visible());
  const auto arguments = successor_arguments(platform::current_arguments(), hidden);
  auto started = platform::start_successor(executable, arguments);
  if (!started.ok()) {
    // A new version that cannot even start: put the one that runs now back.
    std::error_code error;
    if (std::filesystem::exists(platform::previous_executable_path(executable), error) &&
        platform::restore_previous_executable(executable).ok()) {
      answer(error_reply("Quillnest could not start the new version, so the current one was put back: " +
                         started.error()));
      return;
    }
    answer(error_reply("Quillnest could not restart: " + started.error()));
    return;
  }
  restarting_ = true;
  restart_handover_.emplace(platform::RestartHandover{std::move(started).value(), executable, arguments,
                                                      update_service_->installed_version()});
  answer(ok_reply(nullptr));
  exit_->request_exit(0);
}

std::optional<platform::RestartHandover> DesktopApp::take_restart_handover() {
  return std::exchange(restart_handover_, {});
}

void DesktopApp::show_rollback_notice() {
  if (rollback_notice_.empty()) return;
  // Shown whether or not the window is: an update while hidden in the tray
  // went wrong, and the person should know.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_CLOSE, "The update could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", rollback_notice_.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quillnest put the previous version back");
  gtk_window_set_application(GTK_WINDOW(dialog), app_);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present_with_time(GTK_WINDOW(dialog), std::exchange(activation_time_, GDK_CURRENT_TIME));
  rollback_notice_.clear();
}

void DesktopApp::invoke(InvokeRequest request, std::function<void(std::string reply)> answer) {
  const auto needs = commands::command_needs(request.command);
  if (!needs) {
    answer(error_reply(refusal_text(request.command)));
    return;
  }
  switch (*needs) {
    case commands::CommandNeeds::app: {
      const commands::CommandContext context{database_path_, this};
      auto result = commands::route_command(request.command, request.args, context);
      answer(result.ok() ? ok_reply(result.value()) : error_reply(result.error()));
      return;
    }
    case commands::CommandNeeds::store:
      run_on_store(std::move(request), {}, std::move(answer));
      return;
    case commands::CommandNeeds::dropped_files: {
      commands::CommandContext context;
      if (window_) context.dropped_files = window_->take_dropped_files();
      run_on_store(std::move(request), std::move(context), std::move(answer));
      return;
    }
    case commands::CommandNeeds::chosen_folder:
      if (!window_ || !window_->exists()) {
        answer(error_reply("Quillnest refused the call: the window is gone."));
        return;
      }
      const bool for_notes_folder = request.command == "choose_notes_folder";
      window_->choose_export_folder(
          [this, request = std::move(request),
           answer = std::move(answer)](std::optional<std::filesystem::path> folder) mutable {
            if (!folder) {
              answer(ok_reply(nullptr));  // the user cancelled
              return;
            }
            commands::CommandContext context;
            context.app = this;
            context.chosen_folder = std::move(*folder);
            context.export_modes = platform::ExportModes::for_umask(user_umask_);
            run_on_store(std::move(request), std::move(context), std::move(answer));
          },
          for_notes_folder ? "Notes folder" : "Export notes", for_notes_folder ? "_Select" : "_Export");
      return;
  }
}

namespace {

commands::Json notes_folder_json(const transfer::NotesFolderState& state) {
  commands::Json notices = commands::Json::array();
  for (const std::string& text : state.notices) notices.push_back(text);
  return commands::Json{{"folder", state.folder ? commands::Json(state.folder->string()) : commands::Json(nullptr)},
                        {"notices", std::move(notices)},
                        {"noteChanges", state.note_changes}};
}

}  // namespace

// The keeper is made on the event loop once the store has started; it is
// absent before and when the notes can only be read.
Result<commands::Json> DesktopApp::notes_folder_state() {
  if (!notes_folder_) return notes_folder_json({});
  return notes_folder_json(notes_folder_->take_state());
}

Result<commands::Json> DesktopApp::start_notes_folder(const std::filesystem::path& folder) {
  if (!notes_folder_) return Error{"The notes folder needs notes that can be written."};
  if (Status s = notes_folder_->start(folder); !s) return s.take_error();
  return notes_folder_json(notes_folder_->take_state());
}

Result<commands::Json> DesktopApp::turn_off_notes_folder() {
  if (!notes_folder_) return notes_folder_json({});
  if (Status s = notes_folder_->turn_off(); !s) return s.take_error();
  return notes_folder_json(notes_folder_->take_state());
}

void DesktopApp::run_on_store(InvokeRequest request, commands::CommandContext context,
                              std::function<void(std::string reply)> answer) {
  // Store work runs in arrival order on the worker, behind the store's own
  // set-up, and is answered in that order.
  store_worker_->submit(
      [this, request = std::move(request), context = std::move(context)]() mutable -> std::string {
        if (store_path_.empty()) return error_reply("Quillnest could not open its note database.");
        context.database_path = store_path_;
        auto result = commands::route_command(request.command, request.args, context);
        std::string reply = result.ok() ? ok_reply(result.value()) : error_reply(result.error());
        malloc_trim(0);
        if (remember_after_first_list_ && (request.command == "list_notes" || request.command == "list_sidebar")) {
          // A start that found the notes organized did no pass: once the
          // page has its first list (not beside it, on a machine with few
          // cores), work out on another thread what the first save starts
          // from, so that it costs what it changes.
          remember_after_first_list_ = false;
          remembering_ = std::thread([path = store_path_] {
            db::remember_organization(path);
            malloc_trim(0);
          });
        }
        return reply;
      },
      std::move(answer));
}

}  // namespace penwick::app
