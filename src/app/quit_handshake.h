// The backend side of quitting: the page is asked to save and then finishes
// or cancels the quit; a watchdog ends the process when it never answers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace penwick::app {

// Shared state: set by a quit request, cleared by cancel_quit, read by the
// watchdogs.
struct QuitState {
  std::atomic<bool> quit_pending{false};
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
  // Sends the event with payload null to the window's page; false when it
  // cannot be delivered (no page process to run it, or a page that has not
  // started yet and so holds nothing to save).
  virtual bool send_event(std::string_view event) = 0;
};

inline constexpr std::string_view kQuitRequestedEvent = "penwick://quit-requested";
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
  // pending and waits for the page alone.
  void request_quit();
  // Ends the application with exit code 0, pending or not. Any thread.
  void finish_quit();
  // Clears the pending quit; a sleeping watchdog then does nothing. Any thread.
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

}  // namespace penwick::app
