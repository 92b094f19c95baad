// The window labelled "main": a GTK window hosting the web view that shows
// the page, serves the page's embedded files, carries the page's bridge
// requests and replies, and asks the page before the window closes.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_protocol.h"

namespace penwick::app {

// Answers the page's command calls and its calls to the updater and process
// facilities. Event-loop thread only. `answer` takes a complete reply body
// (ok_reply or error_reply) and may be called later.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void invoke(InvokeRequest request, std::function<void(std::string reply)> answer) = 0;
  virtual void updater(const UpdaterRequest& request, std::function<void(std::string reply)> answer) = 0;
  virtual void process(const ProcessRequest& request, std::function<void(std::string reply)> answer) = 0;
};

struct MainWindowOptions {
  bool automation = false;     // build the view for a WebDriver session
  bool trace_startup = false;  // report start-up milestones on standard error
  // Where the web view keeps local storage and caches; empty for an
  // in-memory store (used when the data folder is unknown).
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  // The umask the program was started with, which programs it starts for
  // the user (a browser for a followed link) get back.
  mode_t user_umask = 0022;
};

class MainWindow {
 public:
  // Creates the window hidden, with the application's menu bar model, and
  // starts loading the page. The window belongs to `app`.
  MainWindow(GtkApplication* app, const MainWindowOptions& options, CommandHandler& commands);
  ~MainWindow();

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // False once the window has been destroyed (by the page or the shell).
  bool exists() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_; }

  // Un-minimizes, shows and focuses the window; does nothing once destroyed.
  // `activation_time` is the X server time of the user's action that asked
  // for it (GDK_CURRENT_TIME when unknown): window managers that prevent focus
  // stealing give the focus only to a window presented with a recent time.
  void show_and_focus(guint32 activation_time);

  // The display server's current time, for activations that carry no time of
  // their own (the tray's, which arrive over D-Bus); GDK_CURRENT_TIME when the
  // display has no such clock.
  guint32 display_time_now();
  void set_menu_bar_visible(bool visible);

  // True once the page has called the bridge: before that it has shown
  // nothing the user could have changed.
  bool page_started() const { return first_message_seen_; }

  // Dispatches a penwick:event to the page. False when there is no page
  // process to deliver it to.
  bool send_event(std::string_view event, const Json& payload);

  // Whether the window is shown now (false once destroyed).
  bool is_visible() const;

  // Destroys the window (and its page); the caller decides what follows.
  void destroy();

  // The local files and folders of the last drop from another program onto
  // the page, at most a minute ago; each drop is given out once. Empty when
  // there is none. The page learns of a drop only as a DOM event without
  // paths; this is how its import command reaches the files.
  std::vector<std::filesystem::path> take_dropped_files();

  // Asks the user for a folder to export the notes to, with the system's
  // folder chooser over the window, and calls `chosen` with it, or with
  // nothing when the user cancels or a chooser is already open (then at
  // once). `chosen` is not called when the window goes first.
  void choose_export_folder(std::function<void(std::optional<std::filesystem::path>)> chosen,
                            const char* title = "Export notes", const char* accept = "_Export");

  // Called once when the window is gone.
  void on_destroyed(std::function<void()> callback) { destroyed_callback_ = std::move(callback); }

  // Sees the user's requests to close the window (title-bar button, Alt+F4)
  // before the page does; returning true takes the request over, and the
  // page is not asked.
  void on_close_requested(std::function<bool()> handler) { close_handler_ = std::move(handler); }
  // Asks for the window to close as the window manager's close button does.
  void request_close_as_user();
  void hide();

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean probe_editor_focus(gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void serve_page_file(WebKitURISchemeRequest* request, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                    guint, gpointer self);
  static gboolean on_drag_drop_emitted(GSignalInvocationHint*, guint count, const GValue* values, gpointer self);

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_window_op(WindowOp op, const std::function<void(std::string)>& answer);
  void handle_close_response(const CloseResponse& response);
  void request_close();
  bool page_is_ours() const;
  std::string app_origin() const;

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  CommandHandler& commands_;
  MainWindowOptions options_;
  bool page_process_alive_ = true;
  bool first_message_seen_ = false;
  gint64 crash_window_start_ = 0;  // start of the minute in which crashes are counted
  int crashes_in_window_ = 0;
  std::int64_t last_close_id_ = 0;
  std::map<std::int64_t, guint> close_timers_;  // pending close requests and their time-outs
  std::function<void()> destroyed_callback_;
  std::function<bool()> close_handler_;
  // Drops from other programs: the files a drag offers are staged when its
  // data arrives and become the dropped files when it is dropped.
  GdkDragContext* staged_drag_ = nullptr;  // compared only, never used
  std::vector<std::filesystem::path> staged_files_;
  std::vector<std::filesystem::path> dropped_files_;
  gint64 dropped_at_ = 0;
  gulong drag_drop_hook_ = 0;
  GtkFileChooserNative* export_chooser_ = nullptr;
  std::function<void(std::optional<std::filesystem::path>)> export_chosen_;
};

// Writes "penwick-trace <milestone> <milliseconds since the epoch>" to
// standard error; start-up measurements compare it with their own clock.
void trace_milestone(std::string_view milestone);

}  // namespace penwick::app
