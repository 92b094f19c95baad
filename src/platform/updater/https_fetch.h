// HTTPS downloads for the updater, with libcurl: HTTPS only (redirects
// included), a size limit, time-outs and progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::platform {

struct FetchOptions {
  // Whole transfer, connection included; 0 for none.
  long timeout_ms = 0;
  long connect_timeout_ms = 30000;
  // The transfer fails when no byte arrives for this long; 0 for never.
  long stall_timeout_ms = 60000;
  // A larger answer fails the transfer as soon as it is known or reached.
  std::uint64_t max_bytes = 0;
  // Certificate authorities to trust instead of the system's; empty for the
  // system's own.
  std::string ca_file;
  // What the text calls the thing fetched, e.g. "update manifest".
  std::string what = "update";
  // When set and true, the transfer stops with an error at the next chance.
  const std::atomic<bool>* cancel = nullptr;
  // Called as bytes arrive, with the total when the server announced it.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

// True for an absolute "https://" address (any case of the scheme).
bool is_https_url(std::string_view url);

// GETs `url` into memory. Refuses anything but HTTPS before connecting and
// after every redirect; fails with one line on a time-out, a size over the
// limit, an HTTP status of 400 or more, or any transfer error.
Result<std::string> fetch_https_text(const std::string& url, const FetchOptions& options);

// The same, writing the body to the open file `fd` from its current offset.
Status fetch_https_to_file(const std::string& url, int fd, const FetchOptions& options);

}  // namespace penwick::platform
