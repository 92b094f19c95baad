// The desktop application: wires the single-instance guard, the autostart
// facility, the quit state, the menus, the command router and the set-up
// step around a GtkApplication, in the documented start-up order.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/launch_args.h"
#include "app/main_window.h"
#include "app/menu_events.h"
#include "app/quit_handshake.h"
#include "app/store_worker.h"
#include "app/update_service.h"
#include "commands/router.h"
#include "db/keep_alive.h"
#include "db/note_store.h"
#include "platform/autostart.h"
#include "platform/gtk/tray.h"
#include "platform/instance_lock.h"
#include "platform/updater/restart_guard.h"
#include "transfer/notes_folder_keeper.h"

namespace penwick::app {

class DesktopApp final : public MenuActions, public QuitWindow, public commands::AppHandle, public CommandHandler {
 public:
  explicit DesktopApp(LaunchOptions options);
  ~DesktopApp() override;

  // Runs the program; returns the process exit code. `program` is argv[0].
  int run(const char* program);
  // After run(): the successor a restart started, which still needs this
  // process (finish_restart) once the application is gone.
  std::optional<platform::RestartHandover> take_restart_handover();

  // MenuActions
  void send_new_note() override;
  void show_main_window() override;
  void toggle_autostart() override;
  void request_quit() override;

  // QuitWindow
  bool main_window_exists() override;
  bool send_event(std::string_view event, std::string_view payload_json) override;

  // commands::AppHandle
  void finish_quit() override;
  void cancel_quit() override;
  Result<commands::Json> notes_folder_state() override;
  Result<commands::Json> start_notes_folder(const std::filesystem::path& folder) override;
  Result<commands::Json> turn_off_notes_folder() override;

  // CommandHandler
  void invoke(InvokeRequest request, std::function<void(std::string reply)> answer) override;
  void updater(const UpdaterRequest& request, std::function<void(std::string reply)> answer) override;
  // Restart: starts the successor, answers, then ends this process the
  // normal way (the store finishes what the page sent).
  void process(const ProcessRequest& request, std::function<void(std::string reply)> answer) override;

 private:
  static void on_activate(GApplication*, gpointer self);
  static void on_query_end(GtkApplication*, gpointer self);
  void start();
  void begin_setup();
  void finish_setup(const Result<db::StoreStart>& store);
  void build_app_menu();
  Status build_tray();
  bool close_ends_app();
  // Ends start-up: the message goes to standard error and into a dialog; the
  // process ends with status 1 once the dialog is closed.
  void fatal(const std::string& message);
  // Runs a command on the store worker with `context` (its database path
  // filled in there) and answers it from the event loop.
  void run_on_store(InvokeRequest request, commands::CommandContext context,
                    std::function<void(std::string reply)> answer);
  void release_instance_for_successor();
  // Tells the person that an update could not start and what was put back.
  void show_rollback_notice();
  // A quit asked for from outside (a signal, the session ending): the same
  // handshake as the tray's, so the page saves first.
  void request_quit_from_outside();
  void show_read_only_notice();

  LaunchOptions options_;
  mode_t user_umask_ = 0022;  // the umask the program was started with
  GtkApplication* app_ = nullptr;
  bool started_ = false;
  bool setup_done_ = false;
  bool show_when_ready_ = false;
  int exit_code_ = 0;
  bool restarting_ = false;  // a successor has been started and waits for us to end
  // The X server time of the start (or the handed-over start) not yet used to
  // present the window; GDK_CURRENT_TIME when none.
  guint32 activation_time_ = GDK_CURRENT_TIME;
  guint logout_inhibit_ = 0;  // cookie while a logout waits for the page's save
  std::optional<std::string> read_only_reason_;
  std::optional<std::string> busy_reason_;  // the store started while another program held its lock
  bool read_only_notice_shown_ = false;

  std::optional<platform::InstanceLock> instance_lock_;
  std::unique_ptr<platform::Autostart> autostart_;
  std::shared_ptr<QuitState> quit_state_;
  std::shared_ptr<ExitRequester> exit_;
  std::unique_ptr<QuitHandshake> quit_;
  std::unique_ptr<StoreWorker> store_worker_;
  std::unique_ptr<UpdateService> update_service_;
  std::optional<platform::RestartHandover> restart_handover_;
  std::string rollback_notice_;  // from the process that put this version back
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<platform::Tray> tray_;

  std::filesystem::path data_dir_;
  bool existing_installation_ = false;
  std::filesystem::path database_path_;  // DatabasePath, as known to the event-loop thread
  std::filesystem::path store_path_;     // the same, as known to the store worker (its thread only)
  // Store worker's thread only, until the worker is gone.
  std::unique_ptr<db::DatabaseKeepAlive> keep_alive_;
  std::thread remembering_;  // builds the organization's memory after start-up
  // The notes folder, once the store has started (and not read-only).
  std::unique_ptr<transfer::NotesFolderKeeper> notes_folder_;
  // Set by the store's start when the memory is still to build: the first
  // list_notes answer starts it. Store worker only.
  bool remember_after_first_list_ = false;
};

}  // namespace penwick::app
