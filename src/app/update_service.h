// The shell's updater facility as the page reaches it: check, download,
// install and download-and-install run one at a time on the updater's own
// thread (a download may take minutes) and are answered on the event-loop
// thread in the order asked, with progress events while a package downloads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/bridge_protocol.h"
#include "app/store_worker.h"
#include "core/result.h"
#include "platform/updater/updater.h"

namespace penwick::app {

inline constexpr std::string_view kUpdateProgressEvent = "penwick://update-progress";
// A check without a time-out of its own.
inline constexpr long kDefaultCheckTimeoutMs = 30000;

// The updater's settings for this build: the compiled-in endpoint and key,
// this version, this executable. A test build (PENWICK_TEST_HOOKS) takes
// PENWICK_TEST_UPDATE_ENDPOINT, PENWICK_TEST_UPDATE_PUBLIC_KEY and
// PENWICK_TEST_UPDATE_CA_FILE from the environment when they are set. Fails
// when the running executable cannot be found.
Result<platform::UpdaterSettings> updater_settings_for_this_build();

class UpdateService {
 public:
  using Answer = std::function<void(std::string reply)>;
  // Runs `task` on the event-loop thread soon. Called from any thread.
  using PostToOwner = std::function<void(std::function<void()> task)>;
  // Sends an event to the page. Event-loop thread.
  using SendEvent = std::function<void(std::string_view event, const Json& payload)>;

  // `settings` failing makes every operation fail with its text. Removes what
  // an install killed half-way left beside the executable.
  UpdateService(Result<platform::UpdaterSettings> settings, PostToOwner post, SendEvent send_event);
  // Stops a download in flight, waits for the updater's thread and drops
  // answers not yet given.
  ~UpdateService();

  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Event-loop thread. Answers with ok_reply (an update's JSON or null for
  // check, null for the others) or error_reply.
  void handle(const UpdaterRequest& request, Answer answer);

  // The file an install replaces; empty when it is not known.
  std::filesystem::path executable() const;

  // The version the last install put in place; empty when none did. Event-loop
  // thread, once the install has been answered.
  std::string installed_version() const;

 private:
  std::unique_ptr<platform::Updater> updater_;
  std::string settings_error_;
  PostToOwner post_;
  SendEvent send_event_;
  std::shared_ptr<bool> alive_;  // guards progress tasks posted after destruction
  std::unique_ptr<StoreWorker> worker_;
};

}  // namespace penwick::app
