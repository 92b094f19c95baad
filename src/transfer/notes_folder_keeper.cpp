/*
 * Runs a background thread that mirrors the database into a chosen notes folder, and stores which
 * folder that is in a setting file beside the database. resume, start and turn_off are serialised
 * by control_, and each stops any running thread through stop_thread before changing anything.
 * launch then opens a fresh eventfd and starts a thread that loops on run_mirror, waiting kRetryMs
 * after each failure, until that eventfd is signalled. The thread's reports collect in state_
 * under mutex_. take_state hands them out and clears the notices.
 */
#include "transfer/notes_folder_keeper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "transfer/notes_folder.h"

namespace penwick::transfer {
namespace {

// How long the keeper waits before it tries again a folder it could not
// start on (another process keeps it, the folder is on a drive not there).
constexpr int kRetryMs = 5000;

}  // namespace

// setting_ is built from database_, which works only because database_ is declared first and so is
// already initialised with the moved-in path when parent_path() is read.
NotesFolderKeeper::NotesFolderKeeper(std::filesystem::path database)
    : database_(std::move(database)), setting_(database_.parent_path() / kNotesFolderSettingFile) {}

// Holding control_ lets any start, resume or turn_off already running finish before the thread is
// signalled and joined.
NotesFolderKeeper::~NotesFolderKeeper() {
  std::lock_guard control(control_);
  stop_thread();
}

void NotesFolderKeeper::resume() {
  std::lock_guard control(control_);
  // A missing or unreadable setting file means the folder is off, so nothing is launched and
  // state_.folder stays empty.
  std::ifstream in(setting_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  std::string folder = text.str();
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
  if (folder.empty()) return;
  launch(folder);
}

Status NotesFolderKeeper::start(const std::filesystem::path& folder) {
  std::lock_guard control(control_);
  std::error_code ec;
  // create_directories also succeeds when the folder already exists. On failure the function
  // returns before touching the setting or calling launch, so any previous thread keeps running.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Failed to use " + folder.string() + " as the notes folder: ", ec.message());
  // Writing a sibling ".new" file and renaming it over the setting replaces the setting in one
  // step, so a failed write leaves the old setting whole rather than truncated.
  const std::filesystem::path temp = setting_.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << folder.string() << '\n';
    // Flushing before the check makes a write error show up here instead of being lost when the
    // stream closes.
    out.flush();
    if (!out) return fail("Failed to record the notes folder: ", std::strerror(errno));
  }
  std::filesystem::rename(temp, setting_, ec);
  if (ec) return fail("Failed to record the notes folder: ", ec.message());
  // launch stops the previous thread first, so choosing the same folder again simply restarts its
  // mirror.
  launch(folder);
  return {};
}

Status NotesFolderKeeper::turn_off() {
  std::lock_guard control(control_);
  // The thread is joined before the setting is removed, so no pass is still running when the
  // folder turns off. Notices and note_changes are kept.
  stop_thread();
  {
    std::lock_guard lock(mutex_);
    state_.folder.reset();
  }
  std::error_code ec;
  // Removing a setting that is already absent sets no error, so turning off twice succeeds.
  std::filesystem::remove(setting_, ec);
  if (ec) return fail("Failed to turn the notes folder off: ", ec.message());
  return {};
}

NotesFolderState NotesFolderKeeper::take_state() {
  std::lock_guard lock(mutex_);
  // The copy is taken before clearing, so each notice is handed out exactly once. note_changes is
  // never reset and only grows.
  NotesFolderState state = state_;
  state_.notices.clear();
  return state;
}

void NotesFolderKeeper::notice(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    state_.notices.push_back(text);
  }
  // The callback runs after mutex_ is released, so it may call take_state without deadlocking.
  if (on_change_) on_change_();
}

void NotesFolderKeeper::stop_thread() {
  // Writing 1 to the eventfd makes it readable, which wakes the retry poll below; the same fd
  // number is also handed to run_mirror.
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // The fd is closed only after the join, so the thread never polls a closed or reused descriptor.
  if (stop_fd_ >= 0) ::close(stop_fd_);
  stop_fd_ = -1;
}

void NotesFolderKeeper::launch(const std::filesystem::path& folder) {
  stop_thread();
  // The folder is recorded even when eventfd fails, so the state still shows the setting as on.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  {
    std::lock_guard lock(mutex_);
    state_.folder = folder;
  }
  // On failure no thread runs; the notice is the only sign of why.
  if (stop_fd_ < 0) {
    notice(std::string("Couldn't keep the notes folder: ") + std::strerror(errno));
    return;
  }
  // The thread captures the folder by value and the fd number as stop, so it never reads stop_fd_,
  // which the controlling thread later resets to -1.
  thread_ = std::thread([this, folder, stop = stop_fd_] {
    std::string last_failure;
    for (;;) {
      Status status = run_mirror(
          database_, folder, stop,
          [this](const MirrorReport& report) {
            for (const auto& problem : report.problems) {
              notice("Notes folder: " + problem.path.string() + " was left alone: " + problem.reason);
            }
            // A pass counts once however much it changed: 0 created, 2 updated and 1 conflict adds
            // 1, not 3.
            if (report.notes_created + report.notes_updated + report.notes_deleted + report.conflicts > 0) {
              {
                std::lock_guard lock(mutex_);
                ++state_.note_changes;
              }
              if (on_change_) on_change_();
            }
          },
          [this](const std::string& error) { notice("Notes folder: " + error); });
      // A successful status means run_mirror returned because stop was signalled.
      if (status) return;  // stopped
      // Said once while it stays the same failure; tried again meanwhile.
      if (status.error() != last_failure) notice("Couldn't keep the notes folder: " + status.error());
      // For failures A, A, B, A, three notices are sent: the first A, the B, and the A that
      // follows it.
      last_failure = status.error();
      pollfd wait{stop, POLLIN, 0};
      // poll returns 0 on timeout, and the loop retries; a positive result means stop was written
      // during the wait.
      if (::poll(&wait, 1, kRetryMs) > 0) return;
    }
  });
}

}  // namespace penwick::transfer
