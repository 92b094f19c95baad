/*
 * Implements the quit handshake. request_quit marks the shared QuitState pending and sends the
 * quit event to the page. A detached watchdog thread then ends the process after the delay unless
 * cancel_quit has cleared the flag, and finish_quit ends it at once. A signal's quit sets
 * must_end, which makes a repeated signal return early and makes cancel_quit leave the quit
 * pending. keep_unsaved_text and read_unsaved_text store and return the page's unsaved JSON text
 * in a private file, with the text "null" standing for nothing kept.
 */
#include "app/quit_handshake.h"

#include <fstream>
#include <system_error>
#include <thread>

#include "platform/private_files.h"

namespace penwick::app {

bool start_detached_thread(std::function<void()> work) {
  // std::thread's constructor throws std::system_error when no thread can be started; that becomes
  // false instead of escaping to the caller.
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
  // The flag is read once, after the whole sleep: a cancel followed by a new request before the
  // wake-up leaves it true, so this older watchdog ends the process too.
  if (state->quit_pending.load()) exit->request_exit(0);
}

QuitHandshake::QuitHandshake(std::shared_ptr<QuitState> state, std::shared_ptr<ExitRequester> exit, QuitWindow& window,
                             std::chrono::milliseconds watchdog_delay, DetachedStarter start_thread)
    : state_(std::move(state)),
      exit_(std::move(exit)),
      window_(window),
      watchdog_delay_(watchdog_delay),
      start_thread_(std::move(start_thread)) {}

void QuitHandshake::request_quit(QuitCause cause) {
  // exchange returns the old value, so the first signal sets must_end and goes on, while a second
  // signal sees true and returns before sending anything.
  if (cause == QuitCause::signal && state_->must_end.exchange(true)) return;
  state_->quit_pending.store(true);
  const auto payload = cause == QuitCause::signal ? kSignalQuitPayload : kQuitPayload;
  // With no window, or an event that cannot be delivered, no page will save or answer, so the
  // process exits now and no watchdog is started.
  if (!window_.main_window_exists() || !window_.send_event(kQuitRequestedEvent, payload)) {
    exit_->request_exit(0);
    return;
  }
  // The lambda copies both shared_ptrs, so state and exit stay alive for the watchdog even when
  // the handshake is destroyed first.
  start_thread_([state = state_, exit = exit_, delay = watchdog_delay_] { run_quit_watchdog(state, exit, delay); });
}

void QuitHandshake::finish_quit() { exit_->request_exit(0); }

void QuitHandshake::cancel_quit() {
  // With must_end set the flag stays true, so a watchdog already sleeping still ends the process.
  if (!state_->must_end.load()) state_->quit_pending.store(false);
}

Status keep_unsaved_text(const std::filesystem::path& folder, std::string_view text) {
  if (text == "null") {
    std::error_code error;
    // Removing a file that does not exist reports no error, so "null" succeeds whether or not
    // anything was kept.
    std::filesystem::remove(folder / kUnsavedTextFile, error);
    if (error) return Error{"Quillnest could not remove the text it kept: " + error.message()};
    return {};
  }
  auto written = platform::write_private_file(folder, kUnsavedTextFile, text);
  if (!written.ok()) return Error{written.error()};
  return {};
}

std::string read_unsaved_text(const std::filesystem::path& folder) {
  const auto file = folder / kUnsavedTextFile;
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // A missing file, a size that cannot be read and an empty file all read as "null", meaning
  // nothing is kept.
  if (error || size == 0) return "null";
  std::string text(size, '\0');
  std::ifstream in(file, std::ios::binary);
  // A short read, for example from a file that shrank after file_size, also gives "null" rather
  // than partial text.
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) return "null";
  return text;
}

}  // namespace penwick::app
