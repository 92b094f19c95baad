#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/menu_events.h"
#include "app/quit_handshake.h"
#include "temp_folder.h"

namespace penwick::app {
namespace {

struct RecordingExit final : ExitRequester {
  std::vector<int> codes;
  void request_exit(int code) override { codes.push_back(code); }
};

// exists answers main_window_exists; with deliverable false, send_event fails and records nothing.
struct FakeWindow final : QuitWindow {
  bool exists = true;
  bool deliverable = true;
  std::vector<std::string> sent;
  bool main_window_exists() override { return exists; }
  std::vector<std::string> payloads;
  bool send_event(std::string_view event, std::string_view payload_json) override {
    if (!deliverable) return false;
    sent.emplace_back(event);
    payloads.emplace_back(payload_json);
    return true;
  }
};

// Holds started watchdogs instead of running them, so a test decides when
// each one wakes.
struct Harness {
  // The state and exit requester are shared pointers, so a watchdog can still reach them after the
  // handshake is gone.
  std::shared_ptr<QuitState> state = std::make_shared<QuitState>();
  std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
  FakeWindow window;
  std::vector<std::function<void()>> watchdogs;
  bool threads_available = true;
  // The delay is zero, and the starter stores the work instead of running it; returning false
  // stands for a thread that could not be started.
  QuitHandshake quit{state, exit, window, std::chrono::milliseconds(0), [this](std::function<void()> work) {
                       if (!threads_available) return false;
                       watchdogs.push_back(std::move(work));
                       return true;
                     }};
};

TEST(QuitHandshake, RequestAsksThePageAndWaitsForIt) {
  Harness h;
  h.quit.request_quit();
  EXPECT_TRUE(h.state->quit_pending.load());
  EXPECT_EQ(h.window.sent, std::vector<std::string>{"penwick://quit-requested"});
  EXPECT_EQ(h.watchdogs.size(), 1u);
  EXPECT_TRUE(h.exit->codes.empty());
}

// Both the no-window case and the failed-delivery case must exit with 0 immediately and start no
// watchdog.
TEST(QuitHandshake, EndsAtOnceWithoutWindowOrDelivery) {
  for (const bool window_exists : {false, true}) {
    Harness h;
    h.window.exists = window_exists;
    h.window.deliverable = false;
    h.quit.request_quit();
    EXPECT_EQ(h.exit->codes, std::vector<int>{0}) << "window exists: " << window_exists;
    EXPECT_TRUE(h.watchdogs.empty());
  }
}

TEST(QuitHandshake, WatchdogEndsOnlyAStillPendingQuit) {
  Harness h;
  h.quit.request_quit();
  // Running the watchdog while the quit is still pending ends the program with 0.
  h.watchdogs.at(0)();
  EXPECT_EQ(h.exit->codes, std::vector<int>{0});

  Harness cancelled;
  cancelled.quit.request_quit();
  cancelled.quit.cancel_quit();
  EXPECT_FALSE(cancelled.state->quit_pending.load());
  // After a cancel, the same watchdog finds nothing pending and does nothing.
  cancelled.watchdogs.at(0)();
  EXPECT_TRUE(cancelled.exit->codes.empty());
}

// A signal's quit sends {"signal":true} once; a second signal request sends nothing and starts no
// second watchdog.
TEST(QuitHandshake, ASignalsQuitCannotBeCancelledAndIsAskedForOnce) {
  Harness h;
  h.quit.request_quit(QuitCause::signal);
  h.quit.request_quit(QuitCause::signal);
  EXPECT_EQ(h.window.payloads, std::vector<std::string>{R"({"signal":true})"});
  ASSERT_EQ(h.watchdogs.size(), 1u);
  // The page could not save: it cancels, as for the tray's quit, yet the end comes.
  h.quit.cancel_quit();
  EXPECT_TRUE(h.state->quit_pending.load());
  h.watchdogs[0]();
  EXPECT_EQ(h.exit->codes, std::vector<int>{0});
}

TEST(QuitHandshake, KeepsUnsavedTextPrivatelyUntilDropped) {
  const TempFolder folder;
  // With nothing kept, reading gives the JSON "null".
  EXPECT_EQ(read_unsaved_text(folder.path()), "null");
  const std::string text = R"({"id":"n1","content":"five paragraphs"})";
  ASSERT_TRUE(keep_unsaved_text(folder.path(), text).ok());
  EXPECT_EQ(read_unsaved_text(folder.path()), text);
  const auto status = std::filesystem::status(folder.path() / kUnsavedTextFile);
  // The kept text is readable and writable by its owner only (0600).
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Keeping "null" deletes the file instead of writing it.
  ASSERT_TRUE(keep_unsaved_text(folder.path(), "null").ok());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / kUnsavedTextFile));
  EXPECT_EQ(read_unsaved_text(folder.path()), "null");
}

// Ordinary requests are not merged: two requests send two events and start two watchdogs, and the
// first watchdog to run ends the program.
TEST(QuitHandshake, EveryRequestHasItsOwnWatchdogAndTheFirstToFindItPendingEnds) {
  Harness h;
  h.quit.request_quit();
  h.quit.request_quit();
  ASSERT_EQ(h.watchdogs.size(), 2u);
  EXPECT_EQ(h.window.sent.size(), 2u);
  h.watchdogs[0]();
  EXPECT_EQ(h.exit->codes, std::vector<int>{0});
}

// Cancelling with nothing pending stays idle, but finish_quit exits whether or not a quit is
// pending.
TEST(QuitHandshake, FinishEndsEvenWithoutPendingQuitAndCancelWithoutOneStaysIdle) {
  Harness h;
  h.quit.cancel_quit();
  EXPECT_FALSE(h.state->quit_pending.load());
  EXPECT_TRUE(h.exit->codes.empty());
  h.quit.finish_quit();
  EXPECT_EQ(h.exit->codes, std::vector<int>{0});
}

// With no watchdog started, the quit stays pending until the page calls finish_quit.
TEST(QuitHandshake, WithoutAThreadTheQuitWaitsForThePage) {
  Harness h;
  h.threads_available = false;
  h.quit.request_quit();
  EXPECT_TRUE(h.state->quit_pending.load());
  EXPECT_TRUE(h.exit->codes.empty());
  h.quit.finish_quit();
  EXPECT_EQ(h.exit->codes, std::vector<int>{0});
}

TEST(QuitHandshake, RealWatchdogThreadOutlivesTheHandshake) {
  auto state = std::make_shared<QuitState>();
  auto exit = std::make_shared<RecordingExit>();
  std::atomic<bool> done{false};
  {
    FakeWindow window;
    // The real starter runs the watchdog on a detached thread with a 1 ms delay. The handshake and
    // the window are destroyed when the block ends, possibly before the watchdog wakes, so the
    // watchdog may rely only on the shared state and exit requester.
    QuitHandshake quit(state, exit, window, std::chrono::milliseconds(1), [&](std::function<void()> work) {
      return start_detached_thread([work = std::move(work), &done] {
        work();
        done = true;
      });
    });
    quit.request_quit();
  }
  while (!done.load()) std::this_thread::yield();
  EXPECT_EQ(exit->codes, std::vector<int>{0});
}

struct RecordingActions final : MenuActions {
  std::string log;
  void send_new_note() override { log += "new-note "; }
  void show_main_window() override { log += "show "; }
  void toggle_autostart() override { log += "toggle "; }
  void request_quit() override { log += "quit "; }
};

// Only exact, case-sensitive ids run an action; "Tray-Quit", the empty id and "quit" run nothing.
TEST(MenuEvents, EachItemRunsItsActionAndOtherIdsNothing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"new-note", "new-note "},
      {"tray-open", "show "},
      {"tray-autostart", "toggle "},
      {"tray-quit", "quit "},
      {"Tray-Quit", ""},
      {"", ""},
      {"quit", ""},
  };
  for (const auto& [id, expected] : cases) {
    RecordingActions actions;
    handle_menu_event(id, actions);
    EXPECT_EQ(actions.log, expected) << id;
  }
}

}  // namespace
}  // namespace penwick::app
