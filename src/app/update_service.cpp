/*
 * Connects the page's updater requests to platform::Updater. updater_settings_for_this_build
 * assembles the settings from compiled configuration, plus environment overrides in test builds.
 * The constructor builds the Updater or keeps the settings error's text. handle queues each
 * operation on a StoreWorker thread, whose answers come back to the event loop through post_.
 * Progress callbacks post throttled events the same way. The shared alive_ flag, observed through
 * weak_ptrs, lets tasks posted before destruction run harmlessly afterwards.
 */
#include "app/update_service.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "app/app_config.h"
#include "app/update_config.h"
#include "platform/autostart.h"
#include "platform/updater/self_install.h"

namespace penwick::app {
namespace {

// An environment override of a test build.
const char* test_override(const char* variable) {
  const char* value = std::getenv(variable);
  // An unset variable and an empty one both give nullptr, so an empty value keeps the compiled-in
  // setting.
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Progress events at most this often, plus the last one.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

}  // namespace

Result<platform::UpdaterSettings> updater_settings_for_this_build() {
  platform::UpdaterSettings settings;
  settings.endpoint = config::kUpdateEndpoint;
  settings.public_key_base64 = config::kUpdatePublicKey;
  settings.current_version = config::kVersion;
  settings.package_entry = config::kPackageName;
  // if constexpr removes the overrides from builds without the test hooks, so there the
  // environment cannot change the endpoint, key or CA file.
  if constexpr (config::kUpdaterTestHooks) {
    if (const char* endpoint = test_override("PENWICK_TEST_UPDATE_ENDPOINT")) settings.endpoint = endpoint;
    if (const char* key = test_override("PENWICK_TEST_UPDATE_PUBLIC_KEY")) settings.public_key_base64 = key;
    if (const char* ca_file = test_override("PENWICK_TEST_UPDATE_CA_FILE")) settings.ca_file = ca_file;
  }
  auto executable = platform::current_executable();
  // The error text is appended after "it", so it reads as the rest of one sentence.
  if (!executable.ok()) return Error{"Quillnest cannot update itself: it " + executable.error()};
  settings.executable = executable.value();
  return settings;
}

UpdateService::UpdateService(Result<platform::UpdaterSettings> settings, PostToOwner post, SendEvent send_event)
    : post_(std::move(post)), send_event_(std::move(send_event)), alive_(std::make_shared<bool>(true)) {
  if (settings.ok()) {
    // Runs before the Updater exists, so what an interrupted install left behind is settled before
    // any new operation.
    platform::settle_interrupted_update(settings->executable, settings->package_entry);
    updater_ = std::make_unique<platform::Updater>(std::move(settings).value());
  } else {
    settings_error_ = settings.error();
  }
  // The wake-up runs on the worker thread. It only posts deliver_results to the event loop, and
  // the weak_ptr check skips that once the service is gone.
  worker_ = std::make_unique<StoreWorker>([this] {
    post_([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) worker_->deliver_results();
    });
  });
}

UpdateService::~UpdateService() {
  // Cancelling first lets a long download return quickly, so the join inside worker_.reset does
  // not wait for it.
  if (updater_) updater_->cancel_transfers();
  worker_.reset();  // finishes (quickly, once cancelled) what was asked
  // Reset only after the worker has stopped, so every task already posted sees an expired
  // weak_ptr.
  alive_.reset();
}

std::filesystem::path UpdateService::executable() const {
  return updater_ ? updater_->settings().executable : std::filesystem::path();
}

std::string UpdateService::installed_version() const {
  return updater_ ? updater_->installed_version() : std::string();
}

void UpdateService::handle(const UpdaterRequest& request, Answer answer) {
  if (!updater_) {
    // Answered synchronously, inside handle, unlike queued operations, which are answered later
    // from deliver_results.
    answer(error_reply(settings_error_));
    return;
  }
  // Progress reaches the page through the event loop, a few times a second.
  platform::DownloadProgress progress;
  if (request.progress) {
    // Shared by every call of this one progress callback. It starts at the clock's epoch, so the
    // first callback is sent.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    progress = [this, last, handle = request.handle, alive = std::weak_ptr<bool>(alive_)](
                   std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      const auto now = std::chrono::steady_clock::now();
      // With the 100 ms interval, callbacks at 0, 40 and 120 ms send events at 0 and 120 ms. A
      // callback with downloaded reaching a known total is always sent, so the page sees the last
      // one.
      const bool finished = total && downloaded >= *total;
      if (!finished && now - *last < kProgressInterval) return;
      *last = now;
      Json payload = Json::object();
      payload["handle"] = handle;
      payload["downloaded"] = downloaded;
      // A total of JSON null tells the page the size is unknown.
      payload["total"] = total ? Json(*total) : Json(nullptr);
      // The payload is built on the worker thread, but send_event_ belongs to the event-loop
      // thread, hence post_.
      post_([this, alive, payload = std::move(payload)] {
        if (alive.lock()) send_event_(kUpdateProgressEvent, payload);
      });
    };
  }
  worker_->submit(
      [this, request, progress = std::move(progress)]() -> std::string {
        switch (request.op) {
          case UpdaterOp::check: {
            // A timeout_ms of zero or less falls back to kDefaultCheckTimeoutMs (30000).
            const long timeout =
                request.timeout_ms > 0 ? static_cast<long>(request.timeout_ms) : kDefaultCheckTimeoutMs;
            auto found = updater_->check(timeout);
            if (!found.ok()) return error_reply(found.error());
            // A check that finds nothing answers ok with JSON null, which the page can tell apart
            // from a failed check.
            return ok_reply(found.value() ? found.value()->to_json() : Json(nullptr));
          }
          case UpdaterOp::download: {
            auto status = updater_->download(request.handle, progress);
            return status.ok() ? ok_reply(nullptr) : error_reply(status.error());
          }
          case UpdaterOp::install: {
            auto status = updater_->install(request.handle);
            return status.ok() ? ok_reply(nullptr) : error_reply(status.error());
          }
          case UpdaterOp::download_and_install: {
            auto status = updater_->download_and_install(request.handle, progress);
            return status.ok() ? ok_reply(nullptr) : error_reply(status.error());
          }
        }
        // Every named case returns, so only an op value outside the enum's named cases gets here.
        return error_reply("Quillnest refused the call: unknown updater operation.");
      },
      std::move(answer));
}

}  // namespace penwick::app
