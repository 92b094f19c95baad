// The messages between the page and the shell. The page posts one JSON
// object per request (through the relay of bridge_relay.js) and receives one
// JSON text back, which it parses: {"ok": value} or {"error": "text"}. The
// shell talks to the page by dispatching DOM events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace penwick::app {

using Json = nlohmann::ordered_json;

// {"kind":"invoke","command":name,"args":{...}}; a missing "args" is {}.
struct InvokeRequest {
  std::string command;
  Json args;
};

enum class WindowOp { is_visible, hide, show, set_focus, destroy };

// {"kind":"window","op":...}
struct WindowRequest {
  WindowOp op;
};

// {"kind":"close-response","id":n,"allow":b}: the page's verdict on a close.
struct CloseResponse {
  std::int64_t id = 0;
  bool allow = false;
};

enum class UpdaterOp { check, download, install, download_and_install };

// {"kind":"updater","op":"check","timeout":ms} or
// {"kind":"updater","op":"download"|"install"|"download_and_install","handle":n,"progress":b}.
struct UpdaterRequest {
  UpdaterOp op = UpdaterOp::check;
  std::int64_t timeout_ms = 0;  // check: 0 for the default
  std::int64_t handle = 0;      // the others: the update found by check
  bool progress = false;        // send penwick://update-progress events while downloading
};

enum class ProcessOp { restart, keep_unsaved, read_unsaved };

// {"kind":"process","op":"restart"}, {"kind":"process","op":"keep_unsaved",
// "text":{...}|null} or {"kind":"process","op":"read_unsaved"}; "exit" and
// anything else are refused.
struct ProcessRequest {
  ProcessOp op = ProcessOp::restart;
  Json text;  // keep_unsaved: the text to keep, or null to drop it
};

using BridgeRequest = std::variant<InvokeRequest, WindowRequest, CloseResponse, UpdaterRequest, ProcessRequest>;

// The longest time-out a check may ask for.
inline constexpr std::int64_t kMaxCheckTimeoutMs = 10 * 60 * 1000;

// Reads one request. Unknown kinds and operations and malformed requests fail
// with a text fit for the page. Command names are not checked here. A lone
// UTF-16 surrogate, which script strings may hold and JSON text carries only
// as an escape, reads as U+FFFD (replace_lone_surrogate_escapes).
Result<BridgeRequest> parse_bridge_request(std::string_view json_text);

// Replaces every \uXXXX escape of a surrogate without its partner (a high
// one not followed by a low one, or a low one alone) with \ufffd; everything
// else, pairs included, is kept as it is.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

// The refusal of anything outside the page's allow-list.
std::string refusal_text(std::string_view what);

// Reply bodies, as JSON text.
std::string ok_reply(const Json& value);
std::string error_reply(std::string_view text);

// Scripts that deliver shell events to the page.
std::string event_script(std::string_view event, const Json& payload);
std::string close_request_script(std::int64_t id);

}  // namespace penwick::app
