/*
 * Turns the page's request text into a typed BridgeRequest and builds the texts sent back.
 * parse_bridge_request parses the JSON, retrying once after replace_lone_surrogate_escapes, then
 * dispatches on "kind" and checks each variant's fields; unknown kinds and operations get
 * refusal_text, bad fields a "refused the call" error. The reply and script builders dump with
 * invalid UTF-8 replaced, so text from notes or the page cannot make serializing throw.
 */
#include "app/bridge_protocol.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace penwick::app {
namespace {

// The window operations the page may name; any other name is refused.
constexpr std::array<std::pair<std::string_view, WindowOp>, 5> kWindowOps{{
    {"is_visible", WindowOp::is_visible},
    {"hide", WindowOp::hide},
    {"show", WindowOp::show},
    {"set_focus", WindowOp::set_focus},
    {"destroy", WindowOp::destroy},
}};

constexpr std::array<std::pair<std::string_view, UpdaterOp>, 4> kUpdaterOps{{
    {"check", UpdaterOp::check},
    {"download", UpdaterOp::download},
    {"install", UpdaterOp::install},
    {"download_and_install", UpdaterOp::download_and_install},
}};

Error malformed(std::string_view why) { return Error{"Quillnest refused the call: " + std::string(why)}; }

// Text of a JSON value for an error message, short and safe to show.
std::string describe(const Json& value) {
  // Strings are shown as they are; other scalars are dumped as JSON text.
  if (value.is_string()) return value.get<std::string>();
  // Containers are named by type only: writing out arbitrarily deep page
  // input would recurse as deep as the input goes.
  if (value.is_structured()) return value.is_array() ? "[array]" : "{object}";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  // The code unit of a \uXXXX escape starting at `at`, if one starts there.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view json_text) {
  std::string repaired;
  repaired.reserve(json_text.size());
  std::size_t i = 0;
  while (i < json_text.size()) {
    // A backslash as the last byte is copied as it stands.
    if (json_text[i] != '\\' || i + 1 >= json_text.size()) {
      repaired += json_text[i++];
      continue;
    }
    const auto unit = escaped_unit(json_text, i);
    if (!unit) {  // any other escape, copied whole so its second character is not read as a start
      repaired.append(json_text.substr(i, 2));
      i += 2;
      continue;
    }
    // A high surrogate followed at once by a low one is a valid pair, copied as twelve bytes.
    if (is_high_surrogate(*unit)) {
      const auto next = escaped_unit(json_text, i + 6);
      if (next && is_low_surrogate(*next)) {
        repaired.append(json_text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    // Any surrogate reaching here is unpaired: a high one with no low after it, or a low one not
    // consumed as the second half of a pair.
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      repaired += "\\ufffd";
    } else {
      repaired.append(json_text.substr(i, 6));
    }
    i += 6;
  }
  return repaired;
}

std::string refusal_text(std::string_view what) {
  return "Quillnest refused the call: the page may not use '" + std::string(what) + "'.";
}

Result<BridgeRequest> parse_bridge_request(std::string_view json_text) {
  Json request = Json::parse(json_text, nullptr, false);
  // The repair runs only after a failed parse, so well-formed text is parsed once.
  if (request.is_discarded()) request = Json::parse(replace_lone_surrogate_escapes(json_text), nullptr, false);
  if (request.is_discarded() || !request.is_object()) return malformed("the request is not a JSON object.");
  const auto kind = request.find("kind");
  if (kind == request.end() || !kind->is_string()) return malformed("the request names no kind.");
  const std::string& kind_name = kind->get_ref<const std::string&>();

  if (kind_name == "invoke") {
    const auto command = request.find("command");
    if (command == request.end() || !command->is_string()) return malformed("the call names no command.");
    // Missing or null args become an empty object; any other value is kept as given, even one that
    // is not an object.
    InvokeRequest invoke{command->get<std::string>(), Json::object()};
    if (const auto args = request.find("args"); args != request.end() && !args->is_null())
      invoke.args = std::move(*args);
    return BridgeRequest{std::move(invoke)};
  }
  if (kind_name == "window") {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return malformed("the window call names no operation.");
    for (const auto& [name, value] : kWindowOps) {
      if (*op == name) return BridgeRequest{WindowRequest{value}};
    }
    return Error{refusal_text("window." + describe(*op))};
  }
  if (kind_name == "close-response") {
    const auto id = request.find("id");
    const auto allow = request.find("allow");
    // is_number_integer is false for 1.0, so only whole-number JSON literals pass as ids.
    if (id == request.end() || !id->is_number_integer() || allow == request.end() || !allow->is_boolean()) {
      return malformed("the close response needs a whole-number id and a true/false allow.");
    }
    return BridgeRequest{CloseResponse{id->get<std::int64_t>(), allow->get<bool>()}};
  }
  if (kind_name == "updater") {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return malformed("the updater call names no operation.");
    UpdaterRequest updater;
    const auto known =
        std::find_if(kUpdaterOps.begin(), kUpdaterOps.end(), [&](const auto& entry) { return *op == entry.first; });
    if (known == kUpdaterOps.end()) return Error{refusal_text("updater." + describe(*op))};
    updater.op = known->second;
    if (updater.op == UpdaterOp::check) {
      // The timeout is read only for check; missing or null leaves timeout_ms at its default,
      // otherwise 0 to kMaxCheckTimeoutMs inclusive.
      if (const auto timeout = request.find("timeout"); timeout != request.end() && !timeout->is_null()) {
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() < 0 ||
            timeout->get<std::int64_t>() > kMaxCheckTimeoutMs) {
          return malformed("the check's timeout must be a whole number of milliseconds up to ten minutes.");
        }
        updater.timeout_ms = timeout->get<std::int64_t>();
      }
      return BridgeRequest{updater};
    }
    // Every updater operation other than check needs a handle.
    const auto handle = request.find("handle");
    if (handle == request.end() || !handle->is_number_integer()) {
      return malformed("the updater call needs the whole-number handle of a found update.");
    }
    updater.handle = handle->get<std::int64_t>();
    if (const auto progress = request.find("progress"); progress != request.end() && !progress->is_null()) {
      if (!progress->is_boolean()) return malformed("the updater call's progress must be true or false.");
      updater.progress = progress->get<bool>();
    }
    return BridgeRequest{updater};
  }
  if (kind_name == "process") {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return malformed("the process call names no operation.");
    // restart and read_unsaved carry a null text and ignore any other fields.
    if (*op == "restart") return BridgeRequest{ProcessRequest{ProcessOp::restart, nullptr}};
    if (*op == "read_unsaved") return BridgeRequest{ProcessRequest{ProcessOp::read_unsaved, nullptr}};
    if (*op == "keep_unsaved") {
      const auto text = request.find("text");
      // For keep_unsaved the text key must be present, and null counts as given.
      if (text == request.end() || !(text->is_object() || text->is_null())) {
        return malformed("the process call's text must be an object or null.");
      }
      return BridgeRequest{ProcessRequest{ProcessOp::keep_unsaved, *text}};
    }
    return Error{refusal_text("process." + describe(*op))};
  }
  // An unknown kind is named in the refusal: kind "foo" gives "Quillnest refused the call: the
  // page may not use 'foo'."
  return Error{refusal_text(describe(*kind))};
}

std::string ok_reply(const Json& value) {
  Json reply = Json::object();
  reply["ok"] = value;
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_reply(std::string_view text) {
  Json reply = Json::object();
  reply["error"] = std::string(text);
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_script(std::string_view event, const Json& payload) {
  Json detail = Json::object();
  detail["event"] = std::string(event);
  detail["payload"] = payload;
  return "window.dispatchEvent(new CustomEvent(\"penwick:event\", {detail: " +
         detail.dump(-1, ' ', true, Json::error_handler_t::replace) + "}));";
}

// The id is a number, so it needs no escaping in the script.
std::string close_request_script(std::int64_t id) {
  return "window.dispatchEvent(new CustomEvent(\"penwick:close-requested\", {detail: {id: " + std::to_string(id) +
         "}}));";
}

}  // namespace penwick::app
