#include "app/main_window.h"

#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "app/app_config.h"
#include "app/asset_catalog.h"
#include "app/bridge_relay.h"
#include "app/page_origin.h"
#include "app/x11_time.h"

namespace penwick::app {
namespace {

// A held reply to one page request. The page's promise settles when it is
// answered; an unanswered reply is rejected by WebKit when released.
class PendingReply {
 public:
  PendingReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& body) {
    if (answered_) return;
    answered_ = true;
    // The reply crosses as JSON text and the page parses it: building a
    // script object of a large answer (thousands of note summaries) here and
    // handing it across costs seconds, the text a few milliseconds.
    //
    // A script string lives in its context's heap until that context's
    // garbage collector runs, which in this process, where no script runs,
    // may be never: a list of every note would stay held (as UTF-16, twice
    // its size) after the page has it. A large answer therefore gets a
    // context of its own, gone with everything in it once the answer left.
    constexpr std::size_t kOwnContextBytes = 64 * 1024;
    JSCContext* own = body.size() >= kOwnContextBytes ? jsc_context_new() : nullptr;
    JSCValue* value = jsc_value_new_string(own != nullptr ? own : context_, body.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply_, "Quillnest could not encode the answer.");
    } else {
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    }
    if (own != nullptr) g_object_unref(own);
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

// Answers with a fixed plain-text body: never WebKit's own error page, which
// would show the requested path back to the page.
void finish_with_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
  GBytes* data = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
  soup_message_headers_append(headers, "Content-Length", std::to_string(text.size()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

struct CloseTimeout {
  MainWindow* window;
  std::int64_t id;
};

}  // namespace

void trace_milestone(std::string_view milestone) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::cerr << "penwick-trace " << milestone << ' ' << now.count() << std::endl;
}

MainWindow::MainWindow(GtkApplication* app, const MainWindowOptions& options, CommandHandler& commands)
    : commands_(commands), options_(options) {
  WebKitWebsiteDataManager* data_manager =
      options.web_data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", options.web_data_dir.c_str(), "base-cache-directory",
                                            options.web_cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  // The page comes from memory; keep WebKit's own caches small.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, config::kPageScheme, &MainWindow::serve_page_file, this, nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&MainWindow::on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  // The handler lives in a script world of the shell's own, which the relay
  // creates in the top frame alone: no frame, whatever it loads, and none of
  // the page's scripts holds the handler; the page asks through the relay.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, config::kBridgeHandlerName,
                                                                         config::kBridgeWorldName);
  const std::string page_addresses = app_origin() + "/*";
  const char* allow_list[] = {page_addresses.c_str(), nullptr};
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      bridge_relay_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      config::kBridgeWorldName, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);
  g_signal_connect(content_, "script-message-with-reply-received::penwick", G_CALLBACK(&MainWindow::on_script_message),
                   this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config::kUseDevServer);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, "is-controlled-by-automation",
                                       options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&MainWindow::on_view_close), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&MainWindow::on_context_menu), nullptr);
  // Files dropped from other programs. WebKit asks for a drag's data as it
  // enters and handles the drop itself (the page sees a DOM drop without
  // paths): this handler, connected after WebKit's, sees the offered file
  // list, and the hook, which runs before any handler, sees the drop.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&MainWindow::on_drag_data_received), this);
  drag_drop_hook_ = g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
                                               &MainWindow::on_drag_drop_emitted, this, nullptr);

  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, config::kProductName);
  gtk_window_set_default_size(window_, config::kWindowWidth, config::kWindowHeight);
  GdkGeometry minimum{};
  minimum.min_width = config::kWindowMinWidth;
  minimum.min_height = config::kWindowMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_window_destroy), this);

  webkit_web_view_load_uri(view_, config::kUseDevServer ? config::kDevServerUrl : config::kPageEntry);
}

MainWindow::~MainWindow() {
  g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), drag_drop_hook_);
  if (export_chooser_ != nullptr) {
    g_signal_handlers_disconnect_by_data(export_chooser_, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(export_chooser_));
    g_object_unref(export_chooser_);
  }
  for (const auto& [id, timer] : close_timers_) g_source_remove(timer);
  close_timers_.clear();
  g_source_remove_by_user_data(this);
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(content_);
  g_object_unref(context_);
}

std::string MainWindow::app_origin() const {
  return config::kUseDevServer ? config::kDevServerOrigin : config::kPageOrigin;
}

bool MainWindow::page_is_ours() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && uri_has_origin(uri, app_origin());
}

void MainWindow::show_and_focus(guint32 activation_time) {
  if (window_ == nullptr) return;
  // The window manager decides about the focus when it maps the window, by
  // its user time; presenting the shown window then asks for the focus with
  // the same time.
  set_user_time(GTK_WIDGET(window_), activation_time);
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present_with_time(window_, activation_time);
  if (options_.trace_startup) {
    static bool traced = false;
    if (!traced) trace_milestone("window-shown");
    traced = true;
  }
}

void MainWindow::set_menu_bar_visible(bool visible) {
  if (window_ != nullptr) gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), visible);
}

guint32 MainWindow::display_time_now() {
  return window_ != nullptr ? app::display_time_now(GTK_WIDGET(window_)) : GDK_CURRENT_TIME;
}

bool MainWindow::send_event(std::string_view event, const Json& payload) {
  if (view_ == nullptr || !page_process_alive_) return false;
  const std::string script = event_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return true;
}

bool MainWindow::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); }

void MainWindow::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::vector<std::filesystem::path> MainWindow::take_dropped_files() {
  std::vector<std::filesystem::path> files = std::move(dropped_files_);
  dropped_files_.clear();
  if (g_get_monotonic_time() - dropped_at_ > 60 * G_USEC_PER_SEC) files.clear();
  return files;
}

void MainWindow::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                       guint, gpointer data_self) {
  auto* self = static_cast<MainWindow*>(data_self);
  // A drag from inside the page (text, a link) is the page's own business.
  if (gtk_drag_get_source_widget(context) != nullptr) return;
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  self->staged_drag_ = context;
  self->staged_files_.clear();
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(*uri, &host, nullptr);
    // Only files of this machine: a URI naming another host is no path here.
    if (file != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0)) {
      self->staged_files_.emplace_back(file);
    }
    g_free(file);
    g_free(host);
  }
  g_strfreev(uris);
}

gboolean MainWindow::on_drag_drop_emitted(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (count < 2 || self->view_ == nullptr) return TRUE;
  if (g_value_get_object(&values[0]) != G_OBJECT(self->view_)) return TRUE;
  if (g_value_get_object(&values[1]) == G_OBJECT(self->staged_drag_) && !self->staged_files_.empty()) {
    self->dropped_files_ = std::move(self->staged_files_);
    self->dropped_at_ = g_get_monotonic_time();
  }
  self->staged_files_.clear();
  self->staged_drag_ = nullptr;
  return TRUE;  // keep the hook
}

void MainWindow::choose_export_folder(std::function<void(std::optional<std::filesystem::path>)> chosen,
                                      const char* title, const char* accept) {
  if (window_ == nullptr || export_chooser_ != nullptr) {
    chosen(std::nullopt);
    return;
  }
  export_chooser_ =
      gtk_file_chooser_native_new(title, window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(export_chooser_), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(export_chooser_);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  gtk_file_chooser_set_current_folder(chooser, documents != nullptr ? documents : g_get_home_dir());
  export_chosen_ = std::move(chosen);
  g_signal_connect(export_chooser_, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     std::optional<std::filesystem::path> folder;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         folder = std::filesystem::path(name);
                         g_free(name);
                       }
                     }
                     auto chosen_callback = std::move(self->export_chosen_);
                     self->export_chosen_ = nullptr;
                     g_signal_handlers_disconnect_by_data(dialog, self);
                     g_object_unref(self->export_chooser_);
                     self->export_chooser_ = nullptr;
                     if (chosen_callback) chosen_callback(folder);
                   }),
                   this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(export_chooser_));
}

void MainWindow::request_close() {
  if (view_ == nullptr || !page_process_alive_) {
    gtk_widget_hide(GTK_WIDGET(window_));
    return;
  }
  const std::int64_t id = ++last_close_id_;
  const std::string script = close_request_script(id);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  // Nothing is lost by hiding: the process stays in the tray with the page intact.
  const guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, config::kCloseAnswerTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* timeout = static_cast<CloseTimeout*>(data);
        MainWindow* self = timeout->window;
        self->close_timers_.erase(timeout->id);
        if (self->window_ != nullptr) gtk_widget_hide(GTK_WIDGET(self->window_));
        return G_SOURCE_REMOVE;
      },
      new CloseTimeout{this, id}, [](gpointer data) { delete static_cast<CloseTimeout*>(data); });
  close_timers_[id] = timer;
}

void MainWindow::handle_close_response(const CloseResponse& response) {
  const auto found = close_timers_.find(response.id);
  if (found == close_timers_.end()) return;  // answered too late: the window was already hidden
  g_source_remove(found->second);
  close_timers_.erase(found);
  if (response.allow) {
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<MainWindow*>(self)->destroy();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void MainWindow::handle_window_op(WindowOp op, const std::function<void(std::string)>& answer) {
  if (window_ == nullptr) {
    answer(error_reply("Quillnest refused the call: the window is gone."));
    return;
  }
  switch (op) {
    case WindowOp::is_visible:
      answer(ok_reply(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)))));
      return;
    case WindowOp::hide:
      gtk_widget_hide(GTK_WIDGET(window_));
      break;
    case WindowOp::show:
      gtk_widget_show(GTK_WIDGET(window_));
      break;
    case WindowOp::set_focus:
      gtk_window_present(window_);
      break;
    case WindowOp::destroy:
      // Answer first: the page goes away with the window.
      answer(ok_reply(nullptr));
      g_idle_add(
          [](gpointer self) -> gboolean {
            static_cast<MainWindow*>(self)->destroy();
            return G_SOURCE_REMOVE;
          },
          this);
      return;
  }
  answer(ok_reply(nullptr));
}

void MainWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(value, reply);
  std::function<void(std::string)> answer = [pending](std::string body) { pending->answer(body); };

  if (options_.trace_startup && !first_message_seen_) trace_milestone("first-page-call");
  first_message_seen_ = true;

  if (!page_is_ours()) {
    answer(error_reply("Quillnest refused the call: only Quillnest's own page may use the bridge."));
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) {
    answer(error_reply("Quillnest refused the call: the request is not a JSON object."));
    return;
  }
  auto request = parse_bridge_request(json);
  g_free(json);
  if (!request.ok()) {
    answer(error_reply(request.error()));
    return;
  }
  if (auto* invoke = std::get_if<InvokeRequest>(&request.value())) {
    commands_.invoke(std::move(*invoke), std::move(answer));
  } else if (const auto* window_request = std::get_if<WindowRequest>(&request.value())) {
    handle_window_op(window_request->op, answer);
  } else if (const auto* close = std::get_if<CloseResponse>(&request.value())) {
    handle_close_response(*close);
    answer(ok_reply(nullptr));
  } else if (const auto* updater = std::get_if<UpdaterRequest>(&request.value())) {
    commands_.updater(*updater, std::move(answer));
  } else if (const auto* process = std::get_if<ProcessRequest>(&request.value())) {
    commands_.process(*process, std::move(answer));
  }
}

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
  static_cast<MainWindow*>(self)->handle_message(value, reply);
  return TRUE;
}

gboolean MainWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->close_handler_ || !self->close_handler_()) self->request_close();
  return TRUE;
}

void MainWindow::request_close_as_user() {
  if (window_ != nullptr) gtk_window_close(window_);
}

void MainWindow::hide() {
  if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
}

void MainWindow::on_window_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  for (const auto& [id, timer] : self->close_timers_) g_source_remove(timer);
  self->close_timers_.clear();
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->destroyed_callback_) self->destroyed_callback_();
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  auto* self = static_cast<MainWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  const NavigationVerdict verdict = judge_navigation(target, self->app_origin());
  if (verdict == NavigationVerdict::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page never leaves its window: a followed link opens in the user's browser.
  if (verdict == NavigationVerdict::open_outside && webkit_navigation_action_is_user_gesture(action)) {
    // The browser or mail program starts with the user's own umask, not the
    // private one this process keeps. Every file this process makes private
    // names its mode, so the moment with the wider umask loosens none.
    const std::string link = outside_link(target);
    const mode_t private_umask = ::umask(self->options_.user_umask);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) g_clear_error(&error);
    ::umask(private_umask);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->page_process_alive_ = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A crashed page is reloaded, so the window does not stay blank; its local
  // storage survives the crash, and with it the open tabs and any text not
  // saved yet, which the reloaded page brings back. A page that keeps
  // crashing is left alone rather than reloaded in a busy loop (its unsaved
  // text waits in local storage for the next start).
  const gint64 now = g_get_monotonic_time();
  if (now - self->crash_window_start_ > 60 * G_USEC_PER_SEC) {
    self->crash_window_start_ = now;
    self->crashes_in_window_ = 0;
  }
  if (++self->crashes_in_window_ <= 3) webkit_web_view_reload(view);
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) self->page_process_alive_ = true;
  if (event == WEBKIT_LOAD_FINISHED && self->options_.trace_startup) {
    static bool traced = false;
    if (!traced) {
      trace_milestone("page-loaded");
      // Then watch for the note editor taking the keyboard focus: from then
      // on, typing reaches the note.
      g_timeout_add(10, &MainWindow::probe_editor_focus, self);
    }
    traced = true;
  }
}

namespace {
bool g_editor_focus_traced = false;
}  // namespace

gboolean MainWindow::probe_editor_focus(gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (g_editor_focus_traced || self->view_ == nullptr) return G_SOURCE_REMOVE;
  static constexpr char kProbe[] =
      "document.activeElement !== null && document.activeElement.matches('[role=\"textbox\"][aria-label=\"Note "
      "body\"]')";
  webkit_web_view_evaluate_javascript(
      self->view_, kProbe, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value == nullptr) return;
        if (!g_editor_focus_traced && jsc_value_to_boolean(value)) {
          g_editor_focus_traced = true;
          trace_milestone("editor-focused");
        }
        g_object_unref(value);
      },
      nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
  // The page is an application, not a document: no reloading (which would
  // drop typing not yet saved), history or new windows from the menu.
  static constexpr WebKitContextMenuAction kRemoved[] = {
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const auto action = webkit_context_menu_item_get_stock_action(entry);
    for (const auto removed : kRemoved) {
      if (action == removed) webkit_context_menu_remove(menu, entry);
    }
  }
  g_list_free(items);
  // An emptied menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void MainWindow::on_view_close(WebKitWebView*, gpointer data) {
  // Only a WebDriver session closes the view (window.close() of a top-level
  // page that was not opened by script does nothing); it ends the program.
  auto* self = static_cast<MainWindow*>(data);
  if (self->options_.automation) g_application_quit(g_application_get_default());
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, 0, 29, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_automation_create_view), data);
}

WebKitWebView* MainWindow::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view_;
}

void MainWindow::serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = nullptr;
  if (uri != nullptr && uri_has_origin(uri, config::kPageOrigin)) {
    char* decoded = g_uri_unescape_string(path != nullptr ? path : "/", nullptr);
    if (decoded != nullptr) asset = find_asset(page_assets(), decoded);
    g_free(decoded);
  }
  if (asset == nullptr) {
    finish_with_text(request, 404, config::kPageNotFoundText);
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes.ok()) {
    finish_with_text(request, 500, config::kPageUnreadableText);
    return;
  }
  auto* owned = new std::string(std::move(bytes).value());
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  const std::string content_type(content_type_for(asset->path));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The page sees the type as a header too (fetch(), module loading checks).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(data)).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace penwick::app
