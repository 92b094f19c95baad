#include "app/quit_handshake.h"

#include <system_error>
#include <thread>

namespace penwick::app {

bool start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void run_quit_watchdog(std::shared_ptr<QuitState> state, std::shared_ptr<ExitRequester> exit,
                       std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (state->quit_pending.load()) exit->request_exit(0);
}

QuitHandshake::QuitHandshake(std::shared_ptr<QuitState> state, std::shared_ptr<ExitRequester> exit, QuitWindow& window,
                             std::chrono::milliseconds watchdog_delay, DetachedStarter start_thread)
    : state_(std::move(state)),
      exit_(std::move(exit)),
      window_(window),
      watchdog_delay_(watchdog_delay),
      start_thread_(std::move(start_thread)) {}

void QuitHandshake::request_quit() {
  state_->quit_pending.store(true);
  if (!window_.main_window_exists() || !window_.send_event(kQuitRequestedEvent)) {
    exit_->request_exit(0);
    return;
  }
  start_thread_([state = state_, exit = exit_, delay = watchdog_delay_] { run_quit_watchdog(state, exit, delay); });
}

void QuitHandshake::finish_quit() { exit_->request_exit(0); }

void QuitHandshake::cancel_quit() { state_->quit_pending.store(false); }

}  // namespace penwick::app
