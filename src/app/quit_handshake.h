// The backend side of quitting: the page is asked to save and then finishes
// or cancels the quit; a watchdog ends the process when it never answers.
// A quit asked for by a signal cannot be cancelled: the page saves what it
// can, hands what it cannot save to the shell (kept in a private file for
// the next start) and the process ends either way.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::app {

// Shared state: set by a quit request, cleared by cancel_quit, read by the
// watchdogs.
struct QuitState {
  std::atomic<bool> quit_pending{false};
  // Set by a signal's quit: cancel_quit then leaves the quit pending.
  std::atomic<bool> must_end{false};
};

// Ends the application with an exit code. Safe to call from any thread, also
// more than once; the first request wins.
class ExitRequester {
 public:
  virtual ~ExitRequester() = default;
  virtual void request_exit(int code) = 0;
};

// What the quit request needs of the window. Event-loop thread only.
class QuitWindow {
 public:
  virtual ~QuitWindow() = default;
  virtual bool main_window_exists() = 0;
  // Sends the event with the payload (JSON text) to the window's page; false
  // when it cannot be delivered (no page process to run it, or a page that
  // has not started yet and so holds nothing to save).
  virtual bool send_event(std::string_view event, std::string_view payload_json) = 0;
};

inline constexpr std::string_view kQuitRequestedEvent = "penwick://quit-requested";
// The payloads of the quit request: an ordinary quit, and a signal's.
inline constexpr std::string_view kQuitPayload = "null";
inline constexpr std::string_view kSignalQuitPayload = R"({"signal":true})";

enum class QuitCause { user, signal };
inline constexpr std::chrono::seconds kQuitWatchdogDelay{10};

// Starts `work` on a detached thread; false when no thread could be started.
using DetachedStarter = std::function<bool(std::function<void()> work)>;
bool start_detached_thread(std::function<void()> work);

class QuitHandshake {
 public:
  QuitHandshake(std::shared_ptr<QuitState> state, std::shared_ptr<ExitRequester> exit, QuitWindow& window,
                std::chrono::milliseconds watchdog_delay = kQuitWatchdogDelay,
                DetachedStarter start_thread = start_detached_thread);

  // The tray's quit: marks the quit pending, asks the page to save and starts
  // a watchdog. Ends the application at once when there is no window or the
  // event cannot be delivered. When no watchdog can be started the quit stays
  // pending and waits for the page alone. A signal's quit cannot be
  // cancelled, and a second one while it runs adds nothing.
  void request_quit(QuitCause cause = QuitCause::user);
  // Ends the application with exit code 0, pending or not. Any thread.
  void finish_quit();
  // Clears the pending quit, unless a signal asked for it; a sleeping
  // watchdog then does nothing. Any thread.
  void cancel_quit();

  const QuitState& state() const { return *state_; }

 private:
  std::shared_ptr<QuitState> state_;
  std::shared_ptr<ExitRequester> exit_;
  QuitWindow& window_;
  std::chrono::milliseconds watchdog_delay_;
  DetachedStarter start_thread_;
};

// The watchdog body: sleeps, then ends the application when the quit is still
// pending. Holds its own references, so it may outlive the handshake.
void run_quit_watchdog(std::shared_ptr<QuitState> state, std::shared_ptr<ExitRequester> exit,
                       std::chrono::milliseconds delay);

// The text the page could not store before an end it could not refuse, kept
// as one JSON object in `folder` (the app's private data folder) with mode
// 0600 until the next start takes it back.
inline constexpr std::string_view kUnsavedTextFile = "unsaved-text.json";

// Keeps `text` (a JSON object's text), replacing what was kept; "null"
// removes it.
Status keep_unsaved_text(const std::filesystem::path& folder, std::string_view text);
// The kept JSON object's text, or "null" when nothing (readable) is kept.
std::string read_unsaved_text(const std::filesystem::path& folder);

}  // namespace penwick::app
