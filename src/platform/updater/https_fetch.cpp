/*
 * Downloads one HTTPS resource with libcurl, either into a string or into an open file.
 * fetch_https_text and fetch_https_to_file each fill a Transfer and hand it to run_transfer, which
 * checks the address, configures an easy handle and runs it. The callbacks on_body and on_progress
 * receive that Transfer through libcurl's user pointer. They record an oversize body, a failed
 * write or a cancellation there. After the transfer ends, run_transfer turns those flags, then
 * libcurl's code, into one user-facing sentence.
 */
#include "platform/updater/https_fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace penwick::platform {
namespace {

// curl_global_init runs once per process, before the first easy handle is made, whichever thread
// gets here first.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared between run_transfer and both callbacks for one transfer. A non-null `text` selects the
// in-memory body; otherwise the body goes to `fd`. The flags tell run_transfer why libcurl
// stopped, because libcurl's own code is only a generic write or abort error.
struct Transfer {
  const FetchOptions* options = nullptr;
  std::string* text = nullptr;  // in-memory body, or
  int fd = -1;                  // the file written to
  // Bytes already stored; the size limit is checked against this plus the incoming chunk.
  std::uint64_t received = 0;
  bool too_large = false;
  bool cancelled = false;
  int write_errno = 0;
};

// libcurl treats any return other than size*count as a write failure and ends the transfer. The
// limit is checked before storing, so an oversize chunk is never kept. Example: with max_bytes
// 1000 and 900 received, a 200-byte chunk gives 1100 > 1000, so too_large is set and 0 is
// returned.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.options->max_bytes != 0 && transfer.received + bytes > transfer.options->max_bytes) {
    transfer.too_large = true;
    return 0;  // fails the transfer
  }
  if (transfer.text != nullptr) {
    transfer.text->append(data, bytes);
  } else {
    std::size_t written = 0;
    // write may store only part of the chunk, so it is retried on the rest until every byte is
    // written.
    while (written < bytes) {
      const ssize_t now = ::write(transfer.fd, data + written, bytes - written);
      if (now < 0) {
        if (errno == EINTR) continue;
        transfer.write_errno = errno;
        return 0;  // fails the transfer
      }
      written += static_cast<std::size_t>(now);
    }
  }
  transfer.received += bytes;
  return bytes;
}

// A non-zero return makes libcurl abort the transfer. Cancellation is checked before any progress
// is reported. A total of 0 means the server announced no size, so the callback receives no total.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.options->cancel != nullptr && transfer.options->cancel->load()) {
    transfer.cancelled = true;
    return 1;
  }
  if (transfer.options->progress && now > 0) {
    std::optional<std::uint64_t> announced;
    if (total > 0) announced = static_cast<std::uint64_t>(total);
    transfer.options->progress(static_cast<std::uint64_t>(now), announced);
  }
  return 0;
}

// Below 1 MiB the size is given in bytes; above it, whole mebibytes rounded down. For example,
// 5,500,000 >> 20 gives "5 MB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < (1U << 20)) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes >> 20) + " MB";
}

Status run_transfer(const std::string& url, Transfer& transfer) {
  const FetchOptions& options = *transfer.options;
  // The scheme is checked before any connection; the protocol options below extend the rule to
  // every redirect.
  if (!is_https_url(url)) return Error{"The " + options.what + " address must use HTTPS: " + url};
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error{"Could not start the " + options.what + " download."};
  CURL* handle = curl.get();
  // This buffer is filled by libcurl during the transfer, so it must outlive curl_easy_perform
  // within this scope.
  char curl_error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curl_error);
  // A redirect to any other protocol fails with CURLE_UNSUPPORTED_PROTOCOL, which the switch below
  // reports as a non-HTTPS redirect.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its time-outs, which matters when downloads run on
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Turns an HTTP status of 400 or more into CURLE_HTTP_RETURNED_ERROR instead of a body that
  // would be stored.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Quillnest-updater");
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  if (!options.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
  if (options.timeout_ms > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  if (options.connect_timeout_ms > 0) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  // The stall rule means less than one byte per second over stall_timeout_ms/1000 seconds, with at
  // least 1 second. For example, 60000 gives 60 s and 500 gives 1 s.
  if (options.stall_timeout_ms > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, options.stall_timeout_ms / 1000));
  }
  // Lets libcurl refuse early when the server announces a size over the limit; on_body still
  // enforces the limit while bytes arrive.
  if (options.max_bytes > 0) {
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // The progress callback is only enabled when something needs it, since NOPROGRESS 0 makes
  // libcurl call it regularly.
  if (options.progress || options.cancel != nullptr) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(handle);
  // Prefers libcurl's specific message from the error buffer over the generic text for the code.
  const std::string detail = curl_error[0] != '\0' ? curl_error : curl_easy_strerror(code);
  // The flags are checked before the code, because a callback's abort only shows up in libcurl's
  // code as a write or abort error.
  if (transfer.cancelled) return Error{"The " + options.what + " download was stopped because Quillnest is closing."};
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Error{"The " + options.what + " is larger than the allowed " + size_text(options.max_bytes) + "."};
  }
  if (transfer.write_errno != 0) {
    return Error{"Could not store the " + options.what + ": " + std::strerror(transfer.write_errno)};
  }
  switch (code) {
    case CURLE_OK:
      return {};
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      return Error{"The update server answered HTTP " + std::to_string(status) + " for the " + options.what + "."};
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error{"The update server redirected the " + options.what + " to an address that is not HTTPS."};
    case CURLE_OPERATION_TIMEDOUT:
      return Error{"The update server did not answer in time (" + detail + ")."};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
      return Error{"The update server's identity could not be verified: " + detail};
    default:
      return Error{"Could not download the " + options.what + ": " + detail};
  }
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  return true;
}

Result<std::string> fetch_https_text(const std::string& url, const FetchOptions& options) {
  std::string body;
  Transfer transfer;
  transfer.options = &options;
  transfer.text = &body;
  // On failure any partial body in `body` is dropped; only a complete transfer is returned.
  if (auto status = run_transfer(url, transfer); !status.ok()) return status.take_error();
  return body;
}

// The callbacks write through `fd` from its current offset, so the caller decides where the body
// begins and what to do with it on failure.
Status fetch_https_to_file(const std::string& url, int fd, const FetchOptions& options) {
  Transfer transfer;
  transfer.options = &options;
  transfer.fd = fd;
  return run_transfer(url, transfer);
}

}  // namespace penwick::platform
