// The window's notes folder: the setting (off by default; the chosen folder
// is kept in a small file beside the database) and a thread that keeps the
// folder while it is on. What the passes report waits here until the page
// asks for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace penwick::transfer {

// The setting's file name, in the database's folder.
inline constexpr const char* kNotesFolderSettingFile = "notes-folder";

struct NotesFolderState {
  std::optional<std::filesystem::path> folder;  // nothing while off
  // Texts for the status line, each once: refused files, failed passes, a
  // folder another process keeps.
  std::vector<std::string> notices;
  // Counts passes that changed notes, so the page knows to read its lists.
  std::uint64_t note_changes = 0;
};

// Its calls may come from any thread.
class NotesFolderKeeper {
 public:
  explicit NotesFolderKeeper(std::filesystem::path database);
  NotesFolderKeeper(const NotesFolderKeeper&) = delete;
  NotesFolderKeeper& operator=(const NotesFolderKeeper&) = delete;
  ~NotesFolderKeeper();

  // Starts keeping the folder the setting names, when it names one.
  void resume();
  // Records `folder` as the setting and keeps it from now on (instead of the
  // one before). Fails when the folder cannot be made or the setting not
  // written.
  Status start(const std::filesystem::path& folder);
  // Turns the notes folder off: the thread ends and the setting goes. The
  // files stay where they are.
  Status turn_off();
  // The state, with the notices waiting since the last call (given once).
  NotesFolderState take_state();
  // Called, on the keeper's thread, whenever the state gains a notice or a
  // change to notes; set before the first start or resume.
  void on_change(std::function<void()> callback) { on_change_ = std::move(callback); }

 private:
  void stop_thread();
  void launch(const std::filesystem::path& folder);
  void notice(const std::string& text);

  std::filesystem::path database_;
  std::filesystem::path setting_;
  std::mutex control_;  // one start, resume or turn_off at a time
  std::mutex mutex_;    // the state
  NotesFolderState state_;
  std::function<void()> on_change_;
  std::thread thread_;
  int stop_fd_ = -1;
};

}  // namespace penwick::transfer
